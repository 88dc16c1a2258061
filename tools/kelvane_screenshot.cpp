// kelvane_screenshot <library> <out.png> [--high-contrast] [--drop N] [--bypassed]
//
// Loads a built Kelvane library (Kelvane.clap or the VST3 bundle's
// Kelvane.so), checks that its types match this program's, and renders its
// editor offscreen at 960 × 600 for a fixed record: drop −5 (or −N, N from 0
// to 12), power on (or bypassed), the note E2 at +3 cents while processing
// runs. The view flags come from a
// settings file in a temporary folder, so the user's own settings and the
// desktop's do not change the picture. No X server is needed.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/number_argument.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "plugin/state/fnv1a.hpp"
#include "talvo/audio_block.hpp"
#include "talvo/hot_reload/talvo_hot_reload.h"

namespace {

namespace fs = std::filesystem;

int fail(const std::string& message) {
    std::fprintf(stderr, "kelvane_screenshot: %s\n", message.c_str());
    return 1;
}

// The canary's answer against this program's own layout.
std::string canary_mismatch(const TalvoAbiCanary& c) {
    if (c.canary_version != 2) return "canary version " + std::to_string(c.canary_version);
    if (c.pointer_size != sizeof(void*)) return "pointer size";
    if (c.record_size != sizeof(quorl::QuorlParams)) return "parameter record size";
    if (c.state_size != sizeof(quorl::QuorlDspState)) return "DSP state size";
    if (c.audio_block_size != sizeof(talvo::AudioBlock)) return "audio block size";
    if (c.process_setup_size != sizeof(talvo::ProcessSetup)) return "process setup size";
    if (c.compiler_hash != quorl_state::fnv1a64(__VERSION__)) return "compiler";
    return {};
}

// Removes the temporary settings folder however the program ends.
struct TempFolder {
    fs::path path;
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool high_contrast = false;
    bool power = true;
    int drop = 5;
    std::string library, out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--high-contrast") {
            high_contrast = true;
        } else if (arg == "--bypassed") {
            power = false;
        } else if (arg == "--drop") {
            const std::string_view value = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
            const auto semitones = platform::parse_whole_argument(arg, value, 0, 12);
            if (!semitones) return fail(to_string(semitones.error()));
            drop = static_cast<int>(*semitones);
        } else if (library.empty()) {
            library = arg;
        } else if (out.empty()) {
            out = arg;
        } else {
            return fail("unexpected argument " + std::string(arg));
        }
    }
    if (library.empty() || out.empty())
        return fail("usage: kelvane_screenshot <library> <out.png> [--high-contrast] [--drop N] [--bypassed]");

    // The view flags: a settings file of our own, found first.
    TempFolder settings;
    std::string pattern = (fs::temp_directory_path() / "kelvane_screenshot_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot create a temporary folder");
    settings.path = pattern;
    const fs::path folder = settings.path / "Vantrel Audio" / "The Quorl";
    std::error_code ec;
    fs::create_directories(folder, ec);
    {
        std::ofstream file(folder / "kelvane-view-v1.txt", std::ios::binary);
        file << "kelvane-view v1\nhigh_contrast=" << (high_contrast ? 1 : 0) << "\nreduced_motion=0\n";
        if (!file) return fail("cannot write the settings file");
    }
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", settings.path.c_str(), 1);

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail(std::string("cannot load ") + library + ": " + dlerror());
    auto canary = reinterpret_cast<decltype(&talvo_abi_canary_v2)>(dlsym(handle, "talvo_abi_canary_v2"));
    auto screenshot = reinterpret_cast<decltype(&__talvo_screenshot)>(dlsym(handle, "__talvo_screenshot"));
    if (canary == nullptr || screenshot == nullptr) return fail(library + " has no editor screenshot export");
    TalvoAbiCanary answer{};
    canary(&answer);
    if (const std::string mismatch = canary_mismatch(answer); !mismatch.empty())
        return fail(library + " was built differently (" + mismatch + "); rebuild both from one tree");

    // The record: the drop, the power, E2 (note 40) at +3 cents, one
    // processing call counted so the note display shows it.
    const auto params = quorl::QuorlParams::create();
    params->set_plain(quorl::k_drop_id, -double(drop));
    params->set_plain(quorl::k_power_id, power ? 1.0 : 0.0);
    params->live_note().publish((40u << 8) | (3u + 128u));
    params->live_note().count_block();

    if (!screenshot(reinterpret_cast<TalvoRecord*>(params.get()), out.c_str(), 1.0))
        return fail("the screenshot failed");
    // The library stays loaded: its runtime keeps buffers an unload would leak.
    std::printf("%s\n", out.c_str());
    return 0;
}
