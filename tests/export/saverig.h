// A headless view of a document for the save tests, a reader of the GIFs
// written (giflib: an independent decoder) and a scripted progress observer.
#pragma once

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/render.h"
#include "export/saveloop.h"
#include "platform/prompt.h"
#include "res/resource.h"
#include "views/headless.h"
#include "views/viewcore.h"

namespace zent::test {

// A document in a headless view whose drawing extents are w x h.
template <class Doc>
struct SaveRig {
    Doc doc;
    CHeadlessWindow wnd;
    std::unique_ptr<CViewCore> view;

    bool Open(int w, int h) {
        if (!doc.Open()) return false;
        view = std::make_unique<CViewCore>(doc, wnd);
        wnd.Attach(view.get());
        view->OnInitialUpdate();
        wnd.SetDrawingSize(w, h);
        return true;
    }
    // The view going away finishes a save that still runs.
    ~SaveRig() { view.reset(); }
    // Ticks timer 104 until the loop ends (at most limit ticks).
    int RunLoop(int limit = 1000) {
        int ticks = 0;
        while (SaveLoopRunning(*view) && ticks < limit) {
            if (!wnd.HasTimer(id::ID_TIMER_GIFSAVE)) break;
            view->OnTimer(id::ID_TIMER_GIFSAVE);
            ++ticks;
        }
        return ticks;
    }
    // The export render of the current frame at the view's extents (what a
    // frame write encodes), as top-down indices.
    std::vector<uint8_t> ExportIndices(const RECT& target) {
        std::vector<uint8_t> px;
        if (!RenderExport(doc, &wnd.GetCanvas(), target)) return px;
        const Dib& pic = doc.m_hExportBitmap;
        for (int y = 0; y < pic.Height(); ++y) {
            const uint8_t* row = pic.Row(pic.Height() - 1 - y);
            px.insert(px.end(), row, row + pic.Width());
        }
        ReleaseExportRender(doc);
        return px;
    }
};

struct Progress : ISaveProgress {
    std::vector<std::string>* texts;
    int* closed;
    int abortAfter;  // AbortRequested is true once this many texts were shown (-1: never)
    Progress(std::vector<std::string>* t, int* c, int a = -1) : texts(t), closed(c), abortAfter(a) {}
    void SetCounterText(const std::string& s) override { texts->push_back(s); }
    bool AbortRequested() const override { return abortAfter >= 0 && int(texts->size()) >= abortAfter; }
    void Close() override { ++*closed; }
};

struct GifFrameInfo {
    int left = 0, top = 0, width = 0, height = 0;
    bool local = false;
    std::vector<uint8_t> px;  // top-down indices
    std::vector<RGBQUAD> colors;  // the table that applies (local or global)
    int delay = -1;
};
struct GifInfo {
    bool ok = false;
    int width = 0, height = 0, background = 0;
    std::vector<RGBQUAD> global;
    std::vector<GifFrameInfo> frames;
};

inline GifInfo DecodeGif(const std::string& path) {
    GifInfo info;
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    if (!g) return info;
    if (DGifSlurp(g) == GIF_OK) {
        info.ok = true;
        info.width = g->SWidth;
        info.height = g->SHeight;
        info.background = g->SBackGroundColor;
        auto table = [](const ColorMapObject* m) {
            std::vector<RGBQUAD> t;
            if (m)
                for (int i = 0; i < m->ColorCount; ++i)
                    t.push_back(RGBQUAD{m->Colors[i].Blue, m->Colors[i].Green, m->Colors[i].Red, 0});
            return t;
        };
        info.global = table(g->SColorMap);
        for (int i = 0; i < g->ImageCount; ++i) {
            const SavedImage& s = g->SavedImages[i];
            GifFrameInfo f;
            f.left = s.ImageDesc.Left;
            f.top = s.ImageDesc.Top;
            f.width = s.ImageDesc.Width;
            f.height = s.ImageDesc.Height;
            f.local = s.ImageDesc.ColorMap != nullptr;
            f.colors = f.local ? table(s.ImageDesc.ColorMap) : info.global;
            f.px.assign(s.RasterBits, s.RasterBits + size_t(f.width) * size_t(f.height));
            GraphicsControlBlock gcb;
            if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK) f.delay = gcb.DelayTime;
            info.frames.push_back(std::move(f));
        }
    }
    DGifCloseFile(g, &err);
    return info;
}

// Records the prompts shown and answers them with a fixed reply.
struct PromptLog {
    std::vector<std::string> texts;
    std::vector<PromptIcon> icons;
    PromptReply reply = PromptReply::Ok;
    PromptResponder previous;
    PromptLog() {
        previous = SetPromptResponder([this](const std::string& t, PromptIcon i, PromptButtons b) {
            texts.push_back(t);
            icons.push_back(i);
            return b == PromptButtons::YesNo && reply == PromptReply::Ok ? PromptReply::No : reply;
        });
    }
    ~PromptLog() { SetPromptResponder(previous); }
};

}  // namespace zent::test
