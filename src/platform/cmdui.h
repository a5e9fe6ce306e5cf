// The update state of a command (its menu item and toolbar button): enabled
// and checked. The views answer it, the program's command routing asks for it.
#pragma once

namespace zent {

struct CmdUI {
    bool enabled = false;
    bool checked = false;
};

}  // namespace zent
