// Loading preset files into the parameter record.

#include <gtest/gtest.h>

#include "plugin/lib/identity.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/reconcile_kelvane.hpp"
#include "plugin/state/preset_file.hpp"
#include "plugin/state/preset_load.hpp"
#include "plugin/state/preset_load_clap.hpp"

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl {
namespace {

using kelvane_alias::KelvanePair;
using quorl_state::ParamValue;
using quorl_state::StateFrameErrorKind;
using quorl_state::StateLoadError;
using quorl_state::StateLoadErrorKind;
using quorl_state::testing::Bytes;

// Builds a preset in memory in two layers: a state frame holding the hash and values, then the
// preset wrapper with its metadata around it. Passing another hash, such as k_plugin_id_hash + 1,
// gives a well-formed preset that belongs to a different plug-in.
std::vector<std::uint8_t> preset_with(const std::vector<ParamValue>& values, std::uint64_t hash = k_plugin_id_hash) {
    auto frame = quorl_state::write_state_frame(hash, values, {}, {});
    return *quorl_state::write_preset(quorl_state::PresetMetadata{.uuid = "p1", .name = "Preset"}, *frame);
}

TEST(PresetLoad, AppliesThroughTheRecallPath) {
    QuorlParams params;
    // The values 17 = -6 and 103 = -10 differ, and both must come back as written: loading stores
    // them and leaves reconciling them to a later step.
    auto loaded = quorl_state::load_preset(preset_with({{16, 1}, {17, -6}, {103, -10}}), k_plugin_id_hash, params);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->still_current);
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 1}, {17, -6}, {103, -10}}));
    // The recall count goes from 0 to 1, so one load commits exactly one recall; the refused loads
    // below leave it at 0.
    EXPECT_EQ(params.recall_owner()->observe(), 1u);
}

// The preset carries 17 but not 103. After the load 103 still holds -9; only the next reconcile
// compares the pair with the last one, sees that 17 moved from -6 to -2, and brings both to -2.
TEST(PresetLoad, LegacyOnlyPresetMovesTheDropAtTheNextReconcile) {
    QuorlParams params;
    params.set_plain(103, -9);
    params.set_plain(17, -6);
    // With no earlier pair to compare against, this call sets the baseline. The later reconcile
    // needs it to tell which of the two values has moved.
    const KelvanePair last = reconcile_kelvane(params, std::nullopt);
    ASSERT_TRUE(quorl_state::load_preset(preset_with({{17, -2}}), k_plugin_id_hash, params));
    EXPECT_EQ(params.drop(), -9);
    EXPECT_EQ(reconcile_kelvane(params, last), (KelvanePair{-2, -2}));
}

// Each case breaks a different layer: the owner's hash, the end of the file, the preset wrapper,
// or the state inside a valid wrapper. The error must name that layer, and neither the values nor
// the recall count may move.
TEST(PresetLoad, RefusedPresetsChangeNothing) {
    // The preset is complete and valid up to this one extra byte, so the refusal can come only
    // from what follows it.
    auto trailing = preset_with({{103, -3}});
    trailing.push_back(0);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StateLoadError error;
    } cases[] = {
        {"another plug-in's state", preset_with({{103, -3}}, k_plugin_id_hash + 1), {StateLoadErrorKind::OtherPlugin}},
        {"trailing byte", trailing, {StateLoadErrorKind::Frame, {StateFrameErrorKind::TrailingBytes}}},
        {"a bare state frame",
         *quorl_state::write_state_frame(k_plugin_id_hash, std::vector<ParamValue>{{103, -3}}, {}, {}),
         {StateLoadErrorKind::Frame, {StateFrameErrorKind::InvalidPreset}}},
        {"state that is no frame",
         *quorl_state::write_preset({}, std::vector<std::uint8_t>{1, 2, 3, 4}),
         {StateLoadErrorKind::NotAFrame}},
    };
    for (const auto& c : cases) {
        QuorlParams params;
        // The starting value differs from the -3 in the presets, so a value applied before the
        // refusal would show up.
        params.set_plain(103, -7);
        const auto before = params.collect_values();
        EXPECT_EQ(quorl_state::load_preset(c.bytes, k_plugin_id_hash, params), std::unexpected(c.error)) << c.name;
        EXPECT_EQ(params.collect_values(), before) << c.name;
        EXPECT_EQ(params.recall_owner()->observe(), 0u) << c.name;
    }
    QuorlParams params;
    // A file that cannot be opened gives the same error as one that is not a preset; callers
    // cannot tell the two apart from the error.
    EXPECT_EQ(quorl_state::load_preset_file("/nonexistent/x.talvopreset", k_plugin_id_hash, params),
              std::unexpected(StateLoadError{StateLoadErrorKind::Frame, {StateFrameErrorKind::InvalidPreset}}));
}

// A host that offers params rescan and preset-load, counting the calls.
struct HostLog {
    std::vector<std::uint32_t> rescans;
    std::vector<std::string> loaded;  // location|load key
};
// The host callbacks are plain function pointers and cannot capture a log, so they reach it
// through this pointer. It must be set before a load can call the host, and cleared before the log
// goes out of scope.
HostLog* g_host_log = nullptr;

// Both extension tables are static because get_extension hands out pointers to them that must
// outlive this function; it also lets the captureless lambdas name them.
talvo::clap_abi::clap_host_t make_host() {
    static const talvo::clap_abi::clap_host_params_t params{
        [](const talvo::clap_abi::clap_host_t*, std::uint32_t flags) { g_host_log->rescans.push_back(flags); }, nullptr,
        nullptr};
    // The first entry, which would receive errors, is null here, so the failing loads in the next
    // test have to manage without it.
    static const talvo::clap_abi::clap_host_preset_load_t preset_load{
        nullptr, [](const talvo::clap_abi::clap_host_t*, std::uint32_t, const char* location, const char* key) {
            g_host_log->loaded.push_back(std::string(location) + "|" + key);
        }};
    talvo::clap_abi::clap_host_t host{};
    host.get_extension = [](const talvo::clap_abi::clap_host_t*, const char* id) -> const void* {
        if (std::string_view(id) == "clap.params") return &params;
        if (std::string_view(id) == "clap.preset-load/2") return &preset_load;
        return nullptr;
    };
    return host;
}

TEST(PresetLoad, FromLocationTellsTheHostOnlyOnSuccess) {
    // The process id in the folder name keeps test processes running at the same time from
    // overwriting or deleting each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("quorl-preset-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a load opens the file.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (folder / name).string();
    };
    const std::string good = write("good.talvopreset", preset_with({{16, 1}, {17, -4}, {103, -4}}));
    const std::string foreign = write("foreign.talvopreset", preset_with({{103, -9}}, k_plugin_id_hash + 1));

    HostLog log;
    g_host_log = &log;
    const auto host = make_host();
    QuorlParams params;
    EXPECT_TRUE(quorl_state::load_preset_from_location(&host, 0, good.c_str(), "p1", k_plugin_id_hash, params));
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 1}, {17, -4}, {103, -4}}));
    // One rescan with flag 1, which in CLAP tells the host that parameter values have changed.
    EXPECT_EQ(log.rescans, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(log.loaded, (std::vector<std::string>{good + "|p1"}));

    // The four loads below fail in turn on the plug-in hash, the location kind, the path's
    // encoding and a null path. The log is not cleared, so sizes still at 1 show that none of them
    // reached the host.
    const auto before = params.collect_values();
    EXPECT_FALSE(quorl_state::load_preset_from_location(&host, 0, foreign.c_str(), "p2", k_plugin_id_hash, params));
    EXPECT_FALSE(quorl_state::load_preset_from_location(&host, 1, good.c_str(), "p1", k_plugin_id_hash, params));
    // C0 80 is an overlong encoding of the zero character, which UTF-8 forbids.
    EXPECT_FALSE(quorl_state::load_preset_from_location(&host, 0, "\xC0\x80", "p1", k_plugin_id_hash, params));
    EXPECT_FALSE(quorl_state::load_preset_from_location(&host, 0, nullptr, "p1", k_plugin_id_hash, params));
    EXPECT_EQ(params.collect_values(), before);
    EXPECT_EQ(log.rescans.size(), 1u);
    EXPECT_EQ(log.loaded.size(), 1u);
    // A host without the extensions still gets its preset loaded.
    const talvo::clap_abi::clap_host_t bare{};
    // This host is zero-initialised, so even get_extension is null and has to be checked before it
    // is called.
    EXPECT_TRUE(quorl_state::load_preset_from_location(&bare, 0, good.c_str(), "p1", k_plugin_id_hash, params));
    g_host_log = nullptr;
    std::filesystem::remove_all(folder);
}

// A host that records what its preset-load extension is told, offered under
// the current id or only the compatibility id.
struct ErrorLog {
    std::vector<std::string> errors;  // kind|location|load key|os error|message
    std::vector<std::string> loaded;
};
ErrorLog* g_error_log = nullptr;

// The two lambdas differ only in the id they answer to. The choice is made out here because a
// function pointer cannot capture compat_only.
talvo::clap_abi::clap_host_t recording_host(bool compat_only) {
    static const talvo::clap_abi::clap_host_preset_load_t preset_load{
        [](const talvo::clap_abi::clap_host_t*, std::uint32_t kind, const char* location, const char* key,
           std::int32_t os_error, const char* message) {
            // A std::string cannot be built from a null pointer, so a null location or message is
            // recorded as "(null)" and can be compared like the rest.
            g_error_log->errors.push_back(std::to_string(kind) + "|" + (location ? location : "(null)") + "|" + key +
                                          "|" + std::to_string(os_error) + "|" + (message ? message : "(null)"));
        },
        [](const talvo::clap_abi::clap_host_t*, std::uint32_t, const char* location, const char*) {
            g_error_log->loaded.push_back(location);
        }};
    talvo::clap_abi::clap_host_t host{};
    if (compat_only) {
        host.get_extension = [](const talvo::clap_abi::clap_host_t*, const char* id) -> const void* {
            return std::string_view(id) == "clap.preset-load.draft/2" ? &preset_load : nullptr;
        };
    } else {
        host.get_extension = [](const talvo::clap_abi::clap_host_t*, const char* id) -> const void* {
            return std::string_view(id) == "clap.preset-load/2" ? &preset_load : nullptr;
        };
    }
    return host;
}

TEST(PresetLoad, FailedLoadsTellTheHostWhyInPlainWords) {
    const auto folder = std::filesystem::temp_directory_path() / ("quorl-preset-error-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (folder / name).string();
    };
    auto trailing = preset_with({{103, -3}});
    trailing.push_back(0);
    const std::string good = write("good.talvopreset", preset_with({{16, 1}, {103, -4}}));
    const std::string foreign = write("foreign.talvopreset", preset_with({{103, -9}}, k_plugin_id_hash + 1));
    const std::string damaged = write("damaged.talvopreset", trailing);
    // Only the path is made; nothing is written there.
    const std::string missing = (folder / "missing.talvopreset").string();

    // The locations point into the strings above, which must outlive this table. The wrong-kind
    // case names the good file, so only the kind can cause its refusal.
    const struct {
        const char* what;
        std::uint32_t kind;
        const char* location;
        std::string expected;  // kind|location|load key|os error|message
    } cases[] = {
        {"another plug-in's preset", 0, foreign.c_str(),
         "0|" + foreign + "|k|0|the preset was saved by another plug-in"},
        {"damaged preset", 0, damaged.c_str(),
         "0|" + damaged + "|k|0|the preset's settings are damaged (TrailingBytes)"},
        {"missing file", 0, missing.c_str(), "0|" + missing + "|k|0|the file cannot be read or is not a preset file"},
        {"not a file location", 1, good.c_str(),
         "1|" + good + "|k|0|only preset files can be loaded, not location kind 1"},
        {"no path", 0, nullptr, "0|(null)|k|0|no preset file was named"},
        {"path not UTF-8", 0, "\xC0\x80", "0|\xC0\x80|k|0|the preset file's path is not valid UTF-8"},
    };
    // The second round offers the extension only under the compatibility id, and the same reports
    // must arrive.
    for (const bool compat_only : {false, true}) {
        ErrorLog log;
        g_error_log = &log;
        const auto host = recording_host(compat_only);
        QuorlParams params;
        params.set_plain(103, -7);
        const auto before = params.collect_values();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (compat_only ? " (compatibility id)" : ""));
            log.errors.clear();
            EXPECT_FALSE(
                quorl_state::load_preset_from_location(&host, c.kind, c.location, "k", k_plugin_id_hash, params));
            // Comparing with a one-element list also rules out a second report for the same
            // failure.
            EXPECT_EQ(log.errors, std::vector<std::string>{c.expected});
            EXPECT_EQ(params.collect_values(), before);
        }
        // A successful load reports no error.
        log.errors.clear();
        // This comes after the failures because it changes the parameters that they are compared
        // against.
        EXPECT_TRUE(quorl_state::load_preset_from_location(&host, 0, good.c_str(), "k", k_plugin_id_hash, params));
        EXPECT_TRUE(log.errors.empty());
        // The loaded list is not cleared between cases, so a single entry shows that no failed
        // load was announced as a success.
        EXPECT_EQ(log.loaded, std::vector<std::string>{good});
        g_error_log = nullptr;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorl
