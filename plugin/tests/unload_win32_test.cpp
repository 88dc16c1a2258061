// Windows: the plug-in's DLL as hosts load and release it. Whatever the host
// did with it, no thread of ours is left once it has made its last call and
// called FreeLibrary (DllMain runs nothing of ours under the loader lock, so
// nothing there could wait for a thread either), and the DLL is unloaded: it
// holds itself only between its first instance and the host's last call.
// Each case runs in a fresh process, where no earlier test has loaded or
// held the library.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "plugin/lib/identity.hpp"
#include "talvo/clap/host/clap_host.hpp"
#include "talvo/vst3/abi.hpp"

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

TEST(KelvaneUnload, PlayingThenReleasingUnloadsTheLibraryAndLeavesNoThread) {
    EXPECT_EXIT(
        {
            const bool ok =
                host_session_leaves_no_thread(true) && !platform::DynamicLibrary::is_loaded(KELVANE_CLAP_PATH);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether a loaded module holds `address` (without taking a reference).
HMODULE module_at(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

// Between its first instance and the host's last call the library holds
// itself: a host that lets go of its own reference too early does not pull
// the code from under the plug-in. The last deinit lets go of the hold.
TEST(KelvaneUnload, TheLibraryHoldsItselfFromTheFirstInstanceToTheLastDeinit) {
    EXPECT_EXIT(
        {
            bool ok = true;
            const void* entry = nullptr;
            {
                auto library = ClapLibrary::open(KELVANE_CLAP_PATH);
                ok = library && (*library)->plugin_factory() != nullptr;
                if (ok) {
                    entry = &(*library)->entry();
                    ok = HostedPlugin::create(**library).has_value();  // created and destroyed again
                    const HMODULE module = module_at(entry);
                    wchar_t path[MAX_PATH * 4] = {};
                    ok = ok && module != nullptr && GetModuleFileNameW(module, path, MAX_PATH * 4) > 0;
                    // The host's own reference, released early: the library stays.
                    ok = ok && FreeLibrary(module) && module_at(entry) == module;
                    // Taken again, for the ClapLibrary to release after its deinit.
                    ok = ok && LoadLibraryW(path) == module;
                }
            }  // deinit, FreeLibrary
            ok = ok && module_at(entry) == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The VST3 bundle's copy of the DLL the way a VST3 host uses it: InitDll,
// the factory, an instance through its life, ExitDll, FreeLibrary.
bool vst3_session_unloads_and_leaves_no_thread() {
    using namespace talvo::vst3;
    const std::string path = std::string(TALVO_VST3_BUNDLE_DIR) + "/Contents/" KELVANE_VST3_BINARY;
    const int before = thread_count();
    const void* code = nullptr;
    {
        auto library = platform::DynamicLibrary::open(path);
        if (!library) return false;
        auto init = reinterpret_cast<bool (*)()>(library->find("InitDll"));
        auto exit = reinterpret_cast<bool (*)()>(library->find("ExitDll"));
        auto get_factory = reinterpret_cast<GetFactoryProc>(library->find("GetPluginFactory"));
        if (init == nullptr || exit == nullptr || get_factory == nullptr || !init()) return false;
        code = reinterpret_cast<const void*>(get_factory);
        IPluginFactory* factory = get_factory();
        if (factory == nullptr) return false;
        const auto& w = quorl::k_vst3_class_id;
        const Uid cid = Uid::from_words(w[0], w[1], w[2], w[3]);
        void* obj = nullptr;
        if (factory->createInstance(cid.data(), iid_component.data(), &obj) != kResultOk || obj == nullptr)
            return false;
        auto* component = static_cast<IComponent*>(obj);
        const bool lived = component->initialize(nullptr) == kResultOk && component->terminate() == kResultOk;
        component->release();
        factory->release();
        if (!exit() || !lived) return false;
    }
    return before > 0 && thread_count() == before && module_at(code) == nullptr;
}

TEST(KelvaneUnload, AVst3HostUnloadsTheLibraryAndLeavesNoThread) {
    EXPECT_EXIT(std::exit(vst3_session_unloads_and_leaves_no_thread() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
