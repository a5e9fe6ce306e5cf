#include "app/zentapp.h"

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QSettings>
#include <QTimer>
#include <QTextBrowser>
#include <QUrl>

#include "app/aboutdlg.h"
#include "app/childframe.h"
#include "app/helpwindow.h"
#include "app/mainframe.h"
#include "docs/doctypes.h"
#include "framework/artwork.h"
#include "framework/dialogowner.h"
#include "framework/dialogunits.h"
#include "framework/filedialog.h"
#include "platform/prompt.h"
#include "res/messages.h"
#include "res/resource.h"
#include "views/ui/viewwidget.h"

// The help pages live in a resource file linked from a static library, which
// must be registered by hand.
static void InitZentResources() { Q_INIT_RESOURCE(zent); }

// The extensions of the movie files the program opens (by content: a
// file of another name opens as well).
#define ZENT_MOVIE_PATTERNS                                                                              \
    "*.mov;*.qt;*.avi;*.mp4;*.m4v;*.3gp;*.3g2;*.mkv;*.webm;*.ts;*.m2ts;*.mts;*.mpg;*.mpeg;*.vob;*.flv;" \
    "*.ogv;*.ogg;*.ivf;*.y4m;*.apng;*.dv;*.mxf;*.wmv;*.asf;*.nut;*.h264;*.hevc;*.obu"

namespace zent::ui {

const char* const kOpenFilter =
    "すべての画像ﾌｧｲﾙ (*.mov;*.avi;*.gif;*.bmp)|*.mov;*.avi;*.gif;*.bmp|Quick Time Movie (*.mov)|*.mov|"
    "Video for Windows (*.avi)|*.avi|Gif File (*.gif)|*.gif|ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
    // Every movie: the four readers' and those libavformat reads.
    "すべてのﾑｰﾋﾞｰ (" ZENT_MOVIE_PATTERNS ")|" ZENT_MOVIE_PATTERNS "|すべてのﾌｧｲﾙ (*.*)|*.*||";

namespace {
constexpr int kMruFirst = zent::id::ID_FILE_MRU_FILE1;
// The folder of the last file opened, in the profile store.
const QString kLastFolderKey = QStringLiteral("Settings/LastFolder");

QString CanonicalPath(const std::string& path) {
    QFileInfo fi(QString::fromStdString(path));
    QString c = fi.canonicalFilePath();
    return c.isEmpty() ? fi.absoluteFilePath() : c;
}
}  // namespace

QString UsageText() {
    return QStringLiteral(
        "Usage: zent [FILE]\n"
        "Views QuickTime movies (.mov), AVI files (.avi), GIF animations (.gif) and\n"
        "bitmaps (.bmp), and saves their frames as GIF animations or bitmaps.\n\n"
        "  FILE        a file to open at start-up\n"
        "  --help      show this text and exit\n"
        "  --version   show the version and exit\n");
}

QString VersionText() { return QStringLiteral("zent " ZENT_VERSION "\n"); }

CZentApp::CZentApp() { InitZentResources(); }

CZentApp::~CZentApp() {
    ExitInstance();
    m_pHelpWnd.reset();
    m_pMainWnd.reset();
    SetMainWindow(nullptr);
}

bool CZentApp::InitInstance(const QStringList& args) {
    // Dialogs and controls in the dialog font, Japanese glyphs included.
    QApplication::setFont(DialogFont());
    QApplication::setWindowIcon(ResourceIcon(zent::id::IDR_MAINFRAME));

    // The profile store holds the recent-file list, the main window's place
    // and the Open dialog's folder.
    m_recentFiles.ReadList();

    m_docManager.AddDocTemplate(zent::id::IDR_MOVIETYPE, DocType::Movie);
    m_docManager.AddDocTemplate(zent::id::IDR_AVITYPE, DocType::Avi);
    m_docManager.AddDocTemplate(zent::id::IDR_GIFTYPE, DocType::Gif);
    m_docManager.AddDocTemplate(zent::id::IDR_BMPTYPE, DocType::Bmp);
    // Every other movie has the movie's menus and icon.
    m_docManager.AddDocTemplate(zent::id::IDR_MOVIETYPE, DocType::Video);

    m_pMainWnd = std::make_unique<CMainFrame>();
    if (!m_pMainWnd->OnCreate()) {
        m_nExitCode = 1;
        return false;
    }
    SetMainWindow(m_pMainWnd.get());
    m_pMainWnd->SetAppTarget(this);
    m_pMainWnd->SetRecentFileList(&m_recentFiles);
    QObject::connect(m_pMainWnd.get(), &CMDIFrameBase::filesDropped, m_pMainWnd.get(), [this](const QStringList& paths) {
        for (const QString& p : paths) OpenDocumentFile(p.toStdString());
    });
    // Exit ends the program: the help window goes with the main window.
    QObject::connect(m_pMainWnd.get(), &CMainFrame::closing, m_pMainWnd.get(), [this] {
        if (m_pHelpWnd) m_pHelpWnd->close();
        ExitInstance();
    });

    // Without a file name the program starts with no document.
    if (!args.isEmpty() && !OpenDocumentFile(args.front().toStdString())) {
        m_nExitCode = 1;
        return false;
    }
    m_pMainWnd->RestorePlacement();
    if (m_pMainWnd->isMaximized()) m_pMainWnd->showMaximized();
    else m_pMainWnd->show();
    m_pMainWnd->FitOnScreen();
    // Again once the window manager has put its frame around it.
    QTimer::singleShot(300, m_pMainWnd.get(), [frame = m_pMainWnd.get()] { frame->FitOnScreen(); });
    m_pMainWnd->OnIdle();
    return true;
}

void CZentApp::ExitInstance() {
    if (m_bExited) return;
    m_bExited = true;
    m_recentFiles.WriteList();
}

CChildFrame* CZentApp::OpenDocumentFile(const std::string& path) {
    if (!m_pMainWnd || path.empty()) return nullptr;
    const QString canonical = CanonicalPath(path);
    for (CChildFrame* c : m_pMainWnd->Children()) {
        if (c->CanonicalPath() != canonical) continue;
        if (c->isMinimized()) c->showNormal();
        m_pMainWnd->MdiArea()->setActiveSubWindow(c);
        return c;
    }
    const CDocTemplate* tmpl = m_docManager.MatchTemplate(path);
    if (!tmpl) return nullptr;
    std::unique_ptr<CDocumentBase> doc = CreateDocument(tmpl->Type());
    const unsigned long before = PromptsShown();
    if (!doc->OnOpenDocument(path)) {
        // Nothing stays. A reader that has not told the user why (an AVI
        // whose header is cut, a file that is not what its name says) is
        // said here, with the file's name.
        doc->OnCloseDocument();
        if (PromptsShown() == before) {
            const std::string format = kMsgCannotOpenFile;
            const size_t at = format.find("%s");
            const std::string text = format.substr(0, at) + path + format.substr(at + 2);
            // A reason the reader gave (too large, with the limit) follows the text.
            if (const Status& why = doc->OpenError(); !why)
                PromptFailure(text, why, PromptIcon::Exclamation);
            else
                Prompt(text + "\n" + kMsgNotReadable, PromptIcon::Exclamation, PromptButtons::Ok);
        }
        return nullptr;
    }
    auto* child = new CChildFrame(*tmpl, std::move(doc), canonical);
    m_pMainWnd->AddChild(child);
    child->View()->OnInitialUpdate();
    m_pMainWnd->PlaceNewChild(child);
    child->show();
    m_pMainWnd->MdiArea()->setActiveSubWindow(child);
    child->View()->setFocus();
    m_pMainWnd->SyncMenu();
    const QFileInfo opened(QString::fromStdString(path));
    m_recentFiles.Add(opened.absoluteFilePath().toStdString());
    m_recentFiles.WriteList();
    // The Open dialog starts in this file's folder from now on.
    QSettings(QStringLiteral("Quorvane"), QStringLiteral("Zent")).setValue(kLastFolderKey, opened.absolutePath());
    return child;
}

void CZentApp::OnFileOpen() {
    const QString folder = QSettings(QStringLiteral("Quorvane"), QStringLiteral("Zent")).value(kLastFolderKey).toString();
    FileDialogResult r = GetOpenFilePath(m_pMainWnd.get(), kOpenFilter, folder.toStdString());
    // The whole path: Linux paths have no 260-character limit.
    if (r.ok) OpenDocumentFile(r.path);
}

void CZentApp::OnOpenRecentFile(int index) {
    if (index < 0 || index >= int(m_recentFiles.Entries().size())) return;
    const std::string path = m_recentFiles.Entries()[size_t(index)];
    // An entry that no longer opens leaves the list.
    if (!OpenDocumentFile(path)) {
        m_recentFiles.Remove(index);
        m_recentFiles.WriteList();
    }
}

void CZentApp::OnHelpIndex() {
    if (!m_pHelpWnd) m_pHelpWnd = std::make_unique<CHelpWindow>();
    m_pHelpWnd->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
    m_pHelpWnd->show();
    m_pHelpWnd->raise();
}

void CZentApp::OnAppAbout() {
    CAboutDlg dlg(m_pMainWnd.get());
    dlg.exec();
}

bool CZentApp::OnCommand(int id) {
    using namespace zent::id;
    switch (id) {
    case ID_FILE_OPEN: OnFileOpen(); return true;
    case ID_HELP_INDEX: OnHelpIndex(); return true;
    case ID_APP_ABOUT: OnAppAbout(); return true;
    case ID_APP_EXIT:
        if (m_pMainWnd) m_pMainWnd->close();
        return true;
    default:
        if (id >= kMruFirst && id < kMruFirst + m_recentFiles.Size()) {
            OnOpenRecentFile(id - kMruFirst);
            return true;
        }
        return false;
    }
}

bool CZentApp::OnUpdateCommand(int id, CmdUI& ui) {
    using namespace zent::id;
    switch (id) {
    case ID_FILE_OPEN:
    case ID_HELP_INDEX:
    case ID_APP_ABOUT:
    case ID_APP_EXIT: ui.enabled = true; return true;
    default:
        if (id >= kMruFirst && id < kMruFirst + m_recentFiles.Size()) {
            // The placeholder is greyed while the list is empty.
            ui.enabled = id - kMruFirst < int(m_recentFiles.Entries().size());
            return true;
        }
        return false;
    }
}

}  // namespace zent::ui
