// The file-dialog service: "desc|pattern|desc|pattern||" filter strings become
// QFileDialog filters; the answer carries the chosen path and the 1-based
// index of the chosen filter. Tests replace the dialogs with a responder.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace zent::ui {

struct FileDialogResult {
    bool ok = false;
    std::string path;
    int filterIndex = 0;  // 1-based, like the platform's dialogs
};

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;  // "*.mov", "*.*", ...
};

// Splits "desc|pattern|...||" into its pairs; a pattern may list several
// patterns separated by ';'.
std::vector<FileFilter> ParseFilterString(const std::string& filter);
// The Qt filter line of one pair: "desc (pat1 pat2)"; "*.*" becomes "*".
std::string QtFilterLine(const FileFilter& f);

// What a scripted responder is asked.
struct FileDialogRequest {
    bool save = false;
    std::string initialName;  // save only
    std::string defaultExt;   // save only, without the dot
    std::string filter;       // the filter string as given
    std::string initialDir;   // the folder the dialog opens in (empty: the working folder)
};
using FileDialogResponder = std::function<FileDialogResult(const FileDialogRequest&)>;
// Installs a responder that answers in place of the dialogs (null restores
// the dialogs); returns the previous one.
FileDialogResponder SetFileDialogResponder(FileDialogResponder responder);

// Open dialog: the first filter is selected when it opens; opened in
// initialDir when given.
FileDialogResult GetOpenFilePath(QWidget* parent, const std::string& filter, const std::string& initialDir = {});
// Save dialog with an initial file name and a default extension added when
// the name typed has none (the chosen filter's, once the user picks one),
// opened in initialDir when given; asks before replacing is left to the caller.
FileDialogResult GetSaveFilePath(QWidget* parent, const std::string& initialName,
                                 const std::string& defaultExt, const std::string& filter,
                                 const std::string& initialDir = {});

}  // namespace zent::ui
