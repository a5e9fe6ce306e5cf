// The AVI view: the shared view shell with nothing of its own.
#pragma once

#include "views/ui/viewwidget.h"

namespace zent::ui {

class CAviView : public CViewWidget {
    Q_OBJECT
public:
    explicit CAviView(CDocumentBase& doc, QWidget* parent = nullptr) : CViewWidget(doc, parent) {}
};

}  // namespace zent::ui
