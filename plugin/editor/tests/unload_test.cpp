/*
 * Loads the probe module, lets its query thread start a sleep child, then unloads the module and
 * checks that thread and child are both gone. The child must be seen running before dlclose, or
 * the test would not cover unloading during a wait. Children are counted through /proc.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Children of this process that are still running or unreaped, by /proc.
int children_named(const std::string& name) {
    int n = 0;
    const std::string parent = std::to_string(::getpid());
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            // Entries that are not processes, and processes that ended since readdir, have no
            // readable stat line.
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid ...
            const auto close = line.rfind(')');
            // The name may itself hold parentheses or spaces, so it runs from the first '(' to the
            // last ')': "7 (a) b) S 1" gives "a) b".
            const auto open = line.find('(');
            if (close == std::string::npos || open == std::string::npos) continue;
            const std::string comm = line.substr(open + 1, close - open - 1);
            std::string state, ppid;
            std::istringstream rest(line.substr(close + 1));
            rest >> state >> ppid;
            n += ppid == parent && comm == name;
        }
        closedir(d);
    }
    return n;
}

TEST(OsQueryUnloadTest, UnloadingJoinsTheQueryThreadAndLeavesNoChild) {
    void* module = dlopen(PLUGIN_EDITOR_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto start = reinterpret_cast<int (*)()>(dlsym(module, "kelvane_unload_probe_start"));
    ASSERT_NE(start, nullptr);
    // 1 means the source was replaced and no answer has arrived yet.
    ASSERT_EQ(start(), 1);
    // Wait until the query thread's child runs.
    for (int i = 0; i < 2000 && children_named("sleep") == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(children_named("sleep"), 1);

    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(dlclose(module), 0);
    const auto took = std::chrono::steady_clock::now() - before;
    // Far below the child's 30 seconds, so the join cannot have waited for sleep to end by itself.
    EXPECT_LT(took, 2500ms) << "the join is bounded";
    EXPECT_EQ(dlopen(PLUGIN_EDITOR_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module was really unloaded";

    // The process lives on, and its child is gone and reaped.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(children_named("sleep"), 0);
    int status = 0;
    // ECHILD means no child is left at all, not even an unreaped one; a return of 0 would mean one
    // still runs.
    EXPECT_TRUE(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
}

}  // namespace
