// Shared by the movie document tests: a scripted prompt responder that
// records every message, and small movie specs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/zentdoc.h"
#include "platform/prompt.h"
#include "support/mov_builder.h"

namespace zent::test {

struct Shown {
    std::string text;
    PromptIcon icon;
    PromptButtons buttons;
};

class MovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_prev = SetPromptResponder([this](const std::string& text, PromptIcon icon, PromptButtons buttons) {
            m_shown.push_back({text, icon, buttons});
            return PromptReply::Ok;
        });
    }
    void TearDown() override { SetPromptResponder(m_prev); }

    // One-track movie of fake Cinepak frames.
    static MovSpec CinepakMovie(uint32_t frames = 4, std::vector<uint32_t> keys = {0}) {
        MovSpec spec;
        spec.tracks.push_back(CinepakTrack(frames, keys));
        return spec;
    }
    static MovTrack CodedTrack(const std::string& format, uint32_t frames = 3, uint32_t size = 30) {
        MovTrack t;
        t.format = format;
        for (uint32_t i = 0; i < frames; ++i) t.samples.push_back(std::string(size + i, char('a' + i)));
        return t;
    }

    PromptResponder m_prev;
    std::vector<Shown> m_shown;
};

}  // namespace zent::test
