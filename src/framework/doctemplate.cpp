#include "framework/doctemplate.h"

#include <cctype>

namespace zent::ui {

CDocTemplate::CDocTemplate(int resourceId, DocType type)
    : m_nResourceId(resourceId), m_type(type), m_strings(ParseTemplateString(LoadString(resourceId))) {}

bool CDocTemplate::MatchesNatively(const std::string& path) const {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == m_strings.filterExt;
}

const CDocTemplate* CDocManager::MatchTemplate(const std::string& path) const {
    for (const CDocTemplate& t : m_templates)
        if (t.MatchesNatively(path)) return &t;
    return m_templates.empty() ? nullptr : &m_templates.front();
}

const CDocTemplate* CDocManager::TemplateFor(DocType type) const {
    for (const CDocTemplate& t : m_templates)
        if (t.Type() == type) return &t;
    return nullptr;
}

}  // namespace zent::ui
