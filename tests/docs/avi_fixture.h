// Shared set-up of the AVI document tests: prompts recorded (an AVI document
// never shows one), the AVI services' users and handles checked for balance.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/avidoc.h"
#include "platform/avifile.h"
#include "platform/prompt.h"
#include "support/avi_builder.h"
#include "support/testdata.h"

namespace zent::test {

class AviDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_initBefore = AVIFileInitCount();
        m_old = SetPromptResponder([this](const std::string& t, PromptIcon, PromptButtons) {
            m_shown.push_back(t);
            return PromptReply::Ok;
        });
    }
    void TearDown() override {
        SetPromptResponder(m_old);
        EXPECT_EQ(AVIFileInitCount(), m_initBefore) << "AVIFileInit and AVIFileExit unbalanced";
        EXPECT_EQ(AVIOpenHandleCount(), 0) << "AVI file or stream handles left open";
    }
    static std::string Real(const std::string& name) { return DataPath("avi/" + name); }
    static std::string Write(const std::string& name, const std::string& bytes) {
        std::string p = TempPath(name);
        WriteFileBytes(p, bytes);
        return p;
    }
    std::vector<std::string> m_shown;
    int m_initBefore = 0;
    PromptResponder m_old;
};

// GCC 12 at -O3 reports a false -Wrestrict overlap inside libstdc++ for a
// string concatenation here (GCC bug 105329); the code is correct.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// A small compressed video stream: frame i is "MJPG" bytes of size 8 + i
// starting with the byte i; key frames as given.
inline AviStreamSpec FakeStream(int width, int height, uint32_t frames, uint32_t rate = 10,
                                std::vector<bool> keys = {}) {
    std::vector<std::string> data;
    for (uint32_t i = 0; i < frames; ++i) data.push_back(std::string(1, char(i)) + std::string(7 + i, 'x'));
    AviStreamSpec s = VideoStream(BitmapInfo(width, height, 24, "MJPG"), data, std::move(keys), "MJPG");
    s.rate = rate;
    return s;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

}  // namespace zent::test
