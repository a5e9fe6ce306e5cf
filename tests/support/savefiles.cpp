/*
 * Lists a folder's entries whose names contain either marker text, without entering subfolders.
 */
#include "support/savefiles.h"

#include <dirent.h>

#include <algorithm>

namespace zent::test {

std::vector<std::string> SaveLeftovers(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as one without leftovers.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.find(".zent-unfinished-") != std::string::npos || name.find(".zent-lock") != std::string::npos)
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zent::test
