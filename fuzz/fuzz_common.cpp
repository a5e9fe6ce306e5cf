#include "fuzz_common.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>

#include "docs/doctypes.h"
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
    if (w.Create(path)) {
        w.Write(data, size);
        w.Close();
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
    }
    doc->OnCloseDocument();
}

}  // namespace zent::fuzz
