#include "framework/systemmenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusTipEvent>

#include "framework/resources.h"
#include "res/resource.h"

namespace zent::ui {

namespace {

// Qt's own source texts of the system-menu items, with the prompt of each.
struct SystemItem {
    const char* qtText;
    int promptId;
};
constexpr SystemItem kItems[] = {
    {"&Restore", zent::id::IDS_SCRESTORE},   {"&Move", zent::id::IDS_SCMOVE},
    {"&Size", zent::id::IDS_SCSIZE},         {"Mi&nimize", zent::id::IDS_SCMINIMIZE},
    {"Ma&ximize", zent::id::IDS_SCMAXIMIZE}, {"&Close", zent::id::IDS_SCCLOSE},
};
constexpr const char* kStayOnTop = "Stay on &Top";

QString QtText(const char* source) { return QCoreApplication::translate("QMdiSubWindow", source); }

// The menu is a popup window of its own, so a status tip sent to it stops
// there; the main window (the sub-window's top level) gets it instead.
void ShowPrompt(QMdiSubWindow* sub, const QString& text) {
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(sub->window(), &tip);
}

}  // namespace

void SetUpSystemMenu(QMdiSubWindow* sub) {
    QMenu* menu = sub->systemMenu();
    if (!menu) return;
    for (QAction* a : menu->actions()) {
        if (a->text() == QtText(kStayOnTop)) {
            menu->removeAction(a);
            continue;
        }
        for (const SystemItem& item : kItems) {
            if (a->text() != QtText(item.qtText)) continue;
            a->setStatusTip(QString::fromStdString(CommandPrompt(item.promptId)));
            if (item.promptId == zent::id::IDS_SCSIZE) a->setText(QStringLiteral("サイズ変更(&S)"));
        }
    }
    QObject::connect(menu, &QMenu::hovered, sub, [sub](QAction* a) { ShowPrompt(sub, a->statusTip()); });
    QObject::connect(menu, &QMenu::aboutToHide, sub, [sub] { ShowPrompt(sub, QString()); });
}

}  // namespace zent::ui
