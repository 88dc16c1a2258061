#pragma once

// The CLAP preset-load extension ("clap.preset-load/2", compatibility id
// "clap.preset-load.draft/2") over the preset load: the plug-in object offers
// a clap_plugin_preset_load_t whose from_location calls load_preset_from_location.

#include <cstdint>

#include "plugin/state/state_load.hpp"
#include "talvo/clap/clap_abi.hpp"

namespace quorl_state {

// Loads the preset file at `location` (file kind, UTF-8 path) into `target`
// through the recall path. When the recall is still the current one it asks
// the host to rescan parameter values and tells its preset-load extension
// (either id) that the preset was loaded. False for any failure, with no
// parameter changed and the reason in plain words handed to that
// extension's on_error. Never throws.
bool load_preset_from_location(const talvo::clap_abi::clap_host_t* host, std::uint32_t location_kind,
                               const char* location, const char* load_key, std::uint64_t plugin_hash,
                               RecallTarget& target) noexcept;

}  // namespace quorl_state
