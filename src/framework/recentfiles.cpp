/*
 * Holds the list in memory and touches the settings only in ReadList and WriteList, so a change
 * made by Add or Remove lasts beyond the run only if WriteList follows it.
 */
#include "framework/recentfiles.h"

#include <QSettings>
#include <algorithm>

namespace zent::ui {

namespace {
const char* const kGroup = "Recent File List";
QString Key(int i) { return QStringLiteral("File%1").arg(i + 1); }
}  // namespace

void CRecentFileList::Add(const std::string& path) {
    if (path.empty()) return;
    // Removing before inserting keeps each path single; the comparison is exact, so case matters.
    // With size 4, adding C to A B C D gives C A B D, and adding E then drops D.
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), path), m_entries.end());
    m_entries.insert(m_entries.begin(), path);
    if (int(m_entries.size()) > m_nSize) m_entries.resize(size_t(m_nSize));
}

void CRecentFileList::Remove(int index) {
    if (index >= 0 && index < int(m_entries.size())) m_entries.erase(m_entries.begin() + index);
}

void CRecentFileList::ReadList() {
    QSettings s(QStringLiteral("Quorvane"), QStringLiteral("Zent"));
    s.beginGroup(QString::fromLatin1(kGroup));
    m_entries.clear();
    for (int i = 0; i < m_nSize; ++i) {
        QString v = s.value(Key(i)).toString();
        // Empty or absent keys are skipped, so the entries after a gap close up.
        if (!v.isEmpty()) m_entries.push_back(v.toStdString());
    }
}

void CRecentFileList::WriteList() const {
    QSettings s(QStringLiteral("Quorvane"), QStringLiteral("Zent"));
    s.beginGroup(QString::fromLatin1(kGroup));
    // Visits every slot, so keys left by a longer list are removed.
    for (int i = 0; i < m_nSize; ++i) {
        if (i < int(m_entries.size()))
            s.setValue(Key(i), QString::fromStdString(m_entries[size_t(i)]));
        else
            s.remove(Key(i));
    }
    s.endGroup();
    s.sync();
}

}  // namespace zent::ui
