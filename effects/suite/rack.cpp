#include "effects/suite/rack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pitch/core/audio_spec.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/text_form.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

// A non-finite sample becomes 0; returns how many did. Written so that the
// loop vectorizes: an idle rack costs about as much as a checked copy.
// The count runs in 32-bit lanes, over stretches short enough for them.
std::uint64_t sanitize(std::span<float> samples) noexcept {
    constexpr std::size_t k_stretch = std::size_t{1} << 30;
    std::uint64_t bad = 0;
    for (std::size_t at = 0; at < samples.size(); at += k_stretch) {
        const std::size_t end = std::min(samples.size(), at + k_stretch);
        std::uint32_t stretch_bad = 0;
        for (std::size_t i = at; i < end; ++i) {
            float& x = samples[i];
            const bool finite = std::fabs(x) <= std::numeric_limits<float>::max();
            stretch_bad += finite ? 0u : 1u;
            x = finite ? x : 0.0f;
        }
        bad += stretch_bad;
    }
    return bad;
}

float eq_target(const FullEffectsParameters& p) noexcept { return p[Id::PostEqEnabled] == 1.0f ? 1.0f : 0.0f; }

// One frame of both EQ lanes. Where the processor has fused multiply-add,
// the sections' std::fma is one instruction instead of a library call (the
// same exactly rounded result).
QUORL_TARGET_CLONES("fma", "default")
std::pair<float, float> run_eq_lanes(EqLane& left, EqLane& right, float x_l, float x_r) noexcept {
    return {left.process(x_l), right.process(x_r)};
}

}  // namespace

RackUnit unit_of(FullEffectsParameterId id) noexcept {
    const std::size_t i = index(id);
    if (i <= index(Id::PostEqBand4Q)) return RackUnit::PostEq;
    if (i < index(Id::DoublerEnabled)) return RackUnit::Modulation;
    if (i < index(Id::DelayEnabled)) return RackUnit::Doubler;
    if (i < index(Id::ReverbEnabled)) return RackUnit::Delay;
    if (i < index(Id::Tempo)) return RackUnit::Reverb;
    if (id == Id::Tempo) return RackUnit::Delay;  // the synced delay times
    if (i <= index(Id::ModChildTremolo)) return RackUnit::Modulation;
    if (i <= index(Id::DelayChildTape)) return RackUnit::Delay;
    if (i <= index(Id::ReverbChildQuorl)) return RackUnit::Reverb;
    if (k_modulation_family.holds_copy(i)) return RackUnit::Modulation;
    if (k_delay_family.holds_copy(i)) return RackUnit::Delay;
    return RackUnit::Reverb;
}

std::string to_string(const UnsupportedSampleRate& error) {
    return platform::text_single("UnsupportedSampleRate", platform::to_text(error.rate));
}

std::expected<PreparedFullEffectsRack, UnsupportedSampleRate> PreparedFullEffectsRack::prepare(
    std::size_t max_block_frames, std::uint32_t rate, const FullEffectsParameters& params) {
    if (!orvel_core::is_supported_sample_rate(rate)) return std::unexpected(UnsupportedSampleRate{rate});
    return PreparedFullEffectsRack(max_block_frames, rate, params);
}

PreparedFullEffectsRack::PreparedFullEffectsRack(std::size_t max_block_frames, std::uint32_t rate,
                                                 const FullEffectsParameters& params)
    : modulation_(rate, params),
      doubler_(rate, params),
      delay_(rate, params),
      reverb_(rate, params),
      eq_enable_(LinearRamp::at(eq_target(params))),
      eq_left_(rate, params),
      eq_right_(rate, params),
      ramp_frames_(rack_ramp_frames(rate)),
      max_block_frames_(max_block_frames),
      rate_(rate),
      params_(params) {}

std::expected<void, FullEffectsParameterError> PreparedFullEffectsRack::set_normalized(FullEffectsParameterId id,
                                                                                       float value) noexcept {
    if (auto written = params_.set_normalized(id, value); !written) return std::unexpected(written.error());
    apply_unit(unit_of(id));
    return {};
}

void PreparedFullEffectsRack::apply_parameters(const FullEffectsParameters& params) noexcept {
    params_ = params;
    for (const RackUnit unit :
         {RackUnit::PostEq, RackUnit::Modulation, RackUnit::Doubler, RackUnit::Delay, RackUnit::Reverb}) {
        apply_unit(unit);
    }
}

void PreparedFullEffectsRack::apply_unit(RackUnit unit) noexcept {
    switch (unit) {
        case RackUnit::PostEq:
            eq_enable_.retarget(eq_target(params_), ramp_frames_);
            eq_left_.set_parameters(rate_, params_, ramp_frames_);
            eq_right_.set_parameters(rate_, params_, ramp_frames_);
            return;
        case RackUnit::Modulation: modulation_.set_parameters(params_); return;
        case RackUnit::Doubler: doubler_.set_parameters(params_); return;
        case RackUnit::Delay: delay_.set_parameters(params_); return;
        case RackUnit::Reverb: reverb_.set_parameters(params_); return;
    }
}

void PreparedFullEffectsRack::set_child_enables(std::uint32_t modulation, std::uint32_t delay,
                                                std::uint32_t reverb) noexcept {
    modulation_.set_child_enables(modulation);
    delay_.set_child_enables(delay);
    reverb_.set_child_enables(reverb);
}

std::uint64_t PreparedFullEffectsRack::maximum_tail_frames() const noexcept {
    return std::max(delay_.tail_frames(), reverb_.tail_frames());
}

void PreparedFullEffectsRack::reset_histories() noexcept {
    eq_left_.reset();
    eq_right_.reset();
    eq_needs_reset_ = false;
    eq_enable_ = LinearRamp::at(eq_target(params_));
    modulation_.reset(params_);
    doubler_.reset(params_);
    delay_.reset(params_);
    reverb_.reset(params_);
}

void PreparedFullEffectsRack::reset() noexcept {
    reset_histories();
    input_left_.clear();
    input_right_.clear();
    output_left_.clear();
    output_right_.clear();
}

void PreparedFullEffectsRack::pass_through(std::span<float> left, std::span<float> right) noexcept {
    input_left_.add(sanitize(left));
    input_right_.add(sanitize(right));
}

std::pair<float, float> PreparedFullEffectsRack::run_post_eq(float left, float right) noexcept {
    const auto [wet_l, wet_r] = run_eq_lanes(eq_left_, eq_right_, left, right);
    const float u = eq_enable_.next();
    if (u == 0.0f) return {left, right};
    if (u == 1.0f) return {wet_l, wet_r};
    return {left + (wet_l - left) * u, right + (wet_r - right) * u};
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullEffectsRack::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (auto refused = orvel_effects::check_planar_lengths(left.size(), right.size(), max_block_frames_))
        return std::unexpected(*refused);
    if (left.empty()) return {};

    // Block start: each unit decides whether it runs in this block. After a
    // mid-block reset_histories the decisions stand until the next block.
    const bool eq_runs = !eq_enable_.at_rest_at(0.0f);
    if (!eq_runs) {
        eq_needs_reset_ = true;
    } else if (eq_needs_reset_) {
        eq_left_.reset();
        eq_right_.reset();
        eq_needs_reset_ = false;
    }
    const bool modulation_runs = modulation_.begin_block(left.size());
    const bool doubler_runs = doubler_.begin_block(left.size());
    const bool delay_runs = delay_.begin_block(left.size());
    const bool reverb_runs = reverb_.begin_block(left.size());

    if (!(eq_runs || modulation_runs || doubler_runs || delay_runs || reverb_runs)) {
        pass_through(left, right);
        return {};
    }

    for (std::size_t i = 0; i < left.size(); ++i) {
        std::pair<float, float> x{left[i], right[i]};
        if (!std::isfinite(x.first)) {
            x.first = 0.0f;
            input_left_.increment();
        }
        if (!std::isfinite(x.second)) {
            x.second = 0.0f;
            input_right_.increment();
        }
        if (eq_runs) x = run_post_eq(x.first, x.second);
        if (modulation_runs) x = modulation_.process_sample(x.first, x.second);
        if (doubler_runs) x = doubler_.process_sample(x.first, x.second);
        if (delay_runs) x = delay_.process_sample(x.first, x.second);
        if (reverb_runs) x = reverb_.process_sample(x.first, x.second);

        const bool left_bad = !std::isfinite(x.first);
        const bool right_bad = !std::isfinite(x.second);
        if (left_bad || right_bad) {
            reset_histories();
            if (left_bad) {
                x.first = 0.0f;
                output_left_.increment();
            }
            if (right_bad) {
                x.second = 0.0f;
                output_right_.increment();
            }
        }
        left[i] = x.first;
        right[i] = x.second;
    }
    return {};
}

}  // namespace orvel_full_effects_suite
