// zent-export: the program's export pipeline from the command line. The same
// documents, view behaviour, renders, save loop and writers as the program,
// driven by a headless view.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/info.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/settings.h"
#include "docs/doctypes.h"
#include "export/parallelexport.h"
#include "export/savecommand.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "views/headless.h"
#include "views/viewcore.h"

using namespace zent;
using namespace zent::cli;

namespace {

enum Exit { kDone = 0, kUsageError = 1, kInput = 2, kOutput = 3 };

void Say(const std::string& text) { std::fprintf(stderr, "zent-export: %s\n", text.c_str()); }

// Message boxes become lines on stderr. Questions are answered by the
// options: the damaged-file question by --yes, the bitmap overwrite
// question by --force.
struct TerminalPrompts {
    bool yes = false;
    bool shown = false;
    TerminalPrompts() {
        SetPromptResponder([this](const std::string& text, PromptIcon, PromptButtons buttons) {
            shown = true;
            Say(text);
            if (buttons == PromptButtons::YesNo) return yes ? PromptReply::Yes : PromptReply::No;
            return PromptReply::Ok;
        });
    }
    ~TerminalPrompts() { SetPromptResponder(nullptr); }
};

// The save dialog's answers come from the command line.
class CliSaveUi : public ISaveUi {
public:
    CliSaveUi(const Options& o, CViewCore& view) : m_opts(o), m_view(view) {}
    SavePathAnswer AskSavePath(const std::string&, const std::string&, const std::string&) override {
        const int index = m_opts.Kind() == OutputKind::Gif     ? kSaveFilterGif
                          : m_opts.Kind() == OutputKind::Bmp24 ? kSaveFilterBmp24
                                                               : kSaveFilterBmp256;
        return {true, m_opts.output, index};
    }
    std::optional<int> AskOverwrite() override { return m_opts.append ? 1 : 0; }
    std::unique_ptr<ISaveProgress> CreateProgress() override {
        bool bar = !m_opts.quiet && ::isatty(2);
        return std::make_unique<CProgressBar>(m_view, m_opts.output, bar);
    }

private:
    const Options& m_opts;
    CViewCore& m_view;
};

// Steps to the N-th usable track (from 1), before any view exists, so the
// view is fitted to that track's frames.
bool SelectTrack(CDocumentBase& doc, int track) {
    for (int i = 1; i < track; ++i) {
        if (doc.m_nCurTrack >= doc.m_nLastTrack) return false;
        const int before = doc.m_nCurTrack;
        doc.NextTrack();
        if (doc.m_nCurTrack == before) return false;
    }
    return true;
}

// Brings frame n on screen the way playback shows it: movie and AVI
// documents decode from the nearest key frame at or before it, each frame in
// order; only frame n is drawn. False when a frame on the way cannot be loaded.
bool BringFrameOnScreen(CViewCore& view, int n) {
    CDocumentBase& doc = view.GetDocument();
    if (n <= 0 || (doc.Type() != DocType::Movie && doc.Type() != DocType::Avi))
        return view.ShowFrame(n, SeekMode::KeyForward);
    return doc.DecodeUpTo(n) && view.ShowFrame(n, SeekMode::Exact);
}

int Run(const Options& o) {
    TerminalPrompts prompts;
    prompts.yes = o.yes;

    auto doc = CreateDocument(DocTypeForPath(o.input));
    if (!doc->OnOpenDocument(o.input)) {
        if (!prompts.shown) Say(o.input + ": not a movie, AVI, GIF or BMP file this program can open");
        return kInput;
    }
    if (!SelectTrack(*doc, o.track)) {
        Say(o.input + " has no video track " + std::to_string(o.track));
        return kInput;
    }
    if (o.info) {
        std::printf("%s\n", DocumentInfoJson(*doc, o.input).c_str());
        return kDone;
    }

    if (SameFile(o.input, o.output)) {
        Prompt(kMsgSameFile, PromptIcon::Exclamation, PromptButtons::Ok);
        return kOutput;
    }
    bool exists = FileExists(o.output);
    if (exists && !o.force && !o.append) {
        Say(o.output + " exists: use --force to replace it or --append to add frames to it");
        return kOutput;
    }
    if (!exists && o.append) {
        Say(o.output + ": --append needs an existing GIF file");
        return kOutput;
    }

    CHeadlessWindow wnd;
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    if (o.width > 0)
        wnd.SetDrawingSize(o.width, o.height);
    else if (o.zoom != 100)
        view.ZoomTo(o.zoom);
    int w = 0, h = 0;
    view.GetClientExtents(w, h);
    if (w < 1 || h < 1) {
        Say("the view size is empty; choose a larger --zoom or --size");
        return kUsageError;
    }

    if (o.frame > doc->m_nFrameCount) {
        Say(o.input + " has " + std::to_string(doc->m_nFrameCount) + " frames; --frame " +
            std::to_string(o.frame) + " is past the last one");
        return kUsageError;
    }
    if (!BringFrameOnScreen(view, o.frame - 1)) {
        Say(o.input + ": frame " + std::to_string(o.frame) + " cannot be read");
        return kInput;
    }

    ApplySettings(*doc, o);
    if (o.glass) doc->m_dwEffectFlags |= kEffectGlass;
    if (o.invert) doc->m_dwEffectFlags |= kEffectInvert;
    view.DrawFrame();

    prompts.yes = o.force;  // from here on the only question is the bitmap overwrite
    CliSaveUi ui(o, view);
    bool ok = true;
    int written = 0;
    switch (OnSaveImage(view, ui)) {
    case SaveResult::Written: break;
    case SaveResult::Started:
        if (CSaveLoop* loop = view.GetSaveLoop()) {
            loop->m_onFinished = [&](bool good) { ok = good; };
            RunSaveLoop(view);  // frames rendered and encoded on several cores
            written = loop->FramesWritten();
            ok = ok && !loop->Failed();
        }
        break;
    case SaveResult::WriteFailed:
        if (!prompts.shown) Say(o.output + ": cannot be written");
        return kOutput;
    case SaveResult::Cancelled:
    case SaveResult::Refused: return kOutput;
    }
    view.DestroySaveLoop();
    if (!ok) {
        Say(o.output + ": writing failed (disk full?); the file holds the " + std::to_string(written) +
            " frames written before");
        return kOutput;
    }
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit makes the write fail (and be reported, status 3)
    // instead of killing the program mid-frame.
    std::signal(SIGXFSZ, SIG_IGN);
    Options o;
    std::string error;
    if (!ParseOptions(argc, argv, o, error)) {
        Say(error);
        std::fputs("Try 'zent-export --help'.\n", stderr);
        return kUsageError;
    }
    if (o.help) {
        std::fputs(Usage().c_str(), stdout);
        return kDone;
    }
    if (o.version) {
        std::printf("zent-export %s\n", ZENT_VERSION);
        return kDone;
    }
    return Run(o);
}
