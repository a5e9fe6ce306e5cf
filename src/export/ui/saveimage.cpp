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
    const SaveResult result = OnSaveImage(core, ui);
    if (result == SaveResult::WriteFailed) Prompt(kMsgSaveFailed, PromptIcon::Warning, PromptButtons::Ok);
    CSaveLoop* loop = core.GetSaveLoop();
    if (result == SaveResult::Started && loop) {
        // The frames are rendered and encoded on worker threads while the
        // window keeps answering between the loop's slices.
        loop->SetPipelineThreads(SaveThreadsFor(core));
        // The loop calls this after closing the progress dialog, also when
        // the view goes away mid-save.
        loop->m_onFinished = [loop, aborted = ui.Aborted()](bool ok) {
            if (ok || (*aborted && loop->FramesWritten() == 0 && loop->FailedFrame() < 0)) return;
            Prompt(kMsgSaveFailed, PromptIcon::Warning, PromptButtons::Ok);
        };
    }
    return result;
}

}  // namespace zent::ui
