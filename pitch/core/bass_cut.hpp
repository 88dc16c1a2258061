#pragma once

#include <array>
#include <span>

#include "pitch/core/audio_spec.hpp"

namespace orvel_core {

// A second-order Butterworth high pass at 80 Hz (bilinear transform with
// prewarping), Direct Form I on f32 states. A non-finite input sample reads
// as 0 and states below 1e-20 flush to 0, so one NaN cannot silence it.
class PreparedBassCut {
public:
    struct Coefficients {
        float b0, b1, b2, a1, a2;
    };

    static PreparedBassCut prepare(const AudioSpec& spec) noexcept;

    void process_block(std::span<float> samples) noexcept;
    // Clears the four states.
    void reset() noexcept { state_ = {}; }

    const AudioSpec& spec() const noexcept { return spec_; }
    const Coefficients& coefficients() const noexcept { return coefficients_; }

private:
    PreparedBassCut(const AudioSpec& spec, const Coefficients& c) noexcept : spec_(spec), coefficients_(c) {}

    AudioSpec spec_;
    Coefficients coefficients_;
    std::array<float, 4> state_{};  // x[n-1], x[n-2], y[n-1], y[n-2]
};

}  // namespace orvel_core
