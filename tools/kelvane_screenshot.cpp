// kelvane_screenshot <library> <out.png> [--high-contrast] [--drop N] [--bypassed]
//
// Loads a built Kelvane library (Kelvane.clap, or the VST3 bundle's
// Kelvane.so or Kelvane.vst3 DLL), checks that its types match this
// program's, and renders its editor offscreen at 960 × 600 for a fixed
// record: drop −5 (or −N, N from 0 to 12), power on (or bypassed), the note
// E2 at +3 cents while processing runs. The view flags come from a settings
// file in a temporary folder, so the user's own settings and the desktop's
// do not change the picture. On Linux no X server is needed (EGL on Mesa);
// on Windows the library renders through Direct3D 11.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "plugin/state/fnv1a.hpp"
#include "talvo/audio_block.hpp"
#include "talvo/hot_reload/talvo_hot_reload.h"
#include "tools/command_line/arguments.hpp"
#include "tools/command_line/tool_main.hpp"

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

// A fresh folder under the system's temporary folder, removed however the
// program ends.
struct TempFolder {
    fs::path path;
    bool create() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() /
                platform::path_from_utf8("kelvane_screenshot_" + std::to_string(random()) + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) {
                path = candidate;
                return true;
            }
        }
        return false;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

int run(std::vector<std::string> words) {
    bool high_contrast = false;
    bool power = true;
    int drop = 5;
    std::string library, out;
    quorl_tools::Arguments args("kelvane_screenshot", std::move(words));
    while (!args.done()) {
        const std::string_view arg = args.next();
        if (arg == "--high-contrast") {
            high_contrast = true;
        } else if (arg == "--bypassed") {
            power = false;
        } else if (arg == "--drop") {
            const auto semitones = args.whole(arg, 0, 12);
            if (!semitones) return 1;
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

    // The view flags: a settings file of our own, found first (the local
    // application data folder comes first on every platform).
    TempFolder settings;
    if (!settings.create()) return fail("cannot create a temporary folder");
    const fs::path folder = settings.path / u8"Vantrel Audio" / u8"The Quorl";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string text =
        std::string("kelvane-view v1\nhigh_contrast=") + (high_contrast ? "1" : "0") + "\nreduced_motion=0\n";
    if (auto written = platform::write_file_durably(
            platform::system_file_system(), platform::utf8_from_path(folder / u8"kelvane-view-v1.txt"),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written) {
        return fail(to_string(written.error()));
    }
    if (!platform::set_environment_variable("LOCALAPPDATA", platform::utf8_from_path(settings.path)))
        return fail("cannot point the settings at the temporary folder");

    auto loaded = platform::DynamicLibrary::open(library);
    if (!loaded) return fail("cannot load " + library + ": " + platform::to_string(loaded.error()));
    auto canary = reinterpret_cast<decltype(&talvo_abi_canary_v2)>(loaded->find("talvo_abi_canary_v2"));
    auto screenshot = reinterpret_cast<decltype(&__talvo_screenshot)>(loaded->find("__talvo_screenshot"));
    if (canary == nullptr || screenshot == nullptr) return fail(library + " has no editor screenshot export");
    // The library stays loaded: its runtime keeps buffers an unload would leak.
    platform::pin_library_containing(reinterpret_cast<const void*>(screenshot));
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
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("kelvane_screenshot", argc, argv, run); }
