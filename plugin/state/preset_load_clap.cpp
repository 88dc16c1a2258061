/*
 * Loads a preset file at a CLAP host's request and tells the host how it went. The request is
 * validated, the path goes to load_preset_file, and a refusal is turned into a sentence for the
 * host's on_error callback. After a successful load that is still current, the host is asked to
 * re-read the parameter values and then told that the preset was loaded. Host extensions and their
 * callbacks are optional, so each is tested before use.
 */
#include "plugin/state/preset_load_clap.hpp"

#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/state/preset_discovery.hpp"
#include "plugin/state/preset_load.hpp"

namespace quorl_state {

using namespace talvo::clap_abi;
namespace {

// The cast is unchecked, so T must be the struct that belongs to `id`.
template <typename T>
const T* host_extension(const talvo::clap_abi::clap_host_t* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

// The host's preset-load extension under either id.
const clap_host_preset_load_t* host_preset_load(const talvo::clap_abi::clap_host_t* host) {
    const auto* preset_load = host_extension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD);
    if (preset_load == nullptr)
        preset_load = host_extension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD_COMPAT);
    return preset_load;
}

// Why a preset file was refused, in words a host can show its user.
std::string plain_reason(const StateLoadError& error) {
    switch (error.kind) {
        case StateLoadErrorKind::NotAFrame: return "the preset holds no settings of this plug-in";
        case StateLoadErrorKind::OtherPlugin: return "the preset was saved by another plug-in";
        case StateLoadErrorKind::Refused: return "the preset's settings were refused: " + error.message;
        // Frame errors carry their detail in error.frame, which is examined after the switch.
        case StateLoadErrorKind::Frame: break;
    }
    // load_preset_file reports an unreadable file and a malformed one with the same kind, so the
    // sentence has to cover both.
    if (error.frame.kind == StateFrameErrorKind::InvalidPreset)
        return "the file cannot be read or is not a preset file";
    if (error.frame.kind == StateFrameErrorKind::UnknownVersion) {
        return "the preset was saved by a newer version of the plug-in (" + to_string(error.frame) + ")";
    }
    return "the preset's settings are damaged (" + to_string(error.frame) + ")";
}

// Tells the host why the load failed, where it listens; never throws.
void report_failure(const talvo::clap_abi::clap_host_t* host, std::uint32_t location_kind, const char* location,
                    const char* load_key, const char* reason) noexcept {
    try {
        const auto* preset_load = host_preset_load(host);
        if (preset_load != nullptr && preset_load->on_error != nullptr) {
            // The 0 fills CLAP's os_error argument, as no system error code reaches this point.
            // `reason` is only lent to the host for the duration of the call.
            preset_load->on_error(host, location_kind, location, load_key, 0, reason);
        }
    } catch (...) {}
}

}  // namespace

bool load_preset_from_location(const talvo::clap_abi::clap_host_t* host, std::uint32_t location_kind,
                               const char* location, const char* load_key, std::uint64_t plugin_hash,
                               RecallTarget& target) noexcept {
    // The function is noexcept and is called on behalf of a host, so an exception that left it
    // would end the process.
    try {
        const auto fail = [&](const std::string& reason) {
            report_failure(host, location_kind, location, load_key, reason.c_str());
            return false;
        };
        if (location_kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
            return fail("only preset files can be loaded, not location kind " + std::to_string(location_kind));
        }
        // Must come before the string_view below, whose construction from a null pointer is
        // undefined.
        if (location == nullptr) return fail("no preset file was named");
        const std::string_view path(location);
        if (!platform::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})) {
            return fail("the preset file's path is not valid UTF-8");
        }
        auto loaded = load_preset_file(platform::path_from_utf8(path), plugin_hash, target);
        if (!loaded) return fail(plain_reason(loaded.error()));
        // If a newer restore has overtaken this one, both notices are skipped so that the host
        // does not show this preset as the current one. The function still returns true, since the
        // load itself succeeded.
        if (loaded->still_current) {
            if (const auto* params =
                    host_extension<talvo::clap_abi::clap_host_params_t>(host, talvo::clap_abi::CLAP_EXT_PARAMS);
                params != nullptr && params->rescan != nullptr) {
                params->rescan(host, talvo::clap_abi::CLAP_PARAM_RESCAN_VALUES);
            }
            const auto* preset_load = host_preset_load(host);
            if (preset_load != nullptr && preset_load->loaded != nullptr) {
                // The load key is handed back unchanged and plays no part in choosing what is
                // loaded.
                preset_load->loaded(host, location_kind, location, load_key);
            }
        }
        return true;
    } catch (...) {
        // A literal rather than a std::string, so that reporting does not itself need memory after
        // an allocation has failed.
        report_failure(host, location_kind, location, load_key, "not enough memory to load the preset");
        return false;
    }
}

}  // namespace quorl_state
