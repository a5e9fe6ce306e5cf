// A view of a document in a headless window, set up the way the program sets
// up a new view (attached, initial update done).
#pragma once

#include <gtest/gtest.h>

#include "views/headless.h"
#include "views/viewcore.h"

namespace zent::test {

struct TestView {
    CHeadlessWindow wnd;
    CViewCore core;
    explicit TestView(CDocumentBase& doc) : core(doc, wnd) {
        wnd.Attach(&core);
        core.OnInitialUpdate();
    }
    // The update answer of a command the view handles.
    CmdUI Ui(int cmd) {
        CmdUI ui;
        EXPECT_TRUE(core.OnUpdateCommand(cmd, ui)) << cmd;
        return ui;
    }
    int W() const {
        int w, h;
        core.GetClientExtents(w, h);
        return w;
    }
    int H() const {
        int w, h;
        core.GetClientExtents(w, h);
        return h;
    }
};

}  // namespace zent::test
