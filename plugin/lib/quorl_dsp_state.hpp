#pragma once

// The audio-side working state of one plug-in instance: a stereo transposer
// and a pitch tracker for each supported sample rate, so that a change of rate
// never allocates, plus the scratch buffers, the note hold, the last alias
// pair and the power and drop last handed to the active transposer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"
#include "plugin/kelvane_alias/alias.hpp"
#include "plugin/lib/params.hpp"

namespace quorl {

// The rates the plug-in runs at, in table order; an index into this table
// selects the engines of one rate.
inline constexpr std::array<std::uint32_t, 4> k_supported_rates = {44100, 48000, 88200, 96000};
inline constexpr std::size_t k_scratch_frames = 4096;

struct QuorlDspState {
    // Builds every engine for every rate with power and drop from the record
    // (drop clamped to -12..=0). Allocates; never on the audio thread.
    explicit QuorlDspState(const QuorlParams& params);
    // The state for a freshly built record: power off, drop 0.
    QuorlDspState();

    QuorlDspState(const QuorlDspState&) = delete;
    QuorlDspState& operator=(const QuorlDspState&) = delete;

    std::optional<std::size_t> active_rate;  // none: silence
    std::array<capo_live::PreparedTranspose, 4> transposers;
    std::array<halvorn_tuner::BriskoFullPitchTracker, 4> trackers;
    std::vector<float> scratch_left;
    std::vector<float> scratch_right;
    std::vector<float> scratch_mono;
    std::size_t note_hold = 0;  // samples the last note survives without a confident reading
    std::optional<kelvane_alias::KelvanePair> last_pair;
    bool applied_power = false;
    std::int8_t applied_drop = 0;
};

// The drop as the engines take it: clamped to -12..=0.
std::int8_t engine_drop(const QuorlParams& params) noexcept;

}  // namespace quorl
