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
    void ReportFailure(const Status& why) override { m_failure = why; }
    // Why the command ended without a file (empty: no step said why).
    const Status& Failure() const { return m_failure; }
    // Set once the progress dialog's "中断" has been seen.
    std::shared_ptr<bool> Aborted() const { return m_pAborted; }

private:
    QWidget* m_pView;
    std::string m_strFolder;
    std::shared_ptr<bool> m_pAborted = std::make_shared<bool>(false);
    Status m_failure;
};

// Runs the command in the view (view is the Qt view widget of core). Every
// save that cannot start or fails is said, with why, unless a step on the
// way said so already: a target that cannot be locked or opened with
// kMsgWriteFileOpen, a bitmap that cannot be written or a GIF save that ends
// in a failure with kMsgSaveFailed. A GIF save stopped with "中断" before its
// first frame (its clip palette's pass included) leaves the file as it was
// and says nothing.
SaveResult RunSaveImage(QWidget* view, ISaveView& core);

}  // namespace zent::ui
