// Menus, toolbars and accelerators built from the resource tables, each item
// a QAction that carries its command id; the update pass sets enabled and
// checked states from the command router.
#pragma once

#include <QAction>
#include <QList>
#include <functional>

class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace zent::ui {

class CCmdRouter;

// The command id an action stands for (0 when it has none).
int ActionId(const QAction* a);
// Commands shown as pressed toolbar buttons when checked.
bool IsCheckCommand(int id);

using CommandSink = std::function<void(int id)>;

// Fills bar with menu menuId; every item triggers sink with its id. Returns
// the popups made.
QList<QMenu*> BuildMenuBar(QMenuBar* bar, int menuId, const CommandSink& sink);
// Fills a toolbar with the buttons of toolbarId (images, tooltips, prompts).
void BuildToolBar(QToolBar* bar, int toolbarId, const CommandSink& sink);
// Adds the accelerator table to w as invisible actions.
QList<QAction*> AddAccelerators(QWidget* w, const CommandSink& sink);
// Enables, greys and checks the id-carrying actions of a menu (and its
// sub-menus) or of any action list.
void UpdateActions(const QList<QAction*>& actions, const CCmdRouter& router);

}  // namespace zent::ui
