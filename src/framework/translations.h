// Qt's own texts (file and print dialogs, the system menu, standard buttons)
// in Japanese whatever the user's locale: the program's interface is Japanese.
#pragma once

#include <QString>

namespace zent::ui {

// Loads qtbase_ja from Qt's translations folder into the running application
// and makes Japanese the default locale. Call it before any widget exists.
// False (and Qt's English texts) when the catalogue is not installed.
bool InstallQtTranslations();
// Where the catalogue is looked for.
QString QtTranslationsPath();

}  // namespace zent::ui
