// The export settings dialog: a tab control hosting the palette page, the
// GIF animation page and the quality page. Values travel by copy: data -> pages when the dialog
// starts, pages -> data when it closes (by OK or by Cancel; the caller keeps
// them only after OK).
#pragma once

#include <QDialog>

#include "export/exportsettings.h"

class QTabBar;

namespace zent::ui {

class CPalettePage;
class CGifAnimPage;
class CQualityPage;

class CSaveSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // data must outlive the dialog; its source frame is borrowed by the
    // palette page.
    CSaveSettingsDlg(SettingsDialogData* data, QWidget* parent = nullptr);
    ~CSaveSettingsDlg() override;

    void done(int result) override;

    QTabBar* TabBar() const { return m_pTabBar; }
    // The pages while the dialog is open (null after it closed).
    CPalettePage* PalettePage() const { return m_pPalettePage; }
    CGifAnimPage* GifAnimPage() const { return m_pGifAnimPage; }
    CQualityPage* QualityPage() const { return m_pQualityPage; }

private:
    void OnInitDialog();
    QWidget* Page(int index) const;
    void OnSelChanging();
    void OnSelChange();

    SettingsDialogData* m_pData;
    QWidget* m_pTab = nullptr;  // tab control 1015
    QTabBar* m_pTabBar = nullptr;
    CPalettePage* m_pPalettePage = nullptr;
    CGifAnimPage* m_pGifAnimPage = nullptr;
    CQualityPage* m_pQualityPage = nullptr;
    int m_nShownTab = -1;
};

}  // namespace zent::ui
