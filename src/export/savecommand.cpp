/*
 * Runs a save as a chain of questions and checks, each of which can end it early with its own
 * SaveResult. The answered path is compared with the document's file, then locked, and only then
 * tested for existence, so the overwrite question is about a file this save already holds. A
 * bitmap is written before the call returns, while a GIF is only started here and goes on from the
 * view's timer.
 */
#include "export/savecommand.h"

#include "docs/doctypes.h"
#include "export/bmpwriter.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent {

const char* const kSaveFilterA =
    "GIFファイル (*.gif)|*.gif|BMPファイル(ﾌﾙｶﾗｰ) (*.bmp)|*.bmp|BMPファイル(256色) (*.bmp)|*.bmp||";
const char* const kSaveFilterB =
    "GIFファイル (*.gif)|*.gif|BMPファイル(ﾌﾙｶﾗｰ) (*.bmp)|*.bmp|BMPファイル(256 Color) (*.bmp)|*.bmp||";
std::string InitialSaveName(const std::string& docPath) {
    const size_t slash = docPath.find_last_of('/');
    std::string name = slash == std::string::npos ? docPath : docPath.substr(slash + 1);
    // The folder is cut off first, so a dot in a folder name cannot be taken for the extension:
    // /a.b/clip gives clip.
    const size_t dot = ExtensionPos(name);
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

const char* SaveFilterFor(DocType type) { return type == DocType::Avi ? kSaveFilterB : kSaveFilterA; }

namespace {

// The document's own file, however the chosen path spells it. All four views
// check this: writing over a movie destroys the frames being read.
bool IsDocumentFile(const CDocumentBase& doc, const std::string& path) {
    const std::string& own = doc.GetPathName();
    // A document without a path matches nothing. SameFile is asked only when the two strings
    // differ.
    return !own.empty() && (path == own || SameFile(path, own));
}

}  // namespace

SaveResult OnSaveImage(ISaveView& view, ISaveUi& ui) {
    // One save loop per view: a second save waits for the first to end.
    if (SaveLoopRunning(view)) return SaveResult::Refused;
    CDocumentBase& doc = view.GetDocument();

    const SavePathAnswer answer = ui.AskSavePath(InitialSaveName(doc.GetPathName()), "gif", SaveFilterFor(doc.Type()));
    if (!answer.ok || answer.path.empty()) return SaveResult::Cancelled;
    // Past this check the index is 1 to 3, so the switch's default below can only mean one of the
    // two bitmap kinds.
    if (answer.filterIndex < kSaveFilterGif || answer.filterIndex > kSaveFilterBmp256) return SaveResult::Cancelled;

    if (IsDocumentFile(doc, answer.path)) {
        Prompt(kMsgSameFile, PromptIcon::Exclamation, PromptButtons::Ok);
        return SaveResult::Refused;
    }

    CSaveTarget target;
    // A lock handed over by the caller counts only for exactly the answered path; otherwise the
    // command takes its own.
    if (std::unique_ptr<CSaveTarget> held = ui.TakeLockedTarget(); held && held->IsLocked() && held->Path() == answer.path)
        target = std::move(*held);
    else if (Status locked = LockSaveTarget(target, answer.path); !locked) {
        ui.ReportFailure(locked);
        return SaveResult::Refused;
    }

    bool append = false;
    if (target.Exists()) {
        if (answer.filterIndex == kSaveFilterGif) {
            const std::optional<int> mode = ui.AskOverwrite();
            if (!mode) return SaveResult::Cancelled;
            append = *mode != 0;
        } else if (Prompt(kMsgBmpOverwrite, PromptIcon::Question, PromptButtons::YesNo) != PromptReply::Yes) {
            return SaveResult::Cancelled;
        }
    }

    ui.RepaintAll();
    const RECT rc = view.GetClientRect();
    Canvas* dc = &view.GetCanvas();
    switch (answer.filterIndex) {
    case kSaveFilterGif: {
        // The loop moves the lock out of target once its own early checks pass. A loop that comes
        // back but is not running failed to start, and its Error() holds the reason.
        CSaveLoop* loop = StartSaveLoop(view, answer.path, append, ui.CreateProgress(), &target);
        if (loop && loop->IsRunning()) return SaveResult::Started;
        if (loop) ui.ReportFailure(loop->Error());
        return SaveResult::Refused;
    }
    default: {
        const Status written = answer.filterIndex == kSaveFilterBmp24 ? SaveBmpFullColor(doc, std::move(target), dc, rc)
                                                                      : SaveBmp256(doc, std::move(target), dc, rc);
        if (written) return SaveResult::Written;
        ui.ReportFailure(written);
        return SaveResult::WriteFailed;
    }
    }
}

}  // namespace zent
