/*
 * Prints the movie view's current picture. Direct printing, the print dialog and the preview all
 * end in PrintTo, which opens a painter on the printer and lets PrintPicture fit a snapshot of the
 * canvas onto the page. Nothing is redrawn first, so the output is what the canvas holds at that
 * moment.
 */
#include "views/ui/zentview.h"

#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "res/resource.h"

namespace zent::ui {

QImage CZentView::CurrentPicture() {
    Canvas& c = GetCanvas();
    const RECT rc = GetClientRect();
    // The widget's canvas grows but does not shrink with the window, so the picture is cut to the
    // current client extents.
    const int w = std::min(rc.right - rc.left + 1, c.Width());
    const int h = std::min(rc.bottom - rc.top + 1, c.Height());
    if (w <= 0 || h <= 0) return QImage();
    const QImage wrap(reinterpret_cast<const uchar*>(c.Pixels()), c.Width(), c.Height(), c.Width() * 4,
                      QImage::Format_RGB32);
    // The wrapping image only borrows the canvas pixels; the deep copy stays valid when the canvas
    // is resized or redrawn.
    return wrap.copy(0, 0, w, h);
}

void CZentView::PrintPicture(QPainter& p, const QRect& page) {
    const QImage img = CurrentPicture();
    if (img.isNull() || page.isEmpty()) return;
    // For example, 320 x 240 on a 4800 x 6000 page becomes 4800 x 3600, placed 1200 down.
    QSize s = img.size().scaled(page.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(page.x() + (page.width() - s.width()) / 2, page.y() + (page.height() - s.height()) / 2), s);
    p.drawImage(target, img);
}

void CZentView::PrintTo(QPrinter& printer) {
    QPainter p;
    if (!p.begin(&printer)) return;
    PrintPicture(p, p.viewport());
    p.end();
}

void CZentView::OnFilePrint(bool direct) {
    QPrinter printer(QPrinter::HighResolution);
    if (!direct) {
        QPrintDialog dlg(&printer, this);
        if (dlg.exec() != QDialog::Accepted) return;
    }
    PrintTo(printer);
}

void CZentView::OnFilePrintPreview() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dlg(&printer, this);
    // The preview emits this whenever it needs its pages generated, so each pass takes a new
    // snapshot.
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* pr) { PrintTo(*pr); });
    dlg.exec();
}

bool CZentView::OnOwnCommand(int id) {
    switch (id) {
    case zent::id::ID_FILE_PRINT: OnFilePrint(false); return true;
    case zent::id::ID_FILE_PRINT_DIRECT: OnFilePrint(true); return true;
    case zent::id::ID_FILE_PRINT_PREVIEW: OnFilePrintPreview(); return true;
    // False lets CViewWidget::OnCommand go on to the shared commands.
    default: return false;
    }
}

bool CZentView::OnOwnUpdate(int id, CmdUI& ui) {
    if (id != zent::id::ID_FILE_PRINT && id != zent::id::ID_FILE_PRINT_DIRECT && id != zent::id::ID_FILE_PRINT_PREVIEW)
        return false;
    ui.enabled = true;
    return true;
}

}  // namespace zent::ui
