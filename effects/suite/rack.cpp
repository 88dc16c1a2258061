#include "effects/suite/rack.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "pitch/core/audio_spec.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fp_mode.hpp"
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

// Both EQ lanes over a block, faded in and out by the enable ramp. Where the
// processor has fused multiply-add, the sections' std::fma is one
// instruction instead of a library call (the same exactly rounded result).
[[gnu::always_inline]] inline void run_eq_lanes_loop(EqLane& left_lane, EqLane& right_lane, LinearRamp& enable,
                                                     float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t i = 0; i < frames; ++i) {
        const float x_l = left[i], x_r = right[i];
        const float wet_l = left_lane.process(x_l);
        const float wet_r = right_lane.process(x_r);
        const float u = enable.next();
        if (u == 0.0f) continue;
        if (u == 1.0f) {
            left[i] = wet_l;
            right[i] = wet_r;
        } else {
            left[i] = x_l + (wet_l - x_l) * u;
            right[i] = x_r + (wet_r - x_r) * u;
        }
    }
}

void run_eq_lanes(EqLane& left_lane, EqLane& right_lane, LinearRamp& enable, float* left, float* right,
                  std::size_t frames) noexcept {
    platform::run_cloned<run_eq_lanes_loop>(left_lane, right_lane, enable, left, right, frames);
}

// The first frame from `first` on with a non-finite sample on either side,
// or the sides' length.
std::size_t first_non_finite(std::span<const float> left, std::span<const float> right, std::size_t first) noexcept {
    for (std::size_t i = first; i < left.size(); ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return i;
    return left.size();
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
      input_copy_left_(max_block_frames),
      input_copy_right_(max_block_frames),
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

void PreparedFullEffectsRack::check_input(std::span<float> left, std::span<float> right) noexcept {
    input_left_.add(sanitize(left));
    input_right_.add(sanitize(right));
}

// Lanes at rest run their sections side by side (EqLane::process_steady_pair),
// a stretch at a time, faded in and out as run_eq_lanes does.
void PreparedFullEffectsRack::run_post_eq(std::span<float> left, std::span<float> right) noexcept {
    if (!eq_left_.steady() || !eq_right_.steady()) {
        run_eq_lanes(eq_left_, eq_right_, eq_enable_, left.data(), right.data(), left.size());
        return;
    }
    constexpr std::size_t k_stretch = 64;
    for (std::size_t at = 0; at < left.size(); at += k_stretch) {
        const std::size_t n = std::min(k_stretch, left.size() - at);
        float* l = left.data() + at;
        float* r = right.data() + at;
        std::array<float, k_stretch> dry_l, dry_r;
        copy_samples(l, n, dry_l.data());
        copy_samples(r, n, dry_r.data());
        EqLane::process_steady_pair(eq_left_, eq_right_, l, r, n);
        for (std::size_t i = 0; i < n; ++i) {
            const float u = eq_enable_.next();
            if (u == 1.0f) continue;
            if (u == 0.0f) {
                l[i] = dry_l[i];
                r[i] = dry_r[i];
            } else {
                l[i] = dry_l[i] + (l[i] - dry_l[i]) * u;
                r[i] = dry_r[i] + (r[i] - dry_r[i]) * u;
            }
        }
    }
}

void PreparedFullEffectsRack::run_units(const Running& running, std::span<float> left,
                                        std::span<float> right) noexcept {
    const std::size_t frames = left.size();
    if (running.eq) run_post_eq(left, right);
    if (running.modulation) modulation_.process_block(left.data(), right.data(), frames);
    if (running.doubler) doubler_.process_block(left.data(), right.data(), frames);
    if (running.delay) delay_.process_block(left.data(), right.data(), frames);
    if (running.reverb) reverb_.process_block(left.data(), right.data(), frames);
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullEffectsRack::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (auto refused = orvel_effects::check_planar_lengths(left.size(), right.size(), max_block_frames_))
        return std::unexpected(*refused);
    if (left.empty()) return {};
    // Tails ringing out into silence cost nothing, and a caller that uses the
    // rack on its own hears the bits the amp-and-cab chain plays; the
    // caller's mode comes back when the call returns.
    const platform::ScopedDenormalsOff denormals_off;
    process_checked(left, right);
    return {};
}

void PreparedFullEffectsRack::process_checked(std::span<float> left, std::span<float> right) noexcept {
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
    const Running running{eq_runs, modulation_.begin_block(left.size()), doubler_.begin_block(left.size()),
                          delay_.begin_block(left.size()), reverb_.begin_block(left.size())};

    check_input(left, right);
    if (!(running.eq || running.modulation || running.doubler || running.delay || running.reverb)) return;

    const std::size_t frames = left.size();
    std::copy_n(left.begin(), frames, input_copy_left_.begin());
    std::copy_n(right.begin(), frames, input_copy_right_.begin());
    // A non-finite output clears every history; the frames after it run again
    // from the cleared state, as if each frame had run through every unit in
    // turn. After a clear the rest of the block runs frame by frame, so that
    // an input that overflows on every frame costs no more than that.
    std::size_t stretch = frames;
    for (std::size_t at = 0; at < frames;) {
        const std::size_t end = std::min(frames, at + stretch);
        run_units(running, left.subspan(at, end - at), right.subspan(at, end - at));
        const std::size_t bad = first_non_finite(left.first(end), right.first(end), at);
        if (bad == end) {
            at = end;
            continue;
        }
        reset_histories();
        if (!std::isfinite(left[bad])) {
            left[bad] = 0.0f;
            output_left_.increment();
        }
        if (!std::isfinite(right[bad])) {
            right[bad] = 0.0f;
            output_right_.increment();
        }
        at = bad + 1;
        std::copy(input_copy_left_.begin() + at, input_copy_left_.begin() + end, left.begin() + at);
        std::copy(input_copy_right_.begin() + at, input_copy_right_.begin() + end, right.begin() + at);
        stretch = 1;
    }
}

}  // namespace orvel_full_effects_suite
