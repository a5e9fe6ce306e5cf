#include "export/ui/saveimage.h"

#include <QFileInfo>
#include <QWidget>

#include "export/parallelexport.h"
#include "export/ui/overwritedlg.h"
#include "export/ui/saveprogressdlg.h"
#include "framework/filedialog.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent::ui {

SavePathAnswer CQtSaveUi::AskSavePath(const std::string& initialName, const std::string& defaultExt,
                                      const std::string& filter) {
    const FileDialogResult r = GetSaveFilePath(m_pView, initialName, defaultExt, filter, m_strFolder);
    return SavePathAnswer{r.ok, r.path, r.filterIndex};
}

std::optional<int> CQtSaveUi::AskOverwrite() {
    COverwriteDlg dlg(m_pView ? m_pView->window() : nullptr);
    dlg.m_nWriteMode = 0;
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.m_nWriteMode;
}

void CQtSaveUi::RepaintAll() {
    if (m_pView) m_pView->window()->repaint();
}

std::unique_ptr<ISaveProgress> CQtSaveUi::CreateProgress() {
    auto* dlg = new CSaveProgressDlg(m_pView ? m_pView->window() : nullptr);
    dlg->Start();
    return std::make_unique<CSaveProgressObserver>(dlg, m_pAborted);
}

SaveResult RunSaveImage(QWidget* view, ISaveView& core) {
    const QString doc = QString::fromStdString(core.GetDocument().GetPathName());
    CQtSaveUi ui(view, doc.isEmpty() ? std::string() : QFileInfo(doc).absolutePath().toStdString());
    const unsigned long before = PromptsShown();
    const SaveResult result = OnSaveImage(core, ui);
    // A step that has said why already (the lock's "書き込みファイルが
    // オープンできません", the same-file warning) is not said twice.
    const bool said = PromptsShown() != before;
    if (result == SaveResult::WriteFailed && !said) PromptFailure(kMsgSaveFailed, ui.Failure());
    if (result == SaveResult::Refused && !said && !ui.Failure().Ok()) PromptFailure(kMsgWriteFileOpen, ui.Failure());
    CSaveLoop* loop = core.GetSaveLoop();
    if (result == SaveResult::Started && loop) {
        // The frames are rendered and encoded on worker threads while the
        // window keeps answering between the loop's slices.
        loop->SetPipelineThreads(SaveThreadsFor(core));
        // The loop calls this after closing the progress dialog, also when
        // the view goes away mid-save.
        loop->m_onFinished = [loop, aborted = ui.Aborted(), shown = PromptsShown()](bool ok) {
            if (ok || (*aborted && loop->FramesWritten() == 0 && loop->FailedFrame() < 0)) return;
            // The file could not be opened after the clip palette's pass:
            // said as at the start, unless the writer has said it.
            if (loop->OpenFailed()) {
                if (PromptsShown() == shown) PromptFailure(kMsgWriteFileOpen, loop->Error());
                return;
            }
            PromptFailure(kMsgSaveFailed, loop->Error());
        };
    }
    return result;
}

}  // namespace zent::ui
