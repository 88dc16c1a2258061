/*
 * Widens a stereo block frame by frame with a signal derived from its mono sum. Each active frame
 * has its non-finite inputs replaced, is checked for silence and moves the wet glide on; run_taps
 * then filters the sum into the ring and reads it back at two moving delays. A non-finite
 * intermediate makes the frame fall back to the dry input and clears the running state. That state
 * is also cleared after long silence and when a fade to amount 0 ends, so old audio cannot return
 * later.
 */
#include "effects/amp_chain/doubler.hpp"

#include <algorithm>
#include <cmath>

#include "effects/amp_chain/designs.hpp"

namespace orvel_full_dsp {
namespace {

struct Tap {
    float delay_ms;
    float swing_ms;
    double lfo_hz;
};
// The longest reach, 23.6 + 0.27 = 23.87 ms, is the figure doubler_ring_length uses, so the two
// must change together.
constexpr std::array<Tap, 2> k_taps = {{{14.8f, 0.18f, 0.13}, {23.6f, 0.27f, 0.19}}};

}  // namespace

std::size_t doubler_ring_length(std::uint32_t sample_rate_hz) noexcept {
    return delay_ring_length(sample_rate_hz, 23.87f);
}

// Phase increments are in cycles per frame: 0.13 Hz at 48000 is about 0.0000027, small enough that
// the phases are kept in double. The silence limit there is 14400 frames.
PreparedFullDoubler::PreparedFullDoubler(const orvel_core::AudioSpec& spec, FullDoublerAmount amount)
    : spec_(spec),
      wet_(orvel_core::LinearGainRamp(k_wet_per_amount * amount.get())),
      silence_limit_(static_cast<std::uint64_t>(spec.sample_rate_hz()) * 300u / 1000u),
      ring_(k_ring_capacity, 0.0f),
      ring_length_(std::min(doubler_ring_length(spec.sample_rate_hz()), k_ring_capacity)),
      phase_increments_{k_taps[0].lfo_hz / static_cast<double>(spec.sample_rate_hz()),
                        k_taps[1].lfo_hz / static_cast<double>(spec.sample_rate_hz())},
      amount_(amount.get()),
      ramp_frames_(glide_frames(spec.sample_rate_hz())),
      high_pass_(design_high_pass(spec.sample_rate_hz(), 180.0)),
      low_pass_(design_low_pass(spec.sample_rate_hz(), 6500.0)) {}

std::expected<PreparedFullDoubler, LaneCountError> PreparedFullDoubler::prepare(const orvel_core::AudioSpec& spec,
                                                                                FullDoublerAmount amount) {
    if (spec.lanes() != 2) return std::unexpected(LaneCountError{spec.lanes()});
    return PreparedFullDoubler(spec, amount);
}

void PreparedFullDoubler::set_target(FullDoublerAmount amount) noexcept {
    // amount_ holds the target, not the present gain, so repeating a value in mid-glide does not
    // restart the glide.
    if (amount.get() == amount_) return;
    amount_ = amount.get();
    wet_.start(k_wet_per_amount * amount_, ramp_frames_);
}

orvel_effects::SetterResult PreparedFullDoubler::try_set_target(float amount) noexcept {
    return try_set_validated<FullDoublerAmount>(amount, [this](auto value) { set_target(value); });
}

// Leaves the wet ramp and the counters alone, so a glide in progress carries on. The ring must
// really be zeroed because tap keeps no count of valid samples and would read old ones.
void PreparedFullDoubler::clear_running_state() noexcept {
    high_pass_state_.clear();
    low_pass_state_.clear();
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    write_index_ = 0;
    phases_ = k_phase_starts;
    silent_frames_ = 0;
    silent_ = true;
}

void PreparedFullDoubler::reset() noexcept {
    wet_.settle();
    clear_running_state();
    counters_ = StereoEffectCounters{};
}

// R[w - d] + (D - d)(R[w - d - 1] - R[w - d]), w the position just written.
float PreparedFullDoubler::tap(float delay_frames) const noexcept {
    const float whole = delay_frames > 0.0f ? std::floor(delay_frames) : 0.0f;
    // At 48 kHz the ring holds 1148 frames and 14.8 ms is 710.4 frames. With the write index at
    // 100, `at` is 100 + 1148 - 710 = 538 and the result is 0.6 R[538] + 0.4 R[537].
    const std::size_t d = static_cast<std::size_t>(whole) % ring_length_;
    const std::size_t at = write_index_ >= d ? write_index_ - d : write_index_ + ring_length_ - d;
    const std::size_t before = at == 0 ? ring_length_ - 1 : at - 1;
    return ring_[at] + (delay_frames - whole) * (ring_[before] - ring_[at]);
}

// Filters the mono sum into the ring, reads both taps and advances. False on
// any non-finite intermediate.
bool PreparedFullDoubler::run_taps(float left, float right, float& s) noexcept {
    // Halving before adding keeps the sum of two finite samples from overflowing.
    const float mono = 0.5f * left + 0.5f * right;
    if (!std::isfinite(mono)) return false;
    const float high = run_section(high_pass_, high_pass_state_, mono);
    if (!section_finite(high, high_pass_state_)) return false;
    const float band = run_section(low_pass_, low_pass_state_, high);
    if (!section_finite(band, low_pass_state_)) return false;
    // Written before the taps are read, while write_index_ still points here; tap counts its
    // delays back from this slot, so the index may only move after both reads.
    ring_[write_index_] = band;

    const float rate = static_cast<float>(spec_.sample_rate_hz());
    std::array<float, 2> taps{};
    for (std::size_t k = 0; k < k_taps.size(); ++k) {
        if (!std::isfinite(phases_[k])) return false;
        const float lfo = k_taps[k].swing_ms * lfo_.at_phase(phases_[k]);
        const float delay = (k_taps[k].delay_ms + lfo) * rate / 1000.0f;
        if (!std::isfinite(lfo) || !std::isfinite(delay)) return false;
        taps[k] = tap(delay);
        if (!std::isfinite(taps[k])) return false;
    }
    write_index_ = write_index_ + 1 == ring_length_ ? 0 : write_index_ + 1;
    for (std::size_t k = 0; k < phases_.size(); ++k) {
        phases_[k] += phase_increments_[k];
        // One subtraction is enough because an increment is far below a whole cycle.
        if (phases_[k] >= 1.0) phases_[k] -= 1.0;
    }
    s = wet_.current() * 0.5f * (taps[0] - taps[1]);
    return std::isfinite(s);
}

void PreparedFullDoubler::process_frame(float& left, float& right) noexcept {
    // Catches the frames left in a block after a fade to 0 ends inside it. They pass through
    // unchecked and uncounted.
    if (!wet_.running() && amount_ == 0.0f) return;
    const float raw_left = left;
    const float raw_right = right;
    const float l = finite_or_counted_zero(raw_left, counters_.non_finite_left_inputs);
    const float r = finite_or_counted_zero(raw_right, counters_.non_finite_right_inputs);

    // A NaN is not an exact zero.
    if (raw_left == 0.0f && raw_right == 0.0f) {
        // silent_ is only set once the ring and filters are cleared, so zero input needs no work.
        // The glide still has to move, as on every path below, to keep its length in frames.
        if (silent_) {
            wet_.advance();
            return;
        }
        if (++silent_frames_ >= silence_limit_) {
            wet_.advance();
            clear_running_state();
            return;
        }
    } else {
        silent_frames_ = 0;
        silent_ = false;
    }

    wet_.advance();
    float s = 0.0f;
    // The whole state is dropped because a non-finite value in a filter would feed back into later
    // frames.
    if (!std::isfinite(wet_.current()) || !run_taps(l, r, s)) {
        left = l;
        right = r;
        counters_.faults.increment();
        clear_running_state();
        return;
    }
    if (s != 0.0f) {
        left = finite_or_counted_zero(l + s, counters_.non_finite_left_outputs);
        right = finite_or_counted_zero(r - s, counters_.non_finite_right_outputs);
    } else {
        left = l;
        right = r;
    }
    // Must happen now: later frames return at the top, and the stale ring would sound when the
    // amount is raised again.
    if (!wet_.running() && amount_ == 0.0f) clear_running_state();
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullDoubler::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (auto error = orvel_effects::check_planar_lengths(left.size(), right.size(), spec_.max_block_frames())) {
        return std::unexpected(*error);
    }
    // Comes after the length check, so a bad block is refused even at amount 0.
    if (!wet_.running() && amount_ == 0.0f) return {};
    for (std::size_t i = 0; i < left.size(); ++i) process_frame(left[i], right[i]);
    return {};
}

}  // namespace orvel_full_dsp
