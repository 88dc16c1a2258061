// Windows: the plug-in's DLL as hosts load and release it. Whatever the host
// did with it, no thread of ours is left once it has made its last call and
// called FreeLibrary (DllMain runs nothing of ours under the loader lock, so
// nothing there could wait for a thread either). Each case runs in a fresh
// process, where no earlier test has loaded or pinned the library.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "talvo/clap/host/clap_host.hpp"

namespace {

using talvo::clap_host::ClapLibrary;
using talvo::clap_host::HostedPlugin;

// The threads of this process right now.
int thread_count() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Loads, scans and (when `play`) plays the plug-in at every rate hosts use,
// then releases it; true when it ran and the thread count is as before.
bool host_session_leaves_no_thread(bool play) {
    const int before = thread_count();
    {
        auto library = ClapLibrary::open(KELVANE_CLAP_PATH);
        if (!library || (*library)->plugin_factory() == nullptr) return false;
        if (play) {
            auto plugin = HostedPlugin::create(**library);
            if (!plugin) return false;
            std::vector<float> left(512, 0.25f), right(512, -0.25f);
            float* channels[] = {left.data(), right.data()};
            for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
                if (!(*plugin)->activate(rate, 512)) return false;
                (*plugin)->process(channels, channels, 512);
                (*plugin)->deactivate();
            }
        }
    }  // the plug-in destroyed, deinit, FreeLibrary
    return before > 0 && thread_count() == before;
}

TEST(KelvaneUnload, AScanUnloadsTheLibraryAndLeavesNoThread) {
    EXPECT_EXIT(
        {
            const bool ok =
                host_session_leaves_no_thread(false) && !platform::DynamicLibrary::is_loaded(KELVANE_CLAP_PATH);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KelvaneUnload, PlayingThenReleasingLeavesNoThread) {
    EXPECT_EXIT(std::exit(host_session_leaves_no_thread(true) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
