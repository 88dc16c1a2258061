#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pitch/halvorn_tuner/pitch_reading.hpp"
#include "pitch/halvorn_tuner/prepared_halvorn_tuner.hpp"

namespace halvorn_tuner {

// The pitch tracker behind the note display: one PreparedHalvornTuner.
class BriskoFullPitchTracker {
public:
    // None for any rate other than 44100, 48000, 88200 and 96000 Hz.
    static std::optional<BriskoFullPitchTracker> prepare(std::uint32_t sample_rate_hz) noexcept;

    void observe_block(std::span<const float> samples) noexcept { tuner_.observe_block(samples); }
    PitchReading reading() const noexcept { return tuner_.reading(); }
    void reset() noexcept { tuner_.reset(); }
    void set_hop_lead(std::size_t decimated) noexcept { tuner_.set_hop_lead(decimated); }

    const PreparedHalvornTuner& tuner() const noexcept { return tuner_; }

private:
    explicit BriskoFullPitchTracker(const PreparedHalvornTuner& tuner) noexcept : tuner_(tuner) {}

    PreparedHalvornTuner tuner_;
};

}  // namespace halvorn_tuner
