#include "plugin/state/preset_load_clap.hpp"

#include <string_view>

#include "plugin/state/preset_discovery.hpp"
#include "plugin/state/preset_load.hpp"
#include "platform/utf8.hpp"

namespace quorl_state {
namespace {

template <typename T>
const T* host_extension(const talvo::clap_abi::ClapHost* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

}  // namespace

bool load_preset_from_location(const talvo::clap_abi::ClapHost* host, std::uint32_t location_kind,
                               const char* location, const char* load_key, std::uint64_t plugin_hash,
                               RecallTarget& target) noexcept {
    try {
        if (location_kind != k_preset_location_file || location == nullptr) return false;
        const std::string_view path(location);
        if (!platform::is_valid_utf8({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()})) return false;
        auto loaded = load_preset_file(std::filesystem::path(path), plugin_hash, target);
        if (!loaded) return false;
        if (loaded->still_current) {
            if (const auto* params = host_extension<talvo::clap_abi::ClapHostParams>(host, talvo::clap_abi::k_ext_params);
                params != nullptr && params->rescan != nullptr) {
                params->rescan(host, talvo::clap_abi::k_param_rescan_values);
            }
            const auto* preset_load = host_extension<ClapHostPresetLoad>(host, k_ext_preset_load);
            if (preset_load == nullptr) preset_load = host_extension<ClapHostPresetLoad>(host, k_ext_preset_load_compat);
            if (preset_load != nullptr && preset_load->loaded != nullptr) {
                preset_load->loaded(host, location_kind, location, load_key);
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quorl_state
