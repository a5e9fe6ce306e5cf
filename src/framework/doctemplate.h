// Document templates: one per document type, in the order they were added;
// a path picks its template by its document type.
#pragma once

#include <string>
#include <vector>

#include "docs/document.h"
#include "framework/resources.h"

namespace zent::ui {

class CDocTemplate {
public:
    CDocTemplate(int resourceId, DocType type);
    int ResourceId() const { return m_nResourceId; }  // names the menu, icon and template string
    DocType Type() const { return m_type; }
    const TemplateStrings& Strings() const { return m_strings; }

private:
    int m_nResourceId;
    DocType m_type;
    TemplateStrings m_strings;
};

class CDocManager {
public:
    void AddDocTemplate(int resourceId, DocType type) { m_templates.emplace_back(resourceId, type); }
    const std::vector<CDocTemplate>& Templates() const { return m_templates; }
    // The template of the type that opens the file (DocTypeForFile);
    // otherwise the first template, which takes any file.
    const CDocTemplate* MatchTemplate(const std::string& path) const;
    const CDocTemplate* TemplateFor(DocType type) const;

private:
    std::vector<CDocTemplate> m_templates;
};

}  // namespace zent::ui
