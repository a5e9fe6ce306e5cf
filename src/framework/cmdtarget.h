// Command routing: each target says whether it handles an id (and, if so,
// its update state); the router walks a chain and greys what nobody handles.
#pragma once

#include <functional>
#include <vector>

#include "platform/cmdui.h"

namespace zent::ui {

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // Runs the command; false when this target has no handler for it.
    virtual bool OnCommand(int id) = 0;
    // Fills the update state; false when this target has no handler for it.
    // A handler without an update rule leaves the command enabled.
    virtual bool OnUpdateCommand(int id, CmdUI& ui) = 0;
};

class CCmdRouter {
public:
    using Chain = std::function<std::vector<CCmdTarget*>()>;
    explicit CCmdRouter(Chain chain) : m_chain(std::move(chain)) {}
    // The first target of the chain that handles id runs it.
    bool Execute(int id) const;
    // The update state from the first target that handles id; greyed when none does.
    CmdUI Query(int id) const;

private:
    Chain m_chain;
};

}  // namespace zent::ui
