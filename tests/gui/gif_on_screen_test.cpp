// The program's GIF view on a real X server: the picture taken from the
// screen after a jump to the last frame and after a zoom is giflib's
// composition of that frame. A program of its own (test_gui_x11), which the
// GifView.OnX11 test of tests/CMakeLists.txt runs in Xvfb.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "export/gifcompose.h"
#include "gui_app.h"
#include "res/resource.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

// The view's client area as the X server shows it, each screen pixel taken
// `scale` times, as 0xRRGGBB; the screen's pixels the visible client area
// does not reach (it is one pixel short of the drawing extents) are taken
// from `want`.
std::vector<uint32_t> OnScreen(ui::CViewWidget* v, int w, int h, int scale, const std::vector<uint32_t>& want) {
    QWidget* client = v->ClientWidget();
    client->window()->raise();
    // Until the window is on the screen and has been painted there.
    for (int i = 0; i < 300 && !(client->window()->windowHandle() && client->window()->windowHandle()->isExposed());
         ++i) {
        ProcessEvents();
        QThread::msleep(10);
    }
    for (int i = 0; i < 30; ++i) {
        ProcessEvents();
        QThread::msleep(10);
    }
    const QPoint at = client->mapToGlobal(QPoint(0, 0));
    const int vw = client->width(), vh = client->height();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), vw, vh).toImage();
    std::vector<uint32_t> px;
    if (shot.width() < vw || shot.height() < vh || vw < w * scale - scale || vh < h * scale - scale) return px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(x * scale < vw && y * scale < vh ? shot.pixel(x * scale, y * scale) & 0xFFFFFFu
                                                          : want[size_t(y) * size_t(w) + size_t(x)]);
    return px;
}

TEST(GifOnScreen, AJumpAndAZoomShowTheComposedFrame) {
    ASSERT_EQ(GuiApp().platformName(), QStringLiteral("xcb"));
    const std::string path = DataPath("gif/im_opt_transparency.gif");
    const ComposedGif want = ComposeGif(path);
    ASSERT_TRUE(want.ok);
    StartedApp s({QString::fromStdString(path)});
    ASSERT_TRUE(s.started);
    s.Frame().show();
    ui::CViewWidget* v = s.Frame().Children().front()->View();
    const int w = want.width, h = want.height, last = int(want.screens.size()) - 1;
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_LAST_FRAME));
    ASSERT_EQ(v->Core().GetDocument().m_nCurFrame, last);
    EXPECT_TRUE(OnScreen(v, w, h, 1, want.screens[size_t(last)]) == want.screens[size_t(last)]) << "after the jump";
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_ZOOM_200));
    EXPECT_TRUE(OnScreen(v, w, h, 2, want.screens[size_t(last)]) == want.screens[size_t(last)]) << "after the zoom";
    ASSERT_TRUE(s.Frame().ExecuteCommand(id::ID_FIRST_FRAME));
    EXPECT_TRUE(OnScreen(v, w, h, 2, want.screens[0]) == want.screens[0]) << "back to the first frame";
}

}  // namespace
}  // namespace zent::test
