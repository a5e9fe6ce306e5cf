// zent-export's export: the program's export pipeline from the command line.
// The same documents, view behaviour, renders, save loop and writers as the
// program, driven by a headless view. Built as the library the zent-export
// program (cli/front.cpp) loads when there is work to do.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "cli/early.h"
#include "cli/info.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/settings.h"
#include "docs/doctypes.h"
#include "export/exportsettings.h"
#include "export/gifwriter.h"
#include "export/parallelexport.h"
#include "export/savecommand.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "platform/safefile.h"
#include "res/messages.h"
#include "views/headless.h"
#include "views/viewcore.h"

using namespace zent;
using namespace zent::cli;

namespace {

void Say(const std::string& text) { std::fprintf(stderr, "zent-export: %s\n", text.c_str()); }

// Message boxes become lines on stderr. Questions are answered by the
// options: the damaged-file question by --yes, the bitmap overwrite
// question by --force. A question answered No is always shown (it is why
// the command stops); one answered Yes only without --quiet. A failure is
// one line: the program's text, then the reason its step returned.
struct TerminalPrompts {
    bool yes = false;
    bool quiet = false;
    bool shown = false;  // a message explaining a failure went out
    TerminalPrompts() {
        SetPromptResponder([this](const std::string& text, PromptIcon, PromptButtons buttons) {
            if (buttons == PromptButtons::YesNo) {
                if (!yes || !quiet) Say(OneLine(text) + (yes ? " -> yes" : " -> no"));
                shown = shown || !yes;
                return yes ? PromptReply::Yes : PromptReply::No;
            }
            shown = true;
            Say(OneLine(text));
            return PromptReply::Ok;
        });
        SetFailureResponder([this](const std::string& text, const Status& why) {
            shown = true;
            Say(FailureLine(text, why));
        });
    }
    ~TerminalPrompts() {
        SetFailureResponder(nullptr);
        SetPromptResponder(nullptr);
    }
    // Line breaks of a message become spaces; control characters of a path
    // in it are shown escaped.
    static std::string OneLine(std::string text) {
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    }
    // "text: reason"; a text that names the file already is followed by the
    // reason alone.
    static std::string FailureLine(std::string text, const Status& why) {
        if (why.Ok()) return OneLine(text);
        const size_t at = why.Path().empty() ? std::string::npos : text.find(why.Path());
        if (at == std::string::npos) return OneLine(text) + ": " + why.Text();
        text.replace(at, why.Path().size(), ShownPath(why.Path()));
        return OneLine(text) + ": " + Status::Failure(why.What(), why.Err()).Text();
    }
};

std::string SignalName(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(sig);
    }
}

// SIGINT, SIGTERM and SIGHUP cancel the export: the target stays as it was,
// temporaries go, and the status is 128 + the signal. They are taken by a
// thread of their own (blocked everywhere else, also in the export's
// workers), so the cancel is ordered against the save's steps by a lock
// instead of running inside a handler.
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

void StartSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCancelSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                switch (CancelSaves(sig)) {
                case SaveCancel::NoSave: {  // nothing begun, nothing to undo
                    const std::string line = "zent-export: interrupted by " + SignalName(sig) + "; nothing was written\n";
                    (void)!::write(2, line.data(), line.size());
                    std::_Exit(128 + sig);
                }
                case SaveCancel::Cancelled:  // the save undoes itself and reports
                case SaveCancel::Committed:  // done already: the command ends normally
                    break;
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no thread: the signals end the program as usual
    }
}

// A finished export ends the process at once: its output is committed and
// flushed, and what is still open (the document's decoder, whose frame
// threads would be joined and whose picture pools freed one by one, the
// loaded libraries' destructors) is the system's to reclaim. Builds with a
// leak or race checker go the normal way, so that the checker sees every
// object freed and every thread joined.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
int Finished(int status) { return status; }
#else
[[noreturn]] int Finished(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}
#endif

// The save dialog's answers come from the command line; the target was
// locked before the command's own checks.
class CliSaveUi : public ISaveUi {
public:
    CliSaveUi(const Options& o, CViewCore& view, CSaveTarget target)
        : m_opts(o), m_view(view), m_target(std::move(target)) {}
    SavePathAnswer AskSavePath(const std::string&, const std::string&, const std::string&) override {
        const int index = m_opts.Kind() == OutputKind::Gif     ? kSaveFilterGif
                          : m_opts.Kind() == OutputKind::Bmp24 ? kSaveFilterBmp24
                                                               : kSaveFilterBmp256;
        return {true, m_opts.output, index};
    }
    std::unique_ptr<CSaveTarget> TakeLockedTarget() override {
        return std::make_unique<CSaveTarget>(std::move(m_target));
    }
    std::optional<int> AskOverwrite() override { return m_opts.append ? 1 : 0; }
    std::unique_ptr<ISaveProgress> CreateProgress() override {
        bool bar = !m_opts.quiet && ::isatty(2);
        return std::make_unique<CProgressBar>(m_view, m_opts.output, bar);
    }
    void ReportFailure(const Status& why) override { m_why = why; }
    const Status& Failure() const { return m_why; }
    // The target's lock, should the save not have taken it, goes with its lock file.
    void ReleaseTarget() { m_target.Unlock(); }

private:
    Status m_why;
    const Options& m_opts;
    CViewCore& m_view;
    CSaveTarget m_target;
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
    if (n < 0 || !IsMovieLike(doc.Type()))
        return view.ShowFrame(n, SeekMode::KeyForward);
    return doc.DecodeUpTo(n) && view.ShowFrame(n, SeekMode::Exact);
}

// Why an input could not be opened, when its reader said nothing.
std::string InputProblem(const std::string& path) {
    if (Status opened = CFileReader().Open(path); !opened) return opened.Text();
    return ShownPath(path) + ": not a movie, AVI, GIF or BMP file this program can open";
}

// What a failed save left: the target as it was.
std::string Untouched(const std::string& path, bool existed) {
    return existed ? "; " + ShownPath(path) + " is left as it was" : "; no file was made";
}

int Run(const Options& o) {
    TerminalPrompts prompts;
    prompts.yes = o.yes;
    prompts.quiet = o.quiet;

    const std::string inputKind = NonRegularKind(o.input);
    if (!inputKind.empty()) {
        Say(ShownPath(o.input) + ": is " + inputKind + ", not a regular file");
        return kInput;
    }
    auto doc = CreateDocument(DocTypeForFile(o.input));
    // An export's first load is BringFrameOnScreen's, and --info reports
    // nothing a load changes: the open need not decode frame 0.
    if (!doc->OnOpenDocument(o.input, CDocumentBase::FirstLoad::Later)) {
        if (!prompts.shown) Say(doc->OpenError() ? InputProblem(o.input) : doc->OpenError().Text());
        return kInput;
    }
    if (!SelectTrack(*doc, o.track)) {
        Say(ShownPath(o.input) + " has no video track " + std::to_string(o.track));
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
    // Locked from here to the end of the save: no other save can start on
    // it, and what is there does not change under the checks.
    CSaveTarget target;
    if (Status locked = target.Lock(o.output); !locked) {
        Say(target.Busy() ? TerminalPrompts::FailureLine(kMsgWriteFileOpen, locked) : locked.Text());
        return kOutput;
    }
    const bool exists = target.Exists();
    if (exists && !o.force && !o.append) {
        Say(ShownPath(o.output) + " exists: use --force to replace it or --append to add frames to it");
        return kOutput;
    }
    if (!exists && o.append) {
        Say(ShownPath(o.output) + ": --append needs an existing GIF file");
        return kOutput;
    }

    CHeadlessWindow wnd;
    // No one looks at zent-export's view: it keeps no surface of the view's
    // size (an 8192 x 8192 frame would take 256 MB), and a document that is
    // its own picture is not drawn (a movie is: drawing decodes it).
    wnd.ShowNothing();
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    if (o.width > 0) {
        wnd.SetDrawingSize(o.width, o.height);
    } else if (o.scaleWidth > 0 || o.scaleHeight > 0) {
        // The side not given follows the frame's own aspect, rounded.
        int w0 = 0, h0 = 0, sw = 0, sh = 0;
        view.GetClientExtents(w0, h0);
        ScaledExportSize(o.scaleWidth, o.scaleHeight, w0, h0, sw, sh);
        wnd.SetDrawingSize(sw, sh);
    } else if (o.zoom != 100)
        view.ZoomTo(o.zoom);
    int w = 0, h = 0;
    view.GetClientExtents(w, h);
    if (w < 1 || h < 1) {
        Say("the view size is empty; choose a larger --zoom or --size");
        return kUsageError;
    }

    if (o.frame > doc->m_nFrameCount) {
        Say(ShownPath(o.input) + " has " + std::to_string(doc->m_nFrameCount) + " frames; --frame " +
            std::to_string(o.frame) + " is past the last one");
        return kUsageError;
    }
    // A picture of one frame: the decoding serves the walk to it alone.
    const bool onePicture = o.Kind() != OutputKind::Gif || o.frames == FrameRange::Current;
    if (onePicture) doc->ExpectOnlyFrame(o.frame - 1);
    if (!BringFrameOnScreen(view, o.frame - 1)) {
        Say("frame " + std::to_string(o.frame) + " of " + ShownPath(o.input) + " cannot be loaded" +
            Untouched(o.output, exists));
        return kInput;
    }
    // A picture save of a movie frame none of whose samples up to it decoded
    // has nothing to save: the input is at fault.
    if (onePicture && IsMovieLike(doc->Type())) {
        FormatBlock picture;
        if (!doc->GetSourceFrame(picture)) {
            Say("frame " + std::to_string(o.frame) + " of " + o.input +
                " has no picture: none of its samples up to it can be decoded" + Untouched(o.output, exists));
            return kInput;
        }
    }

    ApplySettings(*doc, o);
    if (o.glass) doc->m_dwEffectFlags |= kEffectGlass;
    if (o.invert) doc->m_dwEffectFlags |= kEffectInvert;
    view.DrawFrame();

    prompts.yes = o.force;  // from here on the only question is the bitmap overwrite
    prompts.shown = false;
    CliSaveUi ui(o, view, std::move(target));
    bool ok = true;
    int written = 0, failedFrame = -1;
    Status why;
    const SaveResult result = OnSaveImage(view, ui);
    if (result == SaveResult::Started) {
        if (CSaveLoop* loop = view.GetSaveLoop()) {
            loop->m_onFinished = [&](bool good) { ok = good; };
            // Once the file is committed nothing is left to do: the
            // workers, encoders and frames go with the process.
            loop->m_onCommitted = [] { (void)Finished(kDone); };
            // Frames rendered and encoded on several cores.
            RunSaveLoop(view, o.threads ? *o.threads : ExportThreadCount());
            written = loop->FramesWritten();
            failedFrame = loop->FailedFrame();
            ok = ok && !loop->Failed();
            why = loop->Error();
        }
    } else {
        why = ui.Failure();
    }
    view.DestroySaveLoop();
    if (result == SaveResult::Written || (result == SaveResult::Started && ok)) {
        ui.ReleaseTarget();
        return Finished(kDone);
    }

    if (const int sig = SaveCancelSignal()) {
        Say("interrupted by " + SignalName(sig) + Untouched(o.output, exists));
        return 128 + sig;
    }
    if (result == SaveResult::Cancelled || (result == SaveResult::Refused && prompts.shown)) return kOutput;
    if (failedFrame >= 0) {
        // The input went wrong (cut short, removed, damaged): the frames
        // written before the one that failed are kept as a whole GIF.
        std::string line = "frame " + std::to_string(failedFrame + 1) + " of " + ShownPath(o.input) + " cannot be loaded";
        if (written > 0 && why.Ok())
            line += "; " + ShownPath(o.output) + " now holds " + std::to_string(GifImageCount(o.output)) + " frames, " +
                    std::to_string(written) + " of them from this export";
        else
            line += (why.Ok() ? "" : "; " + why.Text()) + Untouched(o.output, exists);
        Say(line);
        return kInput;
    }
    if (result == SaveResult::Started && written == 0 && why.What() == kWhyNoFrame) {
        // Every frame of the range rendered nothing: the input's fault.
        Say(ShownPath(o.input) + ": no frame of the range could be made into a picture" + Untouched(o.output, exists));
        return kInput;
    }
    if (why.Ok()) Say(ShownPath(o.output) + ": cannot be written" + Untouched(o.output, exists));
    else if (result == SaveResult::Refused) Say(why.Text() + Untouched(o.output, exists));
    else Say("writing failed: " + why.Text() + Untouched(o.output, exists));
    return kOutput;
}

}  // namespace

int zent_export_main(int argc, char** argv) {
    // A file-size limit makes the write fail (and be reported, status 3)
    // instead of killing the program mid-frame.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor does a closed pipe on stderr or stdout: the save's own result
    // decides the status, and a message that cannot be written is lost.
    std::signal(SIGPIPE, SIG_IGN);
    StartSignalThread();
    Options o;
    if (auto answered = EarlyAnswer(argc, argv, o)) return *answered;
    for (const std::string& note : o.notes) Say(note);
    return Run(o);
}
