#include "fuzz_common.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>

#include "docs/doctypes.h"
#include "export/bmpwriter.h"
#include "export/saveloop.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "res/resource.h"
#include "views/headless.h"
#include "views/viewcore.h"

namespace zent::fuzz {

namespace {

// Never destroyed: the exit handler that removes the files runs after the
// destructors of statics made later than it.
std::vector<std::string>& ScratchFiles() {
    static auto* files = new std::vector<std::string>;
    return *files;
}

// Largest frame exported at its own size: big enough for real sizes, small
// enough to keep a fuzz run quick.
constexpr int64_t kMaxExportPixels = 512 * 512;

// One frame written the three ways the save command writes it, from a view
// at the file's own size: the export renders and writers see real sizes.
void ExportAtOwnSize(CViewCore& view, CHeadlessWindow& wnd, int64_t w, int64_t h) {
    if (w < 1 || h < 1 || w * h > kMaxExportPixels) return;
    wnd.SetDrawingSize(int(w), int(h));
    view.DrawFrame();
    CDocumentBase& doc = view.GetDocument();
    const RECT rc = view.GetClientRect();
    Canvas* dc = &view.GetCanvas();
    (void)SaveBmpFullColor(doc, InputFile(nullptr, 0, "-out24.bmp"), dc, rc);
    (void)SaveBmp256(doc, InputFile(nullptr, 0, "-out8.bmp"), dc, rc);
    // The GIF through the save loop, tick by tick as the program runs it:
    // load, render, put and finish, over the document's save range.
    if (CSaveLoop* loop = StartSaveLoop(view, InputFile(nullptr, 0, "-out.gif"), false, nullptr))
        while (loop->IsRunning()) loop->OnSaveTimer();
}

}  // namespace

std::string InputFile(const uint8_t* data, size_t size, const char* ext) {
    static const std::string dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string path = dir + "/zent-fuzz-" + std::to_string(::getpid()) + ext;
    static const bool registered = [] {
        std::atexit([] {
            for (const auto& f : ScratchFiles()) std::remove(f.c_str());
        });
        return true;
    }();
    (void)registered;
    if (std::find(ScratchFiles().begin(), ScratchFiles().end(), path) == ScratchFiles().end())
        ScratchFiles().push_back(path);
    CFileWriter w;
    if (!w.Create(path) || !w.Write(data, size) || !w.Close()) {
        std::perror(path.c_str());  // no scratch file: nothing this run could test
        std::abort();
    }
    return path;
}

void ExerciseDocument(DocType type, const std::string& path) {
    static bool once = [] {
        SetPromptResponder([](const std::string&, PromptIcon, PromptButtons b) {
            return b == PromptButtons::YesNo ? PromptReply::Yes : PromptReply::Ok;
        });
        return true;
    }();
    (void)once;
    auto doc = CreateDocument(type);
    if (doc->OnOpenDocument(path)) {
        CHeadlessWindow wnd;
        CViewCore view(*doc, wnd);
        wnd.Attach(&view);
        view.OnInitialUpdate();
        // The file's own size (a GIF's logical screen).
        const int64_t ownW = doc->m_hFormat ? doc->m_hFormat->hdr.biWidth : 0;
        const int64_t ownH = doc->m_hFormat ? std::llabs(int64_t(doc->m_hFormat->hdr.biHeight)) : 0;
        wnd.SetDrawingSize(48, 36);  // keeps rendering cheap whatever the frame size
        int frames = doc->m_nFrameCount < 64 ? doc->m_nFrameCount : 64;
        for (int i = 0; i < frames; ++i) {
            if (i == frames / 2) {
                view.OnGlass();
                view.OnInvert();
            }
            (void)view.ShowFrame(i, SeekMode::Exact);
        }
        view.OnLastFrame();
        view.OnPrevFrame();
        view.OnFirstFrame();
        view.OnNextFrame();
        view.OnHScroll(id::SB_PAGERIGHT, 0);
        for (int t = 0; t < 3; ++t) view.OnNextTrack();
        view.OnNextFrame();
        view.OnPrevTrack();
        view.OnNextFrame();
        ExportAtOwnSize(view, wnd, ownW, ownH);
    }
    doc->OnCloseDocument();
}

}  // namespace zent::fuzz
