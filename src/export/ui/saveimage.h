// The save command (32788) of the Qt views: the save dialog through the
// file-dialog service, COverwriteDlg, the progress dialog, then the Qt-free
// command; the loop runs on the view's timer 104.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "export/savecommand.h"

class QWidget;

namespace zent::ui {

// The questions of the command answered with the program's dialogs.
class CQtSaveUi : public ISaveUi {
public:
    // folder: where the save dialog opens (the document's folder).
    explicit CQtSaveUi(QWidget* view, std::string folder = {}) : m_pView(view), m_strFolder(std::move(folder)) {}
    SavePathAnswer AskSavePath(const std::string& initialName, const std::string& defaultExt,
                               const std::string& filter) override;
    std::optional<int> AskOverwrite() override;
    void RepaintAll() override;
    std::unique_ptr<ISaveProgress> CreateProgress() override;
    // Set once the progress dialog's "中断" has been seen.
    std::shared_ptr<bool> Aborted() const { return m_pAborted; }

private:
    QWidget* m_pView;
    std::string m_strFolder;
    std::shared_ptr<bool> m_pAborted = std::make_shared<bool>(false);
};

// Runs the command in the view (view is the Qt view widget of core). A
// bitmap that cannot be written, or a GIF save that ends in a failure, is
// reported with kMsgSaveFailed; a GIF save stopped with "中断" before its
// first frame leaves the file as it was and says nothing.
SaveResult RunSaveImage(QWidget* view, ISaveView& core);

}  // namespace zent::ui
