#include "framework/filedialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace zent::ui {

namespace {

FileDialogResponder& Responder() {
    static FileDialogResponder r;
    return r;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

QStringList QtFilters(const std::string& filter) {
    QStringList list;
    for (const FileFilter& f : ParseFilterString(filter)) list << QString::fromStdString(QtFilterLine(f));
    return list;
}

int FilterIndexOf(const QStringList& filters, const QString& chosen) {
    int i = int(filters.indexOf(chosen));
    return i < 0 ? 1 : i + 1;
}

}  // namespace

std::vector<FileFilter> ParseFilterString(const std::string& filter) {
    std::vector<FileFilter> out;
    std::vector<std::string> parts = Split(filter, '|');
    // Pairs end at the first empty description (the "||" terminator).
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;
        FileFilter f;
        f.description = parts[i];
        for (const std::string& p : Split(parts[i + 1], ';'))
            if (!p.empty()) f.patterns.push_back(p);
        out.push_back(std::move(f));
    }
    return out;
}

std::string QtFilterLine(const FileFilter& f) {
    // Qt reads the patterns from the last parentheses of the line, so the
    // description keeps its own "(*.mov;...)" and the patterns follow.
    std::string pats;
    for (const std::string& p : f.patterns) {
        if (!pats.empty()) pats += ' ';
        pats += p == "*.*" ? "*" : p;
    }
    return f.description + " (" + pats + ")";
}

FileDialogResponder SetFileDialogResponder(FileDialogResponder responder) {
    FileDialogResponder old = std::move(Responder());
    Responder() = std::move(responder);
    return old;
}

FileDialogResult GetOpenFilePath(QWidget* parent, const std::string& filter) {
    if (Responder()) return Responder()({false, {}, {}, filter});
    QStringList filters = QtFilters(filter);
    QFileDialog dlg(parent);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    // The descriptions are shown as written; Qt's pattern list stays hidden.
    dlg.setOption(QFileDialog::HideNameFilterDetails, true);
    dlg.setNameFilters(filters);
    if (!filters.isEmpty()) dlg.selectNameFilter(filters.front());
    FileDialogResult r;
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return r;
    r.ok = true;
    r.path = dlg.selectedFiles().front().toStdString();
    r.filterIndex = FilterIndexOf(filters, dlg.selectedNameFilter());
    return r;
}

FileDialogResult GetSaveFilePath(QWidget* parent, const std::string& initialName,
                                 const std::string& defaultExt, const std::string& filter) {
    if (Responder()) return Responder()({true, initialName, defaultExt, filter});
    QStringList filters = QtFilters(filter);
    QFileDialog dlg(parent);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // The caller asks its own questions about an existing file.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setOption(QFileDialog::HideNameFilterDetails, true);
    dlg.setNameFilters(filters);
    if (!filters.isEmpty()) dlg.selectNameFilter(filters.front());
    if (!defaultExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(defaultExt));
    if (!initialName.empty()) dlg.selectFile(QString::fromStdString(initialName));
    FileDialogResult r;
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return r;
    r.ok = true;
    r.path = dlg.selectedFiles().front().toStdString();
    r.filterIndex = FilterIndexOf(filters, dlg.selectedNameFilter());
    return r;
}

}  // namespace zent::ui
