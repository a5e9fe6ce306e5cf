#include "framework/filedialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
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

// The 1-based position of the filter the user chose. With the patterns
// hidden, Qt hands back the shown text, not the line it was given, so the
// position is taken from the dialog's list of types; a native dialog, which
// has none, is matched on either form of the text.
int ChosenFilterIndex(const QFileDialog& dlg, const std::vector<FileFilter>& parsed) {
    if (const auto* types = dlg.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        const int i = types->currentIndex();
        if (i >= 0 && size_t(i) < parsed.size()) return i + 1;
    }
    const QString chosen = dlg.selectedNameFilter();
    for (size_t i = 0; i < parsed.size(); ++i) {
        if (chosen == QString::fromStdString(QtFilterLine(parsed[i])) ||
            chosen == QString::fromStdString(parsed[i].description))
            return int(i) + 1;
    }
    return 1;
}

// "bmp" for a filter of "*.bmp"; nothing for "*" or "*.*".
QString FilterSuffix(const FileFilter& f) {
    if (f.patterns.empty()) return {};
    const std::string& p = f.patterns.front();
    if (p.size() < 3 || p.compare(0, 2, "*.") != 0 || p == "*.*") return {};
    return QString::fromStdString(p.substr(2));
}

// The file list's sizes and dates in the program's locale (Japanese), not
// the system's: Qt's file model writes them with the locale LANG names
// ("1,76 KiB", "20.12.26 23:19" under de_DE).
class CLocalFileListProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        constexpr int kSizeColumn = 1, kDateColumn = 3;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files) {
            const QModelIndex at = mapToSource(index);
            // A folder's size stays as the model shows it (blank).
            if (index.column() == kSizeColumn && !files->isDir(at)) return QLocale().formattedDataSize(files->size(at));
            if (index.column() == kDateColumn) return QLocale().toString(files->lastModified(at), QLocale::ShortFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Both file dialogs show sizes and dates in Japanese (Qt's own widget
// dialog; a desktop's native one keeps the desktop's ways).
void PrepareDialog(QFileDialog& dlg) { dlg.setProxyModel(new CLocalFileListProxy(&dlg)); }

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

FileDialogResult GetOpenFilePath(QWidget* parent, const std::string& filter, const std::string& initialDir) {
    if (Responder()) return Responder()({false, {}, {}, filter, initialDir});
    QStringList filters = QtFilters(filter);
    QFileDialog dlg(parent);
    PrepareDialog(dlg);
    if (!initialDir.empty()) dlg.setDirectory(QString::fromStdString(initialDir));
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
    r.filterIndex = ChosenFilterIndex(dlg, ParseFilterString(filter));
    return r;
}

FileDialogResult GetSaveFilePath(QWidget* parent, const std::string& initialName,
                                 const std::string& defaultExt, const std::string& filter,
                                 const std::string& initialDir) {
    if (Responder()) return Responder()({true, initialName, defaultExt, filter, initialDir});
    const std::vector<FileFilter> parsed = ParseFilterString(filter);
    QStringList filters = QtFilters(filter);
    QFileDialog dlg(parent);
    PrepareDialog(dlg);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // The caller asks its own questions about an existing file.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setOption(QFileDialog::HideNameFilterDetails, true);
    dlg.setNameFilters(filters);
    if (!filters.isEmpty()) dlg.selectNameFilter(filters.front());
    if (!defaultExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(defaultExt));
    // A name typed without extension takes the extension of the type chosen.
    QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg, &parsed] {
        if (!parsed.empty()) dlg.setDefaultSuffix(FilterSuffix(parsed[size_t(ChosenFilterIndex(dlg, parsed)) - 1]));
    });
    if (!initialDir.empty()) dlg.setDirectory(QString::fromStdString(initialDir));
    if (!initialName.empty()) dlg.selectFile(QString::fromStdString(initialName));
    FileDialogResult r;
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return r;
    r.ok = true;
    r.path = dlg.selectedFiles().front().toStdString();
    r.filterIndex = ChosenFilterIndex(dlg, parsed);
    return r;
}

}  // namespace zent::ui
