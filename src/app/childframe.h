// A document window: a QMdiSubWindow that owns its document and its view,
// shows the document type's icon and the document's title.
#pragma once

#include <QMdiSubWindow>
#include <QString>
#include <memory>

#include "docs/document.h"
#include "framework/cmdtarget.h"

namespace zent::ui {

class CDocTemplate;
class CViewWidget;

class CChildFrame : public QMdiSubWindow, public CCmdTarget {
    Q_OBJECT
public:
    // Takes an opened document and makes its view (not yet shown).
    CChildFrame(const CDocTemplate& tmpl, std::unique_ptr<CDocumentBase> doc, const QString& canonicalPath,
                QWidget* parent = nullptr);
    ~CChildFrame() override;

    const CDocTemplate& Template() const { return m_template; }
    CDocumentBase& Document() const { return *m_pDocument; }
    CViewWidget* View() const { return m_pView; }
    const QString& CanonicalPath() const { return m_strCanonicalPath; }

    // The document's own commands (close), then the frame's (none).
    CCmdTarget* DocumentTarget() { return &m_docTarget; }
    bool OnCommand(int) override { return false; }
    bool OnUpdateCommand(int, CmdUI&) override { return false; }

private:
    class DocTarget : public CCmdTarget {
    public:
        explicit DocTarget(CChildFrame& f) : m_frame(f) {}
        bool OnCommand(int id) override;
        bool OnUpdateCommand(int id, CmdUI& ui) override;

    private:
        CChildFrame& m_frame;
    };

    const CDocTemplate& m_template;
    std::unique_ptr<CDocumentBase> m_pDocument;
    CViewWidget* m_pView;
    QString m_strCanonicalPath;
    DocTarget m_docTarget{*this};
};

// Makes the view class of a document type.
CViewWidget* CreateView(CDocumentBase& doc, QWidget* parent);

}  // namespace zent::ui
