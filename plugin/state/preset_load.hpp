#pragma once

// Loading a preset file into a parameter record: the preset check and parse,
// then the host-state load of its frame (recall limits, validation, commit,
// values). A refused preset changes no parameter.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "plugin/state/state_load.hpp"

namespace quorl_state {

struct PresetLoaded {
    // False when a newer restore committed after this one: the values were
    // applied but the host need not be told about this preset.
    bool still_current;
};

std::expected<PresetLoaded, StateLoadError> load_preset(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t expected_hash, RecallTarget& target);

// Reads at most the preset size limit; an unreadable or oversized file is
// Frame(InvalidPreset).
std::expected<PresetLoaded, StateLoadError> load_preset_file(const std::filesystem::path& file,
                                                             std::uint64_t expected_hash, RecallTarget& target);

}  // namespace quorl_state
