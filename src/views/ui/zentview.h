// The movie view: the shared view shell plus the print commands, which print
// the current picture scaled to the page.
#pragma once

#include "views/ui/viewwidget.h"

class QPrinter;
class QPainter;

namespace zent::ui {

class CZentView : public CViewWidget {
    Q_OBJECT
public:
    explicit CZentView(CDocumentBase& doc, QWidget* parent = nullptr) : CViewWidget(doc, parent) {}

    // The current picture (the client extents of the surface).
    QImage CurrentPicture();
    // Draws the picture centred on the page, as large as fits, aspect kept.
    void PrintPicture(QPainter& p, const QRect& page);
    void PrintTo(QPrinter& printer);

protected:
    bool OnOwnCommand(int id) override;
    bool OnOwnUpdate(int id, CmdUI& ui) override;

private:
    void OnFilePrint(bool direct);
    void OnFilePrintPreview();
};

}  // namespace zent::ui
