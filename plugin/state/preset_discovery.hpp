#pragma once

// The CLAP preset-discovery factory over the preset folders: one provider
// that declares the ".talvopreset" file type and the factory and user
// locations, and lists the presets of this plug-in found there. Locations
// are UTF-8 text both ways: a root whose path is not UTF-8 is not declared,
// and a preset file or folder whose name is not (possible on POSIX) is left
// out and named to the host through the receiver's on_error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "talvo/clap/clap_abi.hpp"

namespace quorl_state {

// What the provider needs to know; fixed when the CLAP entry is initialised.
struct PresetDiscoveryConfig {
    std::string plugin_id;
    std::string product;
    std::string vendor;
    std::uint64_t plugin_hash = 0;
    std::optional<std::filesystem::path> factory_root;
    std::optional<std::filesystem::path> user_root;  // declared only when it exists as a folder
};

// Sets the configuration (main thread, before hosts ask for the factory).
void configure_preset_discovery(PresetDiscoveryConfig config);

// The configuration for a plug-in at `plugin_path` (as the CLAP entry's init
// receives it): its factory root beside it and the user root from the process
// environment.
void configure_preset_discovery_for(std::string_view plugin_path, std::string plugin_id, std::string product,
                                    std::string vendor, std::uint64_t plugin_hash);

// The factory hosts get for "clap.preset-discovery-factory/2" and "/draft-2".
const talvo::clap_abi::clap_preset_discovery_factory_t* preset_discovery_factory() noexcept;

}  // namespace quorl_state
