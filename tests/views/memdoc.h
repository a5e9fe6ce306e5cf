// Documents held in memory for the view and render tests: real documents of
// the record (opened through OnOpenDocument, closed through OnCloseDocument)
// whose frames are pictures the test gives, with frame placement for the GIF
// kind. Every frame is a key frame and there is one track: key-frame seeks
// and track switches are tested on the real documents (movie_view_test.cpp).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "docs/bmpdoc.h"
#include "docs/document.h"
#include "docs/gifdoc.h"
#include "support/testdata.h"

#include "support/picture.h"

namespace zent::test {

struct MemFrame {
    Dib pic;
};

// Base: CGifDoc (each frame is a whole composed screen), CBmpDoc, or MovieBase below.
template <class Base>
class TMemDoc : public Base {
public:
    std::vector<std::vector<MemFrame>> tracks{1};  // one track
    int screenWidth = 0, screenHeight = 0;  // GIF kind
    int interval = 0;                       // play interval the "file" gives (0: none)
    // What the last LoadCurrentFrame was asked, and how many loads ran.
    int loads = 0;
    int seenKeySeek = -1, seenBackward = -1, seenFrame = -1;

    ~TMemDoc() override { this->OnCloseDocument(); }

    std::vector<MemFrame>& Frames() { return tracks[0]; }

    // Opens the document through the normal open steps on a scratch file.
    bool Open() {
        std::string path = TempPath("memdoc.bin");
        WriteFileBytes(path, "x");
        return this->OnOpenDocument(path);
    }

    bool LoadCurrentFrame(const char* = nullptr) override {
        ++loads;
        seenKeySeek = this->m_bKeyFrameSeek;
        seenBackward = this->m_bSeekBackward;
        seenFrame = this->m_nCurFrame;
        auto& fr = Frames();
        int n = this->m_nCurFrame;
        if (n < 0 || n >= int(fr.size())) return false;
        const MemFrame& f = fr[size_t(n)];
        *this->m_hFormat = f.pic.Format();
        this->m_hFrameBits.assign(f.pic.Bits(), f.pic.Bits() + f.pic.SizeBytes());
        this->m_dwDrawFlags = 0;
        return true;
    }

protected:
    bool ReadDocument(const std::string&) override {
        if (tracks.empty() || tracks[0].empty()) return false;
        this->m_hFormat = std::make_unique<FormatBlock>(tracks[0][0].pic.Format());
        this->m_nFrameCount = int32_t(tracks[0].size());
        if (interval) this->m_nPlayInterval = this->m_nDelay = interval;
        if constexpr (std::is_base_of_v<CGifDoc, Base>) {
            this->m_nScreenWidth = screenWidth;
            this->m_nScreenHeight = screenHeight;
        }
        this->SetupWorkBlocks();
        return true;
    }
};

// A movie-kind document: frames are uncompressed pictures.
class MovieBase : public CDocumentBase {
public:
    DocType Type() const override { return DocType::Movie; }
};

using MemGifDoc = TMemDoc<CGifDoc>;
using MemBmpDoc = TMemDoc<CBmpDoc>;
using MemMovieDoc = TMemDoc<MovieBase>;

// A document of the given kind with n frames of w x h at the given depth,
// every pixel of frame i having colour or index value(i, x, y).
template <class Doc>
void AddFrames(Doc& doc, int n, int w, int h, int bits,
               const std::function<uint32_t(int, int, int)>& value) {
    for (int i = 0; i < n; ++i) {
        MemFrame f;
        f.pic = MakePicture(w, h, bits, [&](int x, int y) { return value(i, x, y); });
        doc.tracks[0].push_back(std::move(f));
    }
}

}  // namespace zent::test
