/*
 * Loads a preset into a RecallTarget: the file form reads the bytes and hands them to the byte
 * form, which checks, parses and then commits the state. Reading, checking and parsing get no
 * access to the target's parameters, so a failure there leaves them untouched.
 */
#include "plugin/state/preset_load.hpp"

#include "plugin/state/preset_file.hpp"
#include "plugin/state/preset_folders.hpp"

namespace quorl_state {

std::expected<PresetLoaded, StateLoadError> load_preset(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t expected_hash, RecallTarget& target) {
    if (auto checked = check_preset(bytes, expected_hash); !checked) {
        return std::unexpected(StateLoadError{StateLoadErrorKind::Frame, checked.error()});
    }
    auto preset = parse_preset(bytes);
    if (!preset)
        return std::unexpected(StateLoadError{StateLoadErrorKind::Frame, {StateFrameErrorKind::InvalidPreset}});
    // Presets report nothing on the error stream.
    auto generation = load_state_committed(preset->state, expected_hash, target, nullptr);
    if (!generation) return std::unexpected(generation.error());
    // Asked after the commit, because another restore may have committed in between. The load
    // still counts as a success then, and only the flag tells the caller that it was overtaken.
    return PresetLoaded{target.recall_owner()->is_current_generation(*generation)};
}

std::expected<PresetLoaded, StateLoadError> load_preset_file(const std::filesystem::path& file,
                                                             std::uint64_t expected_hash, RecallTarget& target) {
    auto bytes = read_preset_bytes(file);
    if (!bytes) return std::unexpected(StateLoadError{StateLoadErrorKind::Frame, {StateFrameErrorKind::InvalidPreset}});
    return load_preset(*bytes, expected_hash, target);
}

}  // namespace quorl_state
