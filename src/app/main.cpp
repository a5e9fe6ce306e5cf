#include <QApplication>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/zentapp.h"
#include "export/ui/settingsdialog.h"
#include "framework/promptbox.h"
#include "framework/translations.h"

namespace {

// The event loop of the program: memory that runs out inside the handling of
// one event ends that event's handling, never the program.
class CZentQApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::bad_alloc&) {
            std::fputs("zent: out of memory handling an event\n", stderr);
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer without a display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(zent::ui::UsageText().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::fputs(zent::ui::VersionText().toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    CZentQApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zent"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    // Qt's stock texts in Japanese, before the first widget is made.
    if (!zent::ui::InstallQtTranslations())
        std::fprintf(stderr, "zent: Qt's Japanese texts (qtbase_ja.qm) were not found in %s\n",
                     zent::ui::QtTranslationsPath().toLocal8Bit().constData());
    // One optional FILE; "--" lets a name begin with a dash.
    QStringList args = QApplication::arguments().mid(1);
    bool endOfOptions = false;
    QStringList files;
    for (const QString& a : args) {
        if (!endOfOptions && a == QStringLiteral("--")) {
            endOfOptions = true;
            continue;
        }
        if (!endOfOptions && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            std::fprintf(stderr, "zent: unknown option %s\n%s", a.toLocal8Bit().constData(),
                         zent::ui::UsageText().toLocal8Bit().constData());
            return 1;
        }
        files << a;
    }
    if (files.size() > 1) {
        std::fprintf(stderr, "zent: one FILE at most\n%s", zent::ui::UsageText().toLocal8Bit().constData());
        return 1;
    }
    zent::ui::InstallMessageBoxPrompt();
    zent::ui::InstallSettingsDialogService();
    zent::ui::CZentApp app;
    if (!app.InitInstance(files)) return app.ExitCode();
    const int rc = QApplication::exec();
    app.ExitInstance();
    return rc;
}
