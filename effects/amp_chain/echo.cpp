/*
 * Adds a saturating feedback echo to a stereo block, working on mid and side rather than left and
 * right. For each active frame process_frame replaces non-finite inputs, advances the wet glide
 * and tracks silence, then run_domains passes mid and side through two DelayDomain lines that
 * share one modulated delay and one saturation table. Each line reads its past before it writes
 * the present input plus feedback. The line outputs are turned back into left and right and scaled
 * by the wet gain. A failure in either line outputs the dry input and clears both, which keeps
 * them in step.
 */
#include "effects/amp_chain/echo.hpp"

#include <algorithm>
#include <cmath>

#include "effects/amp_chain/designs.hpp"

namespace orvel_full_dsp {
namespace {

// With k_feedback this sets the loop gain for quiet signals, about 1.25 x 0.36 = 0.45. It has to
// stay below 1 for the repeats to die away.
constexpr float k_saturation_drive = 1.25f;
// The table constructor spells this range out as 5.0, so both must change together.
constexpr float k_saturation_range = 5.0f;
constexpr float k_delay_ms = 112.0f;
// Delay plus swing gives the 112.65 ms that echo_ring_length is sized for.
constexpr float k_delay_swing_ms = 0.65f;

}  // namespace

TanhTable::TanhTable() : entries_(k_entries) {
    for (std::size_t i = 0; i < k_entries; ++i) {
        entries_[i] = static_cast<float>(std::tanh(5.0 * static_cast<double>(i) / 2048.0));
    }
}

// The input must not be NaN, which could not be turned into an index; process checks its sample
// first. For s = -1, p is 409.6, so entries 409 and 410 are blended at 0.6 to about 0.762 and the
// sign is put back.
float TanhTable::saturate(float s) const noexcept {
    const float p = std::min(std::fabs(s), k_saturation_range) * 2048.0f / k_saturation_range;
    const float whole = std::floor(p);
    const auto i = static_cast<std::size_t>(whole);
    // From |s| = 5 upwards i is already the last entry, 2048, and i + 1 would lie past the end.
    const std::size_t j = std::min<std::size_t>(i + 1, k_entries - 1);
    const float m = entries_[i] + (p - whole) * (entries_[j] - entries_[i]);
    return std::copysign(m, s);
}

std::size_t echo_ring_length(std::uint32_t sample_rate_hz) noexcept {
    return delay_ring_length(sample_rate_hz, 112.65f);
}

DelayDomain::DelayDomain(std::uint32_t sample_rate_hz, std::size_t ring_length)
    : ring_(k_ring_capacity, 0.0f),
      ring_length_(std::min(ring_length, k_ring_capacity)),
      high_pass_(design_high_pass(sample_rate_hz, 180.0)),
      low_pass_(design_low_pass(sample_rate_hz, 2700.0)) {}

// write_index_ is the slot about to be overwritten, so a delay of 1 is the newest sample. With
// three samples written since a clear, tap(3) gives the first of them and tap(4) gives 0.
float DelayDomain::tap(std::size_t delay) const noexcept {
    if (fill_ < delay) return 0.0f;
    const std::size_t back = delay % ring_length_;
    return ring_[write_index_ >= back ? write_index_ - back : write_index_ + ring_length_ - back];
}

DelayDomain::Output DelayDomain::process(float x, float delay_frames, const TanhTable& saturation) noexcept {
    const float whole = delay_frames > 0.0f ? std::floor(delay_frames) : 0.0f;
    const auto d = static_cast<std::size_t>(whole);
    const float a = tap(d);
    // The second point is one frame older. At 48 kHz the longest delay, 5407.2 frames, needs 5408
    // back, which fits the ring of 5410.
    const float b = tap(d + 1);
    const float y = a + (delay_frames - whole) * (b - a);
    if (!std::isfinite(y)) return {false, 0.0f};

    // Saturating inside the loop bounds what reaches the filters to within 1, whatever the ring
    // holds.
    const float saturated = saturation.saturate(k_saturation_drive * y);
    const float high = run_section(high_pass_, high_pass_state_, saturated);
    // A failure from here on leaves the filter states already changed, so the caller has to clear
    // the line before using it again.
    if (!section_finite(high, high_pass_state_)) return {false, 0.0f};
    const float out = run_section(low_pass_, low_pass_state_, high);
    if (!section_finite(out, low_pass_state_)) return {false, 0.0f};

    const float w = x + k_feedback * out;
    // Checked before the clamp, which would pass an infinity off as 4.
    if (!std::isfinite(w)) return {false, 0.0f};
    ring_[write_index_] = flush_below_normal(std::clamp(w, -k_write_limit, k_write_limit));
    write_index_ = write_index_ + 1 == ring_length_ ? 0 : write_index_ + 1;
    // Stops at the ring length, from which point the whole ring is valid history.
    if (fill_ < ring_length_) ++fill_;
    return {true, out};
}

void DelayDomain::zero_ring() noexcept { std::fill(ring_.begin(), ring_.end(), 0.0f); }

void DelayDomain::clear() noexcept {
    high_pass_state_.clear();
    low_pass_state_.clear();
    write_index_ = 0;
    fill_ = 0;
}

// The silence limit is 96000 frames at 48 kHz. Two seconds hold about 17 repeats of 112 ms, each
// at most about 0.45 of the one before, so the tail has faded by then.
PreparedFullEcho::PreparedFullEcho(const orvel_core::AudioSpec& spec, FullEchoAmount amount)
    : mid_(spec.sample_rate_hz(), echo_ring_length(spec.sample_rate_hz())),
      side_(spec.sample_rate_hz(), echo_ring_length(spec.sample_rate_hz())),
      spec_(spec),
      wet_(orvel_core::LinearGainRamp(k_wet_per_amount * amount.get())),
      silence_limit_(2ull * spec.sample_rate_hz()),
      phase_increment_(k_lfo_hz / static_cast<double>(spec.sample_rate_hz())),
      amount_(amount.get()),
      ramp_frames_(glide_frames(spec.sample_rate_hz())) {}

std::expected<PreparedFullEcho, LaneCountError> PreparedFullEcho::prepare(const orvel_core::AudioSpec& spec,
                                                                          FullEchoAmount amount) {
    if (spec.lanes() != 2) return std::unexpected(LaneCountError{spec.lanes()});
    return PreparedFullEcho(spec, amount);
}

void PreparedFullEcho::set_target(FullEchoAmount amount) noexcept {
    if (amount.get() == amount_) return;
    amount_ = amount.get();
    wet_.start(k_wet_per_amount * amount_, ramp_frames_);
}

orvel_effects::SetterResult PreparedFullEcho::try_set_target(float amount) noexcept {
    return try_set_validated<FullEchoAmount>(amount, [this](auto value) { set_target(value); });
}

// Does not touch the wet ramp or the counters. Emptying the lines costs little here because their
// ring memory is not rewritten.
void PreparedFullEcho::clear_running_state() noexcept {
    mid_.clear();
    side_.clear();
    silent_frames_ = 0;
    phase_ = 0.0;
    silent_ = true;
}

void PreparedFullEcho::reset() noexcept {
    clear_running_state();
    mid_.zero_ring();
    side_.zero_ring();
    // A new ramp drops any glide in progress and stands at the target gain.
    wet_ = orvel_core::LinearGainRamp(k_wet_per_amount * amount_);
    counters_ = StereoEffectCounters{};
}

// Runs both lines for one frame and advances the LFO. False on any
// non-finite intermediate.
bool PreparedFullEcho::run_domains(float left, float right, float& mid_out, float& side_out) noexcept {
    const float mid = 0.5f * left + 0.5f * right;
    const float side = 0.5f * left - 0.5f * right;
    if (!std::isfinite(mid) || !std::isfinite(side) || !std::isfinite(phase_)) return false;
    const float lfo = lfo_.at_phase(phase_);
    // Both lines use the same delay so that mid and side echoes stay aligned when they are
    // recombined.
    const float delay = (k_delay_ms + k_delay_swing_ms * lfo) * static_cast<float>(spec_.sample_rate_hz()) / 1000.0f;
    if (!std::isfinite(delay)) return false;
    const DelayDomain::Output m = mid_.process(mid, delay, saturation_);
    if (!m.ok) return false;
    const DelayDomain::Output s = side_.process(side, delay, saturation_);
    // The mid line has already moved on a frame here; process_frame clears both lines on false, so
    // they do not drift apart.
    if (!s.ok) return false;
    phase_ += phase_increment_;
    if (phase_ >= 1.0) phase_ -= 1.0;
    if (!std::isfinite(phase_)) return false;
    mid_out = m.sample;
    side_out = s.sample;
    return true;
}

void PreparedFullEcho::process_frame(float& left, float& right) noexcept {
    if (!wet_.running() && amount_ == 0.0f) return;
    const float raw_left = left;
    const float raw_right = right;
    const float l = finite_or_counted_zero(raw_left, counters_.non_finite_left_inputs);
    const float r = finite_or_counted_zero(raw_right, counters_.non_finite_right_inputs);

    // Advanced once, ahead of the silence and fault exits, so a glide takes the same number of
    // frames whatever the input.
    const bool ramp_ended = wet_.advance();
    if (!std::isfinite(wet_.current()) || !std::isfinite(wet_.target()) || !std::isfinite(wet_.step())) {
        // A non-finite ramp would not recover by advancing, so it is replaced by a steady one at
        // the target gain.
        wet_ = orvel_core::LinearGainRamp(k_wet_per_amount * amount_);
        left = l;
        right = r;
        counters_.faults.increment();
        clear_running_state();
        return;
    }

    // A NaN is not an exact zero.
    if (raw_left != 0.0f || raw_right != 0.0f) {
        silent_frames_ = 0;
        silent_ = false;
    } else if (!silent_) {
        // Until the limit is reached, zero frames still go through the lines below, which lets the
        // echo tail ring out.
        ++silent_frames_;
        if (silent_frames_ >= silence_limit_) {
            clear_running_state();
            return;
        }
    } else {
        if (amount_ == 0.0f && ramp_ended) clear_running_state();
        return;
    }

    float em = 0.0f;
    float es = 0.0f;
    if (!run_domains(l, r, em, es)) {
        left = l;
        right = r;
        counters_.faults.increment();
        clear_running_state();
        return;
    }
    const float g = wet_.current();
    if (g != 0.0f) {
        // Sum and difference undo the mid/side split: a left-only input of 1 gives mid 0.5 and
        // side 0.5, so equal echoes add up on the left and cancel on the right.
        const float out_left = l + g * (em + es);
        const float out_right = r + g * (em - es);
        left = finite_or_counted_zero(out_left, counters_.non_finite_left_outputs);
        right = finite_or_counted_zero(out_right, counters_.non_finite_right_outputs);
    } else {
        left = l;
        right = r;
    }
    // Once the fade to 0 is over, later frames return early, so the lines are emptied here to keep
    // old echoes from sounding when the amount rises.
    if (!wet_.running() && amount_ == 0.0f) clear_running_state();
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullEcho::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (auto error = orvel_effects::check_planar_lengths(left.size(), right.size(), spec_.max_block_frames())) {
        return std::unexpected(*error);
    }
    if (!wet_.running() && amount_ == 0.0f) return {};
    for (std::size_t i = 0; i < left.size(); ++i) process_frame(left[i], right[i]);
    return {};
}

}  // namespace orvel_full_dsp
