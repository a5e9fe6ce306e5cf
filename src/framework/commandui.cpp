/*
 * Turns the resource tables into QActions for menus, toolbars and shortcuts. Each command action
 * stores its id as a property and passes it to the caller's sink when triggered. UpdateActions
 * works in the other direction: it reads the id back, queries the router and sets the action's
 * state, so it has to run again whenever that state may have changed.
 */
#include "framework/commandui.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QWidget>

#include "framework/artwork.h"
#include "framework/cmdtarget.h"
#include "framework/resources.h"
#include "res/resource.h"

namespace zent::ui {

namespace {

const char* const kIdProperty = "zentCommandId";

QAction* MakeAction(QObject* parent, int id, const QString& text, const CommandSink& sink) {
    auto* a = new QAction(text, parent);
    a->setProperty(kIdProperty, id);
    a->setStatusTip(QString::fromStdString(CommandPrompt(id)));
    // Qt flips a checkable action by itself before triggered fires; the next UpdateActions sets it
    // from the router again.
    if (IsCheckCommand(id)) a->setCheckable(true);
    // The lambda holds its own copy of sink, so the caller's object need not outlive the action.
    QObject::connect(a, &QAction::triggered, a, [sink, id] { sink(id); });
    return a;
}

}  // namespace

// An action without the property, such as a separator, gives 0, because toInt on an invalid
// QVariant does.
int ActionId(const QAction* a) { return a ? a->property(kIdProperty).toInt() : 0; }

bool IsCheckCommand(int id) {
    return id == zent::id::ID_REPEAT || id == zent::id::ID_GLASS || id == zent::id::ID_INVERT ||
           id == zent::id::ID_VIEW_TOOLBAR || id == zent::id::ID_VIEW_STATUS_BAR;
}

QList<QMenu*> BuildMenuBar(QMenuBar* bar, int menuId, const CommandSink& sink) {
    // The popups of the previous menu go too (later: one may be showing).
    for (QMenu* old : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    bar->clear();
    QList<QMenu*> made;
    // levels[n] is the latest popup at depth n, and an item at depth d goes into levels[d - 1].
    // With three slots, popups may sit at depths 0 to 2 only.
    QMenu* levels[3] = {nullptr, nullptr, nullptr};
    for (const MenuItemDef& d : MenuTable(menuId)) {
        QString text = QString::fromUtf8(d.text);
        if (d.depth == 0) {
            levels[0] = bar->addMenu(text);
            made << levels[0];
            continue;
        }
        QMenu* parent = levels[d.depth - 1];
        if (!parent) continue;
        if (d.id == kPopup) {
            levels[d.depth] = parent->addMenu(text);
            made << levels[d.depth];
        }
        else if (d.id == 0)
            parent->addSeparator();
        else
            parent->addAction(MakeAction(parent, d.id, text, sink));
    }
    return made;
}

void BuildToolBar(QToolBar* bar, int toolbarId, const CommandSink& sink) {
    bar->setIconSize(QSize(kButtonWidth, kButtonHeight));
    for (int id : ToolBarButtons(toolbarId)) {
        if (id == 0) {
            bar->addSeparator();
            continue;
        }
        QString tip = QString::fromStdString(CommandTooltip(id));
        QAction* a = MakeAction(bar, id, tip, sink);
        a->setIcon(QIcon(ToolBarImage(id)));
        a->setToolTip(tip);
        bar->addAction(a);
    }
}

QList<QAction*> AddAccelerators(QWidget* w, const CommandSink& sink) {
    QList<QAction*> out;
    for (const AccelDef& d : Accelerators()) {
        auto* a = new QAction(w);
        a->setProperty(kIdProperty, d.id);
        a->setShortcut(QKeySequence(QString::fromLatin1(d.keys)));
        a->setShortcutContext(Qt::WindowShortcut);
        // Copied so that the lambda captures a plain int and not the table entry.
        int id = d.id;
        QObject::connect(a, &QAction::triggered, a, [sink, id] { sink(id); });
        w->addAction(a);
        out << a;
    }
    return out;
}

void UpdateActions(const QList<QAction*>& actions, const CCmdRouter& router) {
    for (QAction* a : actions) {
        // The action that opens a sub-menu is not queried itself; only the items inside it are.
        if (QMenu* sub = a->menu()) {
            UpdateActions(sub->actions(), router);
            continue;
        }
        int id = ActionId(a);
        if (id == 0) continue;
        CmdUI ui = router.Query(id);
        a->setEnabled(ui.enabled);
        // setChecked emits toggled but not triggered, so an update pass never runs a command.
        if (a->isCheckable()) a->setChecked(ui.checked);
    }
}

}  // namespace zent::ui
