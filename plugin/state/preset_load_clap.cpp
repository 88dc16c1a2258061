#include "plugin/state/preset_load_clap.hpp"

#include <string_view>

#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/state/preset_discovery.hpp"
#include "plugin/state/preset_load.hpp"

namespace quorl_state {

using namespace talvo::clap_abi;
namespace {

template <typename T>
const T* host_extension(const talvo::clap_abi::clap_host_t* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

}  // namespace

bool load_preset_from_location(const talvo::clap_abi::clap_host_t* host, std::uint32_t location_kind,
                               const char* location, const char* load_key, std::uint64_t plugin_hash,
                               RecallTarget& target) noexcept {
    try {
        if (location_kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr) return false;
        const std::string_view path(location);
        if (!platform::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})) return false;
        auto loaded = load_preset_file(platform::path_from_utf8(path), plugin_hash, target);
        if (!loaded) return false;
        if (loaded->still_current) {
            if (const auto* params =
                    host_extension<talvo::clap_abi::clap_host_params_t>(host, talvo::clap_abi::CLAP_EXT_PARAMS);
                params != nullptr && params->rescan != nullptr) {
                params->rescan(host, talvo::clap_abi::CLAP_PARAM_RESCAN_VALUES);
            }
            const auto* preset_load = host_extension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD);
            if (preset_load == nullptr)
                preset_load = host_extension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD_COMPAT);
            if (preset_load != nullptr && preset_load->loaded != nullptr) {
                preset_load->loaded(host, location_kind, location, load_key);
            }
        }
        return true;
    } catch (...) { return false; }
}

}  // namespace quorl_state
