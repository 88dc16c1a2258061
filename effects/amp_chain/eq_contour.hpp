#pragma once

// The tone stack of one mono amp path: four tone bands of +-9 dB (a low shelf
// at 120 Hz, peaks at 500 Hz and 1600 Hz, a high shelf at 4000 Hz) and a
// three-section contour that lifts 500 Hz, scoops 900 Hz and lifts 1600 Hz.
// Sections at 0 dB are skipped once their glide has arrived.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "effects/amp_chain/section.hpp"
#include "effects/amp_chain/values.hpp"
#include "effects/common/saturating_counter.hpp"
#include "pitch/core/audio_spec.hpp"

namespace orvel_full_dsp {

// The five tone settings. Equality is by value.
struct FullEqContourParameters {
    FullEqControl low;
    FullEqControl low_mid;
    FullEqControl high_mid;
    FullEqControl high;
    FullContourAmount contour;

    // 0.5 for the four bands, 0 for the contour: every section at 0 dB.
    static FullEqContourParameters neutral() noexcept;
    bool operator==(const FullEqContourParameters&) const = default;
};

// The first bad value of try_set_parameters: its index (0 low .. 4 contour)
// and why.
struct EqParameterError {
    std::uint8_t index;
    ControlValueError kind;
    bool operator==(const EqParameterError&) const = default;
};
// "InvalidParameter { index: 2, kind: OutOfRange }"
std::string to_string(const EqParameterError& error);

// Checks the five values in order.
std::expected<FullEqContourParameters, EqParameterError> make_eq_contour_parameters(float low, float low_mid,
                                                                                    float high_mid, float high,
                                                                                    float contour) noexcept;

class PreparedFullEqContour {
public:
    static constexpr std::size_t k_sections = 7;
    using Targets = std::array<SectionTarget, k_sections>;

    // Band gains are fmaf(x, 18, -9) dB; the contour's are 6.2 h, -10.2 h
    // and 6.1 h dB, all three identity when h is zero.
    static Targets section_targets(std::uint32_t sample_rate_hz, const FullEqContourParameters& parameters) noexcept;

    // Mono only (else the spec's lane count). Every section starts at its
    // target, bypassed when it is identity; states and counters zero.
    static std::expected<PreparedFullEqContour, LaneCountError> prepare(
        const orvel_core::AudioSpec& spec, const FullEqContourParameters& parameters) noexcept;

    // Settings equal to the present ones change nothing. Otherwise every
    // section glides to its new design over 20 ms, except one already resting
    // at exactly that design (a bypassed one stays bypassed).
    void set_parameters(const FullEqContourParameters& parameters) noexcept;
    // Validates the five values first; a refusal changes nothing.
    std::expected<void, EqParameterError> try_set_parameters(float low, float low_mid, float high_mid, float high,
                                                             float contour) noexcept;

    // Per sample: a non-finite input becomes 0.0 (counted), the glides step,
    // the active sections run in order. A non-finite result writes 0.0, counts
    // a fault and clears every section's states. A block longer than the
    // prepared maximum is refused untouched.
    std::expected<void, MonoBlockTooLongError> try_process_block(std::span<float> block) noexcept;

    // The mono-stage form: a refused block is written as zeros.
    void process_block(std::span<float> block) noexcept;
    // Every section jumps to its target, states and counters clear.
    void reset() noexcept;

    bool is_smoothing() const noexcept;
    const FullEqContourParameters& parameters() const noexcept { return parameters_; }
    const RampedSection& section(std::size_t index) const noexcept { return sections_[index]; }
    const SectionState& section_state(std::size_t index) const noexcept { return states_[index]; }
    std::uint64_t non_finite_inputs() const noexcept { return non_finite_inputs_.value(); }
    std::uint64_t faults() const noexcept { return faults_.value(); }

private:
    PreparedFullEqContour(const orvel_core::AudioSpec& spec, const FullEqContourParameters& parameters) noexcept;
    float process_sample(float x) noexcept;
    void clear_states() noexcept;

    orvel_core::AudioSpec spec_;
    orvel_effects::SaturatingCounter non_finite_inputs_;
    orvel_effects::SaturatingCounter faults_;
    std::array<RampedSection, k_sections> sections_;
    std::array<SectionState, k_sections> states_{};
    FullEqContourParameters parameters_;
    std::uint32_t ramp_frames_;
};

}  // namespace orvel_full_dsp
