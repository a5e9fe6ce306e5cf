// Bitmaps in the running program: a run-length and a colour-mask bitmap open
// in a window whose painted client shows the independent decoder's picture; a
// bitmap that cannot be opened says so and leaves no window.
#include <gtest/gtest.h>

#include <QImage>
#include <QMdiArea>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "gui_app.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace zent::test {
namespace {

TEST(BmpInTheProgram, RunLengthAndMaskBitmapsArePaintedAsTheyAre) {
    for (const char* name : {"bmp/rle8", "bmp/rle4", "bmp/bits16_565", "bmp/os2_8"}) {
        SCOPED_TRACE(name);
        StartedApp s({QString::fromStdString(DataPath(std::string(name) + ".bmp"))});
        ASSERT_TRUE(s.started);
        ASSERT_EQ(s.Frame().Children().size(), 1);
        ui::CViewWidget* v = s.Frame().Children().front()->View();
        ProcessEvents();
        const std::string ref = ReadFileBytes(DataPath(std::string(name) + ".rgb"));
        const QImage img = v->ClientWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The visible client of a fitted view is one pixel short of the 13 x 7 frame.
        ASSERT_GE(img.width(), 12);
        ASSERT_GE(img.height(), 6);
        int wrong = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(ref.data()) + (size_t(y) * 13 + x) * 3;
                const QRgb c = img.pixel(x, y);
                wrong += qRed(c) != p[0] || qGreen(c) != p[1] || qBlue(c) != p[2];
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(s.ui.prompts.empty());
    }
}

TEST(BmpInTheProgram, ABitmapThatCannotBeOpenedSaysTheFormatIsNotSupported) {
    StartedApp s;
    // A bitmap header naming JPEG data.
    std::string bytes = ReadFileBytes(DataPath("bmp/bits24.bmp"));
    bytes[30] = 4;
    const std::string path = TempPath("jpeg-inside.bmp");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    EXPECT_EQ(s.app->OpenDocumentFile(path), nullptr);
    ProcessEvents();
    EXPECT_TRUE(s.Frame().MdiArea()->subWindowList().isEmpty());
    ASSERT_EQ(s.ui.prompts.size(), 1u);
    EXPECT_EQ(s.ui.prompts[0], "このファイル形式はサポートされていません。");
}

}  // namespace
}  // namespace zent::test
