// The GIF view: the shared view shell with nothing of its own.
#pragma once

#include "views/ui/viewwidget.h"

namespace zent::ui {

class CGifView : public CViewWidget {
    Q_OBJECT
public:
    explicit CGifView(CDocumentBase& doc, QWidget* parent = nullptr) : CViewWidget(doc, parent) {}
};

}  // namespace zent::ui
