// The save command (32788) of the four views, without a window system: the
// file name question, the checks of the target, the overwrite or append
// choice, then a bitmap written at once or the GIF save loop started. The
// program answers the questions with its dialogs; tests script them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "export/saveloop.h"
#include "platform/safefile.h"

namespace zent {

// The two filter strings of the save dialog (entries: GIF, full-colour BMP,
// 256-colour BMP). The AVI view uses B, the others A.
extern const char* const kSaveFilterA;
extern const char* const kSaveFilterB;

// The save dialog's filter entries, counted from 1 as the dialog reports them.
constexpr int kSaveFilterGif = 1;
constexpr int kSaveFilterBmp24 = 2;
constexpr int kSaveFilterBmp256 = 3;

struct SavePathAnswer {
    bool ok = false;
    std::string path;
    int filterIndex = 0;  // kSaveFilterGif, kSaveFilterBmp24 or kSaveFilterBmp256
};

// The questions of the command. Messages go through zent::Prompt.
class ISaveUi {
public:
    virtual ~ISaveUi() = default;
    // The save-file dialog: initial name, default extension "gif", filter.
    virtual SavePathAnswer AskSavePath(const std::string& initialName, const std::string& defaultExt,
                                       const std::string& filter) = 0;
    // COverwriteDlg started with m_nWriteMode 0: the mode chosen on OK
    // (0 overwrite, 1 append), none on Cancel.
    virtual std::optional<int> AskOverwrite() = 0;
    // Repaints the main window and everything in it at once.
    virtual void RepaintAll() {}
    // The progress dialog of a GIF save (may be null: no dialog).
    virtual std::unique_ptr<ISaveProgress> CreateProgress() = 0;
    // The chosen path, locked already by the caller (zent-export locks it
    // before its own checks); null: the command locks it.
    virtual std::unique_ptr<CSaveTarget> TakeLockedTarget() { return nullptr; }
    // Why the command ended without a file (Refused or WriteFailed), when a
    // step of the file said why; a started save's reason is its loop's Error().
    virtual void ReportFailure(const Status&) {}
};

enum class SaveResult {
    Cancelled,    // a question was answered with Cancel or No
    Refused,      // same file, a save already running, the target locked by another
                  // save or not a regular file, or the GIF could not be opened
    Started,      // the GIF save loop runs (view.GetSaveLoop())
    Written,      // a bitmap was written
    WriteFailed,  // a bitmap could not be written (the target is as it was)
};

// File name without folder and extension: the save dialog's initial name.
std::string InitialSaveName(const std::string& docPath);
const char* SaveFilterFor(DocType type);

// OnSaveImage: runs the command in the view. The target is locked against
// other saves from before the existence question to the end of the save.
SaveResult OnSaveImage(ISaveView& view, ISaveUi& ui);

}  // namespace zent
