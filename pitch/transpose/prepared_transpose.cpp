/*
 * Turns stereo blocks into their transposed form one frame at a time: each frame is sanitized,
 * swapped into the dry delay, fed to the vocoders, blended between the two engines while a shift
 * change fades, and mixed dry against wet. The setters only arm, queue or retarget; the frame loop
 * carries the change through. Both machines meet in active_shift_: the end of a crossfade sets it
 * and the wet/dry ramp takes its target from it, so a change to or from shift 0 moves the ramp
 * only once the new engine has taken over.
 */
#include "pitch/transpose/prepared_transpose.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "pitch/transpose/transpose_storage.hpp"

namespace orvel_transpose {

namespace {

constexpr float k_half_pi = std::numbers::pi_v<float> / 2.0f;
constexpr std::uint32_t k_ramp_milliseconds = 20;

// max(1, round(rate x 20 / 1000)), rounded half away from zero.
std::uint32_t ramp_frames_at(std::uint32_t sample_rate_hz) noexcept {
    // The product is taken in double, so it cannot wrap in 32 bits: 44100 gives 882, 48000 gives
    // 960. The floor of 1 keeps retarget_mix from dividing by 0.
    const double frames = std::round(static_cast<double>(sample_rate_hz) * k_ramp_milliseconds / 1000.0);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(frames));
}

float equal_power_mix(float dry, float wet, float share) noexcept {
    // The exact ends return one signal untouched: dry stays bit-identical to the delayed input,
    // and a non-finite wet value cannot leak in through a product with 0. In between the squared
    // weights sum to 1; at share 0.5 both are about 0.707.
    if (share == 0.0f) return dry;
    if (share == 1.0f) return wet;
    const float c = std::isnan(share) ? 0.0f : std::min(std::max(share, 0.0f), 1.0f);
    return dry * scalar_phase_cos(c * k_half_pi) + wet * scalar_phase_sin(c * k_half_pi);
}

}  // namespace

PreparedTranspose PreparedTranspose::prepare(const TransposeSpec& spec, bool enabled, Shift shift) {
    return PreparedTranspose(spec, enabled, shift);
}

PreparedTranspose::PreparedTranspose(const TransposeSpec& spec, bool enabled, Shift shift)
    : spec_(spec),
      cache_(spec.analysis_frames() / 2 + 1),
      engines_{StereoPitchEngine(spec, shift), StereoPitchEngine(spec, shift)},
      delay_(spec.analysis_frames()),
      ramp_length_(ramp_frames_at(spec.sample_rate_hz())),
      enabled_(enabled),
      requested_shift_(shift),
      active_shift_(shift) {
    // settled_mix reads enabled_ and active_shift_, which are declared after the mix fields, so
    // the start values are set in the body.
    mix_current_ = mix_target_ = settled_mix();
}

void PreparedTranspose::retarget_mix() noexcept {
    const float target = settled_mix();
    // Setting the same target again must not restart a ramp under way.
    if (std::bit_cast<std::uint32_t>(target) == std::bit_cast<std::uint32_t>(mix_target_)) return;
    mix_target_ = target;
    // Starting from the current share avoids a jump on a reversal, which still takes the full
    // ramp: from 0.25 to 0 in 960 frames the step is -0.25 / 960.
    mix_step_ = (target - mix_current_) / static_cast<float>(ramp_length_);
    mix_remaining_ = ramp_length_;
}

void PreparedTranspose::set_enabled(bool enabled) noexcept {
    enabled_ = enabled;
    retarget_mix();
}

std::expected<void, TransposeParameterError> PreparedTranspose::try_set_shift(Shift shift) noexcept {
    if (shift < capo_live::k_lowest_live_shift || shift > capo_live::k_highest_live_shift) {
        return std::unexpected(TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, shift});
    }
    set_shift(shift);
    return {};
}

void PreparedTranspose::arm(Shift shift) noexcept {
    // Restarts the engine that is not heard. On a re-arm this drops what it had gathered for the
    // former pending shift, so the wait begins again at N.
    engines_[1 - active_].reset_to_shift(shift);
    change_.state = EngineChange::Armed;
    change_.pending_shift = shift;
    change_.wait_frames = spec_.analysis_frames();
    change_.position = 0;
    change_.queued = false;
}

void PreparedTranspose::set_shift(Shift shift) noexcept {
    // Recorded in every state, so reset() starts at the latest request even if that was still
    // pending or queued.
    requested_shift_ = shift;
    switch (change_.state) {
        case EngineChange::Idle:
            if (shift != active_shift_) arm(shift);
            break;
        case EngineChange::Armed:
            if (shift == active_shift_) {
                engines_[1 - active_].reset_to_shift(active_shift_);
                change_.state = EngineChange::Idle;
                retarget_mix();
            } else if (shift != change_.pending_shift) {
                arm(shift);
            }
            break;
        case EngineChange::Crossfading:
            if (shift == change_.pending_shift) {
                change_.queued = false;
            } else {
                // There is one slot and the last request wins: during a fade from -5 to -7, asking
                // for -9 and then -5 leaves -5 queued.
                change_.queued = true;
                change_.queued_shift = shift;
            }
            break;
    }
}

void PreparedTranspose::apply_parameters(bool enabled, Shift shift) noexcept {
    set_enabled(enabled);
    set_shift(shift);
}

void PreparedTranspose::reset() noexcept {
    // Comes first because the engines and settled_mix below both depend on it.
    active_shift_ = requested_shift_;
    active_ = 0;
    for (StereoPitchEngine& engine : engines_) engine.reset_to_shift(active_shift_);
    delay_.clear();
    cache_.invalidate();
    change_ = EngineChangeState{};
    mix_current_ = mix_target_ = settled_mix();
    mix_step_ = 0.0f;
    mix_remaining_ = 0;
    counts_ = {};
    sample_counter_ = 0;
}

void PreparedTranspose::run_engines(float left, float right, float& wet_left, float& wet_right) noexcept {
    StereoPitchEngine& active = engines_[active_];
    if (change_.state == EngineChange::Idle) {
        wet_left = active.left.process_sample(left, sample_counter_, nullptr, 0);
        wet_right = active.right.process_sample(right, sample_counter_, nullptr, 1);
        return;
    }
    // Both engines get the same input at the same counter, so one can reuse the other's spectrum.
    // In the idle case above only one engine runs and there is nothing to share.
    SpectrumCache* cache = bypass_cache_ ? nullptr : &cache_;
    float out[2][2];
    for (int e = 0; e < 2; ++e) {
        out[e][0] = engines_[e].left.process_sample(left, sample_counter_, cache, 0);
        out[e][1] = engines_[e].right.process_sample(right, sample_counter_, cache, 1);
    }
    wet_left = out[active_][0];
    wet_right = out[active_][1];
    other_left_ = out[1 - active_][0];
    other_right_ = out[1 - active_][1];
}

void PreparedTranspose::advance_engine_change(float& wet_left, float& wet_right) noexcept {
    if (change_.state == EngineChange::Armed) {
        // The wait is exactly N frames: 1024 takes 1023 decrements and one frame that switches
        // state. That frame is still unblended; the fade starts on the next.
        if (change_.wait_frames >= 2) {
            --change_.wait_frames;
        } else {
            change_.state = EngineChange::Crossfading;
            change_.position = 0;
            change_.length = ramp_length_;
        }
        return;
    }
    if (change_.state != EngineChange::Crossfading) return;
    // Incremented before use, so progress runs from 1 / 960 to exactly 1 on the last frame.
    change_.position += 1;
    const float progress = std::min(
        1.0f, static_cast<float>(change_.position) / static_cast<float>(std::max<std::uint32_t>(change_.length, 1)));
    const float theta = progress * k_half_pi;
    const float c = scalar_phase_cos(theta);
    const float s = scalar_phase_sin(theta);
    wet_left = wet_left * c + other_left_ * s;
    wet_right = wet_right * c + other_right_ * s;
    if (change_.position >= change_.length) finish_crossfade();
}

void PreparedTranspose::finish_crossfade() noexcept {
    const int former = active_;
    active_ = 1 - active_;
    active_shift_ = change_.pending_shift;
    change_.state = EngineChange::Idle;
    // Needs the new active_shift_. next_mix runs later in the same frame, so the ramp's first step
    // falls on the fade's last frame.
    retarget_mix();
    engines_[former].reset_to_shift(active_shift_);
    const bool queued = change_.queued;
    change_.queued = false;
    if (queued && change_.queued_shift != active_shift_) arm(change_.queued_shift);
}

float PreparedTranspose::next_mix() noexcept {
    if (mix_remaining_ > 0) {
        mix_current_ += mix_step_;
        --mix_remaining_;
        // Repeated additions of a rounded step may miss the target; the exact value lets
        // equal_power_mix take its 0 and 1 branches.
        if (mix_remaining_ == 0) mix_current_ = mix_target_;
    }
    return mix_current_;
}

std::expected<void, TransposeProcessError> PreparedTranspose::process_planar_in_place(std::span<float> left,
                                                                                      std::span<float> right) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(TransposeProcessError::channel_length_mismatch(left.size(), right.size()));
    }
    if (left.size() > spec_.max_block_frames()) {
        return std::unexpected(TransposeProcessError::input_block_too_large(left.size(), spec_.max_block_frames()));
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float in_left = sanitized(left[i], counts_.input_left);
        const float in_right = sanitized(right[i], counts_.input_right);
        float dry_left = in_left;
        float dry_right = in_right;
        delay_.exchange(dry_left, dry_right);
        float wet_left = 0.0f;
        float wet_right = 0.0f;
        run_engines(in_left, in_right, wet_left, wet_right);
        // Must follow run_engines, which fills other_left_ and other_right_, and precede next_mix,
        // whose target it may change.
        advance_engine_change(wet_left, wet_right);
        const float share = next_mix();
        left[i] = sanitized(equal_power_mix(dry_left, wet_left, share), counts_.output_left);
        right[i] = sanitized(equal_power_mix(dry_right, wet_right, share), counts_.output_right);
        sample_counter_ += 1;
    }
    return {};
}

}  // namespace orvel_transpose
