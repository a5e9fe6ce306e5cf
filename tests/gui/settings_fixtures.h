// Real documents for the settings dialog tests, and a way to act on a modal
// dialog once it runs.
#pragma once

#include <QApplication>
#include <QWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "docs/document.h"

namespace zent::test {

// A 24-bit BMP document of w x h whose pixel (x, y), y from the top, is
// color(x, y) as 0xRRGGBB.
std::unique_ptr<CDocumentBase> OpenBmp24(int w, int h, const std::function<uint32_t(int, int)>& color,
                                         const std::string& name = "frame24.bmp");
// A GIF document of frames 8 x 8 frames with a colourful global table and
// the given delay in 1/100 s.
std::unique_ptr<CDocumentBase> OpenGif(int frames, uint16_t delay, const std::string& name = "anim.gif");

// Runs f on the modal dialog of type T as soon as it is shown.
template <class T>
void WhenModal(std::function<void(T*)> f) {
    QTimer::singleShot(0, [f] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w) {
            // Not up yet: try again on the next round of events.
            WhenModal<T>(f);
            return;
        }
        f(w);
    });
}

// The control with the template id of a dialog (object name "idc<id>").
template <class T>
T* Ctl(QWidget* w, int id) {
    T* c = w->findChild<T*>(QStringLiteral("idc%1").arg(id));
    EXPECT_TRUE(c) << "control " << id;
    return c;
}

}  // namespace zent::test
