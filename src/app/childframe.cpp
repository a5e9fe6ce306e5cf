/*
 * Joins one open document to the view that shows it. The constructor picks the view by document
 * type, the destructor takes the pair apart, and the close command arrives through the nested
 * target, which closes the frame.
 */
#include "app/childframe.h"

#include <QFileInfo>

#include "framework/artwork.h"
#include "framework/doctemplate.h"
#include "framework/systemmenu.h"
#include "res/resource.h"
#include "views/ui/aviview.h"
#include "views/ui/bmpview.h"
#include "views/ui/gifview.h"
#include "views/ui/zentview.h"

namespace zent::ui {

// Movie and Video leave the switch and share CZentView.
CViewWidget* CreateView(CDocumentBase& doc, QWidget* parent) {
    switch (doc.Type()) {
    case DocType::Avi: return new CAviView(doc, parent);
    case DocType::Gif: return new CGifView(doc, parent);
    case DocType::Bmp: return new CBmpView(doc, parent);
    case DocType::Movie:
    case DocType::Video: break;
    }
    return new CZentView(doc, parent);
}

CChildFrame::CChildFrame(const CDocTemplate& tmpl, std::unique_ptr<CDocumentBase> doc, const QString& canonicalPath,
                         QWidget* parent)
    : QMdiSubWindow(parent), m_template(tmpl), m_pDocument(std::move(doc)), m_strCanonicalPath(canonicalPath) {
    // close() then deletes the frame later, from the event loop, so DocTarget::OnCommand still has
    // its object when it returns.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(ResourceIcon(tmpl.ResourceId()));
    SetUpSystemMenu(this);
    // The document's title is its file name.
    setWindowTitle(QFileInfo(QString::fromStdString(m_pDocument->GetPathName())).fileName());
    m_pView = CreateView(*m_pDocument, this);
    setWidget(m_pView);
}

CChildFrame::~CChildFrame() {
    // The view goes first (its timers and its borrowed references), then the
    // document frees its record.
    QWidget* view = widget();
    // Left to ~QWidget, the view would be deleted only after the member that owns its document was
    // gone. widget() is read beforehand because it returns null from here on.
    setWidget(nullptr);
    delete view;
    m_pView = nullptr;
    m_pDocument->OnCloseDocument();
    m_pDocument.reset();
}

bool CChildFrame::DocTarget::OnCommand(int id) {
    if (id != zent::id::ID_FILE_CLOSE) return false;
    m_frame.close();
    return true;
}

bool CChildFrame::DocTarget::OnUpdateCommand(int id, CmdUI& ui) {
    if (id != zent::id::ID_FILE_CLOSE) return false;
    ui.enabled = true;
    return true;
}

}  // namespace zent::ui
