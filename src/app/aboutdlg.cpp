/*
 * Builds a dialog from template 100. The constructor goes over the template's items once, makes a
 * label or push button for each and places it by its template units; the widgets are children of
 * the dialog, which deletes them with itself.
 */
#include "app/aboutdlg.h"

#include <QLabel>
#include <QPushButton>

#include "framework/artwork.h"
#include "framework/dialogunits.h"
#include "framework/resources.h"
#include "res/resource.h"

namespace zent::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const DialogDef* t = DialogTemplate(100);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    SetupDialog(this, QString::fromUtf8(t->caption), t->w, t->h);
    for (size_t i = 0; i < t->count; ++i) {
        const DialogItemDef& d = t->items[i];
        QWidget* w = nullptr;
        switch (d.kind) {
        case DialogItemKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(ResourceIconPixmap(zent::id::IDR_MAINFRAME, 32));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = icon;
            break;
        }
        case DialogItemKind::Text: w = new QLabel(QString::fromUtf8(d.text), this); break;
        case DialogItemKind::Button:
        case DialogItemKind::DefButton: {
            auto* b = new QPushButton(QString::fromUtf8(d.text), this);
            if (d.kind == DialogItemKind::DefButton) b->setDefault(true);
            // Only the button with id 1 is wired, and it closes the dialog with the accepted
            // result.
            if (d.id == 1) connect(b, &QPushButton::clicked, this, &QDialog::accept);
            w = b;
            break;
        }
        }
        // Items with id 0 or below stay unnamed; id 1 gives the object name "id1".
        if (d.id > 0) w->setObjectName(QStringLiteral("id%1").arg(d.id));
        PlaceDlu(w, d.x, d.y, d.w, d.h);
    }
}

}  // namespace zent::ui
