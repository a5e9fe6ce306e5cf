#include "framework/cmdtarget.h"

namespace zent::ui {

bool CCmdRouter::Execute(int id) const {
    // Ask the update rule first: a greyed command does nothing, as a greyed
    // menu item or shortcut cannot be chosen.
    for (CCmdTarget* t : m_chain()) {
        if (!t) continue;
        CmdUI ui;
        ui.enabled = true;
        if (!t->OnUpdateCommand(id, ui)) continue;
        if (!ui.enabled) return false;
        return t->OnCommand(id);
    }
    return false;
}

CmdUI CCmdRouter::Query(int id) const {
    for (CCmdTarget* t : m_chain()) {
        if (!t) continue;
        CmdUI ui;
        ui.enabled = true;
        if (t->OnUpdateCommand(id, ui)) return ui;
    }
    return CmdUI{};
}

}  // namespace zent::ui
