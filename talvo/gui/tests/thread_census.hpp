#pragma once

// Counts this process's threads by name prefix (from /proc), so tests can
// tell that a render thread and the driver threads it started are gone
// without counting the runtime's own helpers.

#include <dirent.h>

#include <fstream>
#include <string>
#include <string_view>

namespace talvo::gui::testing {

inline int threads_named(std::string_view prefix) {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name.starts_with(prefix);
        }
        closedir(d);
    }
    return n;
}

}  // namespace talvo::gui::testing
