#include "framework/doctemplate.h"

#include "docs/doctypes.h"

namespace zent::ui {

CDocTemplate::CDocTemplate(int resourceId, DocType type)
    : m_nResourceId(resourceId), m_type(type), m_strings(ParseTemplateString(LoadString(resourceId))) {}

const CDocTemplate* CDocManager::MatchTemplate(const std::string& path) const {
    // The document type the path picks (the same rule as zent-export's), or
    // the first template, which takes any file.
    if (const CDocTemplate* t = TemplateFor(DocTypeForFile(path))) return t;
    return m_templates.empty() ? nullptr : &m_templates.front();
}

const CDocTemplate* CDocManager::TemplateFor(DocType type) const {
    for (const CDocTemplate& t : m_templates)
        if (t.Type() == type) return &t;
    return nullptr;
}

}  // namespace zent::ui
