// The recent-file list: most recent first, at most a fixed number of paths,
// kept in QSettings("Quorvane", "Zent"), group "Recent File List", keys File1...
#pragma once

#include <string>
#include <vector>

namespace zent::ui {

class CRecentFileList {
public:
    explicit CRecentFileList(int size = 4) : m_nSize(size) {}
    // Puts path first; an entry for the same path moves up instead of doubling.
    void Add(const std::string& path);
    void Remove(int index);
    const std::vector<std::string>& Entries() const { return m_entries; }
    int Size() const { return m_nSize; }
    void ReadList();
    void WriteList() const;

private:
    int m_nSize;
    std::vector<std::string> m_entries;
};

}  // namespace zent::ui
