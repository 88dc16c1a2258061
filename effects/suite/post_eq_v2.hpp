#pragma once

// The rack's post EQ: per channel a high pass, four peaking bands and a low
// pass, each a SmoothedBiquad, and the response a record gives at one
// frequency for display.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "effects/suite/dsp_v2.hpp"
#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite {

// Storage order of the six sections.
enum class EqSection : std::uint8_t { Band1 = 0, Band2 = 1, Band3 = 2, Band4 = 3, HighPass = 4, LowPass = 5 };
inline constexpr std::size_t k_eq_sections = 6;
// Processing order: high pass, bands 1 to 4, low pass.
inline constexpr std::array<EqSection, k_eq_sections> k_eq_processing_order = {
    EqSection::HighPass, EqSection::Band1, EqSection::Band2, EqSection::Band3, EqSection::Band4, EqSection::LowPass};

// One section's design: the frequency after the clamp, Q, and f32 coefficients.
struct EqSectionDesign {
    float frequency_hz;
    double q;
    BiquadCoefficients coefficients;
};

// The six designs in storage order. Frequencies mapped in f32 (powf),
// clamped to 10 ..= 0.45 rate; the designs in double; coefficients f32.
std::array<EqSectionDesign, k_eq_sections> design_post_eq(std::uint32_t rate,
                                                          const FullEffectsParameters& params) noexcept;

// 10 log10 of the section's numerator over denominator power at w = 2 pi f / rate,
// both in f64 and floored at 1e-20, rounded to f32.
float section_response_db(const BiquadCoefficients& c, std::uint32_t rate, double frequency_hz) noexcept;

// The summed response of the six sections (f32, processing order); no value for
// an unsupported rate or a frequency that is not finite, not positive, or at or
// above rate / 2. post_eq_enabled is not consulted.
std::optional<float> post_eq_response_db(const FullEffectsParameters& params, std::uint32_t rate,
                                         float frequency_hz) noexcept;

// One channel of the post EQ.
class EqLane {
public:
    // Sections at rest at their designs, zero state.
    EqLane(std::uint32_t rate, const FullEffectsParameters& params) noexcept;

    // Redesigns and retargets; unchanged sections keep their ramps and state.
    void set_parameters(std::uint32_t rate, const FullEffectsParameters& params, std::uint32_t ramp_frames) noexcept;

    float process(float x) noexcept {
        for (EqSection s : k_eq_processing_order) x = sections_[static_cast<std::size_t>(s)].process(x);
        return x;
    }

    // Snaps every ramp to its target and zeroes every state.
    void reset() noexcept;

    // Whether every section's coefficients are at rest.
    bool steady() const noexcept;
    // process() of each sample of both lanes, in place, for lanes that are
    // steady(): the same output, with the sections of both lanes side by side
    // (each a frame behind the one before it) so that their recursions
    // overlap.
    static void process_steady_pair(EqLane& left, EqLane& right, float* left_samples, float* right_samples,
                                    std::size_t frames) noexcept;
    // The body of process_steady_pair, which runs it as compiled for the widest
    // instruction set (platform::run_cloned).
    static void process_steady_pair_loop(EqLane& left, EqLane& right, float* left_samples, float* right_samples,
                                         std::size_t frames) noexcept;

    const SmoothedBiquad& section(EqSection s) const noexcept { return sections_[static_cast<std::size_t>(s)]; }

private:
    std::array<SmoothedBiquad, k_eq_sections> sections_;
};

}  // namespace orvel_full_effects_suite
