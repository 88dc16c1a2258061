/*
 * Turns five normalized tone settings into seven filter sections in series and runs one mono
 * signal through them sample by sample. Settings are validated, then section_targets() maps them
 * to designs; the constructor places the sections directly on those designs, while later changes
 * hand them over as glide targets. Each section has a matching entry in states_, and the two
 * arrays must stay in step. The settings select the designs, and the processing path alone moves
 * the glides forward, so a change takes effect only as samples are processed.
 */
#include "effects/amp_chain/eq_contour.hpp"

#include <algorithm>
#include <cmath>

#include "effects/amp_chain/designs.hpp"
#include "pitch/core/mono_stage.hpp"
#include "platform/text_form.hpp"

namespace orvel_full_dsp {
namespace {

// Stops the build here if the class no longer meets what MonoStage asks of it, rather than at some
// distant use.
static_assert(orvel_core::MonoStage<PreparedFullEqContour>);

// A band's gain in dB: exactly 0 at 0.5.
float band_gain_db(FullEqControl x) noexcept { return std::fma(x.get(), 18.0f, -9.0f); }

struct ContourPeak {
    double frequency_hz;
    double two_q;
    // Multiplied by the contour amount h: h = 0.5 gives 3.1, -5.1 and 3.05 dB for the three peaks.
    double db_per_unit;
};
constexpr std::array<ContourPeak, 3> k_contour = {{{500.0, 1.5, 6.2}, {900.0, 2.0, -10.2}, {1600.0, 1.7, 6.1}}};

}  // namespace

FullEqContourParameters FullEqContourParameters::neutral() noexcept {
    // The creates are dereferenced unchecked, so 0.5 and 0.0 must remain acceptable values of
    // their types.
    const FullEqControl half = *FullEqControl::create(0.5f);
    return FullEqContourParameters{half, half, half, half, *FullContourAmount::create(0.0f)};
}

std::string to_string(const EqParameterError& error) {
    return platform::text_fields("InvalidParameter", {{"index", platform::to_text(static_cast<unsigned>(error.index))},
                                                      {"kind", orvel_core::to_string(error.kind)}});
}

std::expected<FullEqContourParameters, EqParameterError> make_eq_contour_parameters(float low, float low_mid,
                                                                                    float high_mid, float high,
                                                                                    float contour) noexcept {
    // The array order defines the index reported in an error, so it must match the parameter
    // order.
    const std::array<float, 5> values = {low, low_mid, high_mid, high, contour};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first refused value ends the search, so later bad values go unreported. The
        // dereferences below are unchecked and rely on this test refusing everything that
        // FullEqControl or FullContourAmount would refuse.
        if (auto valid = FullOutputNormalized::create(values[i]); !valid) {
            return std::unexpected(EqParameterError{static_cast<std::uint8_t>(i), valid.error()});
        }
    }
    return FullEqContourParameters{*FullEqControl::create(low), *FullEqControl::create(low_mid),
                                   *FullEqControl::create(high_mid), *FullEqControl::create(high),
                                   *FullContourAmount::create(contour)};
}

PreparedFullEqContour::Targets PreparedFullEqContour::section_targets(std::uint32_t rate,
                                                                      const FullEqContourParameters& p) noexcept {
    // Fills slots 0 to 3; the loop below fills 4 to 6. A band at 0.75 becomes 0.75 * 18 - 9 = 4.5
    // dB.
    Targets targets = {
        design_low_shelf(rate, 120.0, band_gain_db(p.low)),
        design_peak(rate, 500.0, 1.4, band_gain_db(p.low_mid)),
        design_peak(rate, 1600.0, 1.6, band_gain_db(p.high_mid)),
        design_high_shelf(rate, 4000.0, band_gain_db(p.high)),
    };
    const double h = p.contour.get();
    for (std::size_t i = 0; i < k_contour.size(); ++i) {
        const ContourPeak& peak = k_contour[i];
        SectionTarget& target = targets[4 + i];
        // The literal 0.0 gives all three peaks the same positive zero, where 0.0 * -10.2 would be
        // negative zero.
        if (h == 0.0) {
            target = design_peak(rate, peak.frequency_hz, peak.two_q, 0.0);
        } else {
            target = design_peak(rate, peak.frequency_hz, peak.two_q, h * peak.db_per_unit);
            // The three contour sections are active or bypassed together.
            target.bypass_target = false;
        }
    }
    return targets;
}

PreparedFullEqContour::PreparedFullEqContour(const orvel_core::AudioSpec& spec,
                                             const FullEqContourParameters& parameters) noexcept
    : spec_(spec), parameters_(parameters), ramp_frames_(glide_frames(spec.sample_rate_hz())) {
    const Targets targets = section_targets(spec.sample_rate_hz(), parameters);
    for (std::size_t i = 0; i < k_sections; ++i) sections_[i] = RampedSection::at(targets[i]);
}

std::expected<PreparedFullEqContour, LaneCountError> PreparedFullEqContour::prepare(
    const orvel_core::AudioSpec& spec, const FullEqContourParameters& parameters) noexcept {
    if (spec.lanes() != 1) return std::unexpected(LaneCountError{spec.lanes()});
    return PreparedFullEqContour(spec, parameters);
}

void PreparedFullEqContour::set_parameters(const FullEqContourParameters& parameters) noexcept {
    // Returning early keeps a repeated call with the same settings from retargeting sections that
    // are still gliding.
    if (parameters == parameters_) return;
    parameters_ = parameters;
    const Targets targets = section_targets(spec_.sample_rate_hz(), parameters);
    for (std::size_t i = 0; i < k_sections; ++i) sections_[i].retarget(targets[i], ramp_frames_);
}

std::expected<void, EqParameterError> PreparedFullEqContour::try_set_parameters(float low, float low_mid,
                                                                                float high_mid, float high,
                                                                                float contour) noexcept {
    // Parameters are built completely before anything is stored, so a refused value leaves both
    // settings and glides as they were.
    const auto parameters = make_eq_contour_parameters(low, low_mid, high_mid, high, contour);
    if (!parameters) return std::unexpected(parameters.error());
    set_parameters(*parameters);
    return {};
}

// Drops only the filter memory; designs, glides and counters stay.
void PreparedFullEqContour::clear_states() noexcept {
    for (SectionState& state : states_) state.clear();
}

float PreparedFullEqContour::process_sample(float x) noexcept {
    if (!std::isfinite(x)) {
        non_finite_inputs_.increment();
        x = 0.0f;
    }
    // All glides step before any section filters, bypassed ones included. A fault that returns
    // early below therefore cannot leave some glides a frame behind the others.
    for (std::size_t i = 0; i < k_sections; ++i) {
        if (sections_[i].advance()) states_[i].clear();
    }
    for (std::size_t i = 0; i < k_sections; ++i) {
        if (sections_[i].bypassed()) continue;
        // Each section's output is the next one's input, so array order is signal order.
        x = run_section(sections_[i].current(), states_[i], x);
        // The check covers the section's state as well as its output, as a bad state would spoil
        // later samples. All seven states are cleared, not just the failing one, and the glides
        // keep their positions.
        if (!section_finite(x, states_[i])) {
            faults_.increment();
            clear_states();
            return 0.0f;
        }
    }
    return x;
}

std::expected<void, MonoBlockTooLongError> PreparedFullEqContour::try_process_block(std::span<float> block) noexcept {
    // Checked before the first write so that a refused block keeps its samples. An empty block
    // passes and does nothing.
    if (block.size() > spec_.max_block_frames()) {
        return std::unexpected(MonoBlockTooLongError{block.size(), spec_.max_block_frames()});
    }
    for (float& sample : block) sample = process_sample(sample);
    return {};
}

void PreparedFullEqContour::process_block(std::span<float> block) noexcept {
    // The whole block is zeroed, including the part beyond the prepared maximum, so no unprocessed
    // signal goes on.
    if (!try_process_block(block)) std::fill(block.begin(), block.end(), 0.0f);
}

void PreparedFullEqContour::reset() noexcept {
    // Settings are kept: sections land on the designs last requested, so a glide in progress is
    // cut short, not undone.
    for (RampedSection& section : sections_) section.jump_to_target();
    clear_states();
    non_finite_inputs_.clear();
    faults_.clear();
}

bool PreparedFullEqContour::is_smoothing() const noexcept {
    return std::any_of(sections_.begin(), sections_.end(), [](const RampedSection& s) { return s.gliding(); });
}

}  // namespace orvel_full_dsp
