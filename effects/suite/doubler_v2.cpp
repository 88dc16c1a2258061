/*
 * Mixes two slowly swaying delayed copies of the input's mono sum back into the stereo signal.
 * begin_block settles a waiting character change and decides whether the unit runs. process_sample
 * and process_block then draw on a shared plan of ramp values and tap reads, which plan_frames
 * refills when it is used up. Planning advances the ramps and phases and reads the delay buffer,
 * while processing filters those reads, writes the new mono input and mixes. begin_block must
 * therefore come before the frames it promises.
 */
#include "effects/suite/doubler_v2.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "pitch/core/audio_spec.hpp"
#include "platform/batch_math.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;

struct Tap {
    float centre_ms;
    float swing_ms;
    float lfo_hz;
};
struct Voicing {
    Tap a;
    Tap b;
};
// Indexed by the character, false then true. The shortest delay is 12.8 - 0.18 = 12.62 ms, about
// 605 frames at 48000 Hz, far beyond a 32-frame plan; the longest, 29.6 + 0.58 = 30.18 ms, must
// stay within the 42 ms buffer.
constexpr Voicing k_voicing[2] = {
    {{12.8f, 0.18f, 0.17f}, {20.4f, 0.25f, 0.23f}},
    {{17.2f, 0.42f, 0.11f}, {29.6f, 0.58f, 0.16f}},
};

// Any enable value other than exactly 1 gives 0, which fades the doubler out and lets it idle.
float requested_amount(const FullEffectsParameters& p) noexcept {
    return p[Id::DoublerEnabled] == 1.0f ? 0.65f * p[Id::DoublerAmount] : 0.0f;
}
// A parameter of 0 to 1 maps to 0.5 to 2. At width 1 the mid vanishes from the mix, and above it
// the weight 1 - w turns negative.
float width_of(const FullEffectsParameters& p) noexcept { return 0.5f + 1.5f * p[Id::DoublerWidth]; }
// Exponential from 2000 Hz at 0 to 10000 Hz at 1; 0.5 gives about 4472 Hz.
float tone_of(const FullEffectsParameters& p) noexcept { return 2000.0f * powf(5.0f, p[Id::DoublerTone]); }
bool character_of(const FullEffectsParameters& p) noexcept { return p[Id::DoublerCharacter] >= 0.5f; }

// One subtraction is enough because a step, LFO rate over sample rate, is far below 1.
float wrap_unit(float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }

}  // namespace

std::size_t doubler_buffer_frames(std::uint32_t rate) noexcept {
    // At 44100 Hz: (1852200 + 999) / 1000 = 1853, plus 4 makes 1857. The 64-bit product cannot
    // overflow.
    return static_cast<std::size_t>((42ull * rate + 999) / 1000) + 4;  // ceil(rate x 42 / 1000) + 4, exact
}

PreparedDoublerV2::PreparedDoublerV2(std::uint32_t rate, const FullEffectsParameters& params)
    : rate_(rate),
      rate_f_(static_cast<float>(rate)),
      ramp_frames_(rack_ramp_frames(rate)),
      buffer_(doubler_buffer_frames(rate)),
      low_pass_a_(rate, tone_of(params)),
      low_pass_b_(rate, tone_of(params)) {
    if (!orvel_core::is_supported_sample_rate(rate)) orvel_core::unsupported_rate_in_prepared_object(rate);
    reset(params);
}

void PreparedDoublerV2::set_parameters(const FullEffectsParameters& p) noexcept {
    requested_amount_ = requested_amount(p);
    const bool wanted = character_of(p);
    float target = requested_amount_;
    // Going back to the current character before the switch cancels it, and the amount ramps back
    // towards the request.
    if (wanted == character_) {
        pending_.reset();
    } else {
        pending_ = wanted;
        target = 0.0f;
    }
    amount_.retarget(target, ramp_frames_);
    width_.retarget(width_of(p), ramp_frames_);
    tone_.retarget(tone_of(p), ramp_frames_);
}

void PreparedDoublerV2::clear_histories() noexcept {
    buffer_.clear();
    low_pass_a_.clear_state();
    low_pass_a_.snap();
    low_pass_b_.clear_state();
    low_pass_b_.snap();
    dc_a_ = {};
    dc_b_ = {};
    // Frames planned ahead assumed the old history.
    plan_frames_ = 0;
    plan_position_ = 0;
}

// Needs a pending value and an amount resting at 0, so that the cleared buffer and new delays are
// not heard. The fade-in uses the amount remembered by set_parameters.
void PreparedDoublerV2::switch_character() noexcept {
    character_ = *pending_;
    pending_.reset();
    clear_histories();
    amount_.retarget(requested_amount_, ramp_frames_);
}

bool PreparedDoublerV2::begin_block(std::size_t frames) noexcept {
    promised_frames_ = frames;
    // The switch comes before the idle test because it retargets the amount: a nonzero request
    // then keeps the unit running.
    if (amount_.at_rest_at(0.0f) && pending_) switch_character();
    if (amount_.at_rest_at(0.0f)) {
        idle_ = true;
        return false;
    }
    if (idle_) {
        clear_histories();
        phase_a_ = 0.0f;
        phase_b_ = 0.37f;
        // Ramps advance only in plan_frames, so width and tone changes made while idle are still
        // unfinished here and are jumped to their targets.
        width_.snap();
        tone_.snap();
        idle_ = false;
    }
    return true;
}

// The frame promise is left alone, so after a reset in mid-block the remaining frames can still be
// planned together.
void PreparedDoublerV2::reset(const FullEffectsParameters& p) noexcept {
    idle_ = false;
    pending_.reset();
    character_ = character_of(p);
    requested_amount_ = requested_amount(p);
    clear_histories();
    amount_ = LinearRamp::at(requested_amount_);
    width_ = LinearRamp::at(width_of(p));
    tone_ = LinearRamp::at(tone_of(p));
    low_pass_a_ = OnePoleLowpass(rate_, tone_.target);
    low_pass_b_ = OnePoleLowpass(rate_, tone_.target);
    phase_a_ = 0.0f;
    phase_b_ = 0.37f;
}

// The ramps and LFO phases advanced by up to `frames` frames, stopping
// before a frame that switches the character (unless it is the first), and
// the taps' reads of those frames: each tap lies over 12 ms back, so no frame
// reads what the planned frames before it write (see read_taps_ahead).
void PreparedDoublerV2::plan_frames(std::size_t frames) noexcept {
    std::array<float, 2 * k_plan_frames> arguments;
    // Only the first frame switches; so the voicing and the phase steps hold
    // for the whole plan.
    if (frames > 0 && amount_.at_rest_at(0.0f) && pending_) switch_character();
    const Voicing& v = k_voicing[character_ ? 1 : 0];
    const float step_a = v.a.lfo_hz / rate_f_;
    const float step_b = v.b.lfo_hz / rate_f_;
    std::size_t planned = 0;
    for (; planned < frames; ++planned) {
        // If the amount reaches 0 after 10 frames, the plan ends at 10 and the next one switches
        // on its first frame. Switching here would clear the history under frames already planned.
        if (planned > 0 && amount_.at_rest_at(0.0f) && pending_) break;
        amount_at_[planned] = amount_.next();
        width_at_[planned] = width_.next();
        tone_at_[planned] = tone_.next();
        // The phase is used before it is stepped, so the first frame after a reset reads tap a
        // exactly at its centre.
        arguments[planned] = k_two_pi * phase_a_;
        arguments[k_plan_frames + planned] = k_two_pi * phase_b_;
        phase_a_ = wrap_unit(phase_a_ + step_a);
        phase_b_ = wrap_unit(phase_b_ + step_b);
    }
    // The sines first (glibc's bits on every platform), so that the
    // arithmetic after them vectorises.
    std::array<float, 2 * k_plan_frames> sines;
    platform::batch_math::sin_f32_fixed(arguments.data(), sines.data(), planned);
    platform::batch_math::sin_f32_fixed(arguments.data() + k_plan_frames, sines.data() + k_plan_frames, planned);
    PlanRow delay_a, delay_b;
    for (std::size_t t = 0; t < planned; ++t) {
        const float ms_a = v.a.centre_ms + v.a.swing_ms * sines[t];
        const float ms_b = v.b.centre_ms + v.b.swing_ms * sines[k_plan_frames + t];
        delay_a[t] = rate_f_ * ms_a / 1000.0f;
        delay_b[t] = rate_f_ * ms_b / 1000.0f;
    }
    std::array<std::int32_t, k_plan_frames> whole;
    PlanRow fraction;
    split_read_delays(delay_a.data(), buffer_.length(), whole.data(), fraction.data(), planned);
    // Both channels hold the same mono sum; tap a reads the left and tap b the right. The write
    // index is still that of the plan's first frame.
    read_taps_ahead(buffer_.left(), buffer_.write_index(), buffer_.fill(), whole.data(), fraction.data(),
                    read_a_.data(), planned);
    split_read_delays(delay_b.data(), buffer_.length(), whole.data(), fraction.data(), planned);
    read_taps_ahead(buffer_.right(), buffer_.write_index(), buffer_.fill(), whole.data(), fraction.data(),
                    read_b_.data(), planned);
    plan_frames_ = planned;
    plan_position_ = 0;
}

std::pair<float, float> PreparedDoublerV2::process_sample(float x_l, float x_r) noexcept {
    // Without a promise this plans one frame; a promise of 100 gives plans of 32, 32, 32 and 4.
    if (plan_position_ == plan_frames_) plan_frames(std::clamp<std::size_t>(promised_frames_, 1, k_plan_frames));
    const std::size_t t = plan_position_++;
    if (promised_frames_ > 0) --promised_frames_;
    const float a = amount_at_[t];
    const float w = width_at_[t];
    const float tone = tone_at_[t];
    low_pass_a_.set_cutoff(rate_, tone, 0);
    low_pass_b_.set_cutoff(rate_, tone, 0);

    const float out_a = dc_a_.process(low_pass_a_.process(read_a_[t]));
    const float out_b = dc_b_.process(low_pass_b_.process(read_b_[t]));
    const float mono = (x_l + x_r) * 0.5f;
    buffer_.write(mono, mono);

    // Returns the input bit for bit, but only after the filters and buffer have advanced, so their
    // histories stay continuous.
    if (a == 0.0f) return {x_l, x_r};
    const float mid = (out_a + out_b) * 0.125f;
    // Side enters left and right with opposite signs, so it cancels when the output is summed to
    // mono and only the mid part remains.
    const float side = (out_a - out_b) * 0.5f;
    return {x_l + a * ((1.0f - w) * mid + w * side), x_r + a * ((1.0f - w) * mid - w * side)};
}

// The caller must keep `frames` within what is left of the plan, which also bounds the local rows.
void PreparedDoublerV2::run_planned(float* x_l, float* x_r, std::size_t frames) noexcept {
    const std::size_t t0 = plan_position_;
    plan_position_ += frames;
    // Both taps' filters side by side, so that their recursions overlap.
    PlanRow out_a, out_b, mono;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = t0 + i;
        low_pass_a_.set_cutoff(rate_, tone_at_[t], 0);
        low_pass_b_.set_cutoff(rate_, tone_at_[t], 0);
        out_a[i] = dc_a_.process(low_pass_a_.process(read_a_[t]));
        out_b[i] = dc_b_.process(low_pass_b_.process(read_b_[t]));
    }
    // The mono sum must be taken before the last loop overwrites the input in place.
    for (std::size_t i = 0; i < frames; ++i) mono[i] = (x_l[i] + x_r[i]) * 0.5f;
    buffer_.write_block(mono.data(), mono.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = t0 + i;
        const float a = amount_at_[t];
        const float w = width_at_[t];
        const float mid = (out_a[i] + out_b[i]) * 0.125f;
        const float side = (out_a[i] - out_b[i]) * 0.5f;
        const float l = x_l[i] + a * ((1.0f - w) * mid + w * side);
        const float r = x_r[i] + a * ((1.0f - w) * mid - w * side);
        x_l[i] = a == 0.0f ? x_l[i] : l;
        x_r[i] = a == 0.0f ? x_r[i] : r;
    }
}

void PreparedDoublerV2::process_block(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t done = 0; done < frames;) {
        if (plan_position_ == plan_frames_) plan_frames(std::clamp<std::size_t>(promised_frames_, 1, k_plan_frames));
        // Each pass stops at the end of the plan or of the block; leftover planned frames serve
        // the next call.
        const std::size_t n = std::min(frames - done, plan_frames_ - plan_position_);
        run_planned(left + done, right + done, n);
        // The min keeps the unsigned count from wrapping when more frames are processed than were
        // promised.
        promised_frames_ -= std::min(promised_frames_, n);
        done += n;
    }
}

}  // namespace orvel_full_effects_suite
