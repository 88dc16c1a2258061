/*
 * Implements a mono boost made of three fixed filters in series (low shelf, peak, high shelf) and
 * an output gain, plus a switchable wrapper that fades it in and out. Coefficients are computed
 * once from the sample rate; after that only the filter states change. The wrapper mixes the dry
 * and filtered signals during a fade, skips the filter while settled off, and clears its states
 * when it goes off, so switching on again starts from silence. Both classes limit a block to the
 * prepared length.
 */
#include "engine/brisko_full/boost.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

constexpr float k_smallest_normal = std::numeric_limits<float>::min();  // 2^-126
// One float step below 1. It keeps a fade-in that is still running from rounding up to a finished
// mix.
constexpr float k_largest_below_one = 0.99999994f;
constexpr double k_shelf_slope = 0.75;
constexpr double k_peak_q = 0.75;

// Subnormals become zero, so decaying filter states end cleanly instead of lingering. NaN fails
// the comparison and passes through, which lets the health check in process_sample see it.
float flushed(float v) noexcept { return std::abs(v) < k_smallest_normal ? 0.0f : v; }

// Dividing by a0 makes the leading feedback coefficient 1, so it need not be stored. The maths
// stays in double until this point and is rounded to float once.
BoostCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

double omega(double hz, std::uint32_t rate) noexcept { return 2.0 * std::numbers::pi * hz / rate; }

// Shared by both shelves. The slope of 0.75 makes the middle factor 1/0.75 - 1, about 0.333.
double shelf_alpha(double w, double a) noexcept {
    return std::sin(w) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / k_shelf_slope - 1.0) + 2.0);
}

BoostCoefficients low_shelf(double hz, double gain_db, std::uint32_t rate) noexcept {
    // Dividing by 40 rather than 20 gives the square root of the linear gain; the shelf reaches
    // its square. For -5 dB, a is about 0.750 and a * a about 0.562, which is -5 dB.
    const double a = std::pow(10.0, gain_db / 40.0), w = omega(hz, rate), c = std::cos(w);
    const double k = 2.0 * std::sqrt(a) * shelf_alpha(w, a);
    return normalised(a * ((a + 1.0) - (a - 1.0) * c + k), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                      a * ((a + 1.0) - (a - 1.0) * c - k), (a + 1.0) + (a - 1.0) * c + k,
                      -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - k);
}

// Mirrors low_shelf: the signs on the cosine terms are swapped, which moves the gain to the top of
// the spectrum and leaves the lows at unity.
BoostCoefficients high_shelf(double hz, double gain_db, std::uint32_t rate) noexcept {
    const double a = std::pow(10.0, gain_db / 40.0), w = omega(hz, rate), c = std::cos(w);
    const double k = 2.0 * std::sqrt(a) * shelf_alpha(w, a);
    return normalised(a * ((a + 1.0) + (a - 1.0) * c + k), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                      a * ((a + 1.0) + (a - 1.0) * c - k), (a + 1.0) - (a - 1.0) * c + k,
                      2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - k);
}

BoostCoefficients peak(double hz, double gain_db, std::uint32_t rate) noexcept {
    const double a = std::pow(10.0, gain_db / 40.0), w = omega(hz, rate), c = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * k_peak_q);
    // At the centre frequency the response is (alpha * a) / (alpha / a), or a squared. For +2.5 dB
    // that is about 1.155 squared, or 1.33.
    return normalised(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

}  // namespace

std::string to_string(const BoostLaneError& error) {
    return platform::text_single("UnsupportedLanes", platform::to_text(error.lanes));
}

std::string to_string(const BoostBlockTooLong& error) {
    return platform::text_fields(
        "BlockTooLong", {{"length", platform::to_text(error.length)}, {"maximum", platform::to_text(error.maximum)}});
}

std::array<BoostCoefficients, 3> boost_coefficients(std::uint32_t rate_hz) noexcept {
    return {low_shelf(150.0, -5.0, rate_hz), peak(800.0, 2.5, rate_hz), high_shelf(4500.0, -1.5, rate_hz)};
}

// ---------------------------------------------------------------------------

std::expected<PreparedBriskoFullBoost, BoostLaneError> PreparedBriskoFullBoost::prepare(
    orvel_core::AudioSpec format) noexcept {
    if (format.lanes() != 1) return std::unexpected(BoostLaneError{format.lanes()});
    return PreparedBriskoFullBoost(format);
}

PreparedBriskoFullBoost::PreparedBriskoFullBoost(orvel_core::AudioSpec format) noexcept
    : format_(format), coefficients_(boost_coefficients(format.sample_rate_hz())) {}

float PreparedBriskoFullBoost::process_sample(float x) noexcept {
    // A NaN or infinity must not reach the recursive states, where it would persist, so it is
    // counted and replaced by silence. The counter stops at its maximum instead of wrapping.
    if (!std::isfinite(x)) {
        nonfinite_inputs_ = platform::saturating_add(nonfinite_inputs_, 1);
        x = 0.0f;
    }
    float y = x;
    bool healthy = true;
    for (std::size_t k = 0; k < coefficients_.size(); ++k) {
        const BoostCoefficients& c = coefficients_[k];
        auto& [s1, s2] = states_[k];
        const float in = y;
        y = flushed(c.b0 * in + s1);
        // The order matters: s1 needs the s2 of the previous sample, so s2 is updated last.
        s1 = flushed(c.b1 * in - c.a1 * y + s2);
        s2 = flushed(c.b2 * in - c.a2 * y);
        healthy = healthy && std::isfinite(y) && std::isfinite(s1) && std::isfinite(s2);
    }
    y = flushed(y * k_boost_output_gain);
    // A non-finite result in any section clears all three and outputs zero. The next sample then
    // starts from clean states, and the fault counter keeps the record.
    if (!healthy || !std::isfinite(y)) {
        faults_ = platform::saturating_add(faults_, 1);
        clear_states();
        return 0.0f;
    }
    return y;
}

std::expected<void, BoostBlockTooLong> PreparedBriskoFullBoost::try_process_block(std::span<float> samples) noexcept {
    if (samples.size() > format_.max_block_frames()) {
        return std::unexpected(BoostBlockTooLong{samples.size(), format_.max_block_frames()});
    }
    for (float& x : samples) x = process_sample(x);
    return {};
}

void PreparedBriskoFullBoost::process_block(std::span<float> samples) noexcept {
    // The refusing variant leaves an over-long block untouched; this one silences it, so
    // unprocessed audio does not pass.
    if (!try_process_block(samples)) {
        for (float& x : samples) x = 0.0f;
    }
}

void PreparedBriskoFullBoost::reset() noexcept {
    // A full reset also clears the counters. clear_states alone leaves them, which is why the
    // fault and switch-off paths use that.
    clear_states();
    nonfinite_inputs_ = 0;
    faults_ = 0;
}

void PreparedBriskoFullBoost::clear_states() noexcept { states_ = {}; }

// ---------------------------------------------------------------------------

std::expected<PreparedSwitchableBriskoFullBoost, BoostLaneError> PreparedSwitchableBriskoFullBoost::prepare(
    orvel_core::AudioSpec format) noexcept {
    auto boost = PreparedBriskoFullBoost::prepare(format);
    if (!boost) return std::unexpected(boost.error());
    return PreparedSwitchableBriskoFullBoost(*boost);
}

// A fade lasts a fiftieth of a second, 20 ms, rounded up: 960 frames at 48000 Hz, and 221 at 11025
// Hz, where the exact figure is 220.5. Widening to 64 bits first keeps the addition from
// overflowing.
PreparedSwitchableBriskoFullBoost::PreparedSwitchableBriskoFullBoost(PreparedBriskoFullBoost boost) noexcept
    : boost_(boost), fade_frames_((std::uint64_t{boost.format().sample_rate_hz()} + 49) / 50) {}

void PreparedSwitchableBriskoFullBoost::set_target(bool on) noexcept {
    if (on == enabled_) return;
    enabled_ = on;
    const float target = on ? 1.0f : 0.0f;
    bool fade = false;
    if (target != mix_) {
        const float step = (target - mix_) / static_cast<float>(fade_frames_);
        fade = step == 0.0f || std::isnormal(step);
        if (!fade) mix_ = target;  // a subnormal step: jump
    }
    if (fade) {
        // A switch in mid-fade starts from the current mix, so there is no jump. It still takes
        // the full number of frames: turning back at 0.25 spends all fade_frames_ on that quarter.
        fade_start_ = mix_;
        remaining_ = fade_frames_;
    } else {
        remaining_ = 0;
        if (!on) boost_.clear_states();
    }
}

float PreparedSwitchableBriskoFullBoost::fade_sample(float x) noexcept {
    const float dry = std::isfinite(x) ? x : 0.0f;
    // The filter runs on every fading sample, even on the way out, so its states follow the signal
    // throughout.
    const float wet = boost_.process_sample(x);
    const float target = enabled_ ? 1.0f : 0.0f;
    if (remaining_ == 1) {
        mix_ = target;
        remaining_ = 0;
    } else {
        // k counts from 1 to fade_frames_ - 1, as the final frame is handled above. With 960
        // frames, a fade from 0 gives 1/960 first and 959/960 just before the end.
        const std::uint64_t k = fade_frames_ - remaining_ + 1;
        float mix = fade_start_ + (target - fade_start_) * static_cast<float>(k) / static_cast<float>(fade_frames_);
        // These two limits hold the mix strictly between 0 and 1 near the end of a fade. A mix
        // that hit its target early would look settled while frames remained.
        if (enabled_ && mix > k_largest_below_one) mix = k_largest_below_one;
        if (!enabled_ && mix < k_smallest_normal) mix = k_smallest_normal;
        if (std::fpclassify(mix) == FP_SUBNORMAL) {
            mix_ = target;
            remaining_ = 0;
        } else {
            mix_ = mix;
            --remaining_;
        }
    }
    // Covers both ways a fade-out can end. Without it, the old filter tail would sound at the next
    // switch-on.
    if (remaining_ == 0 && !enabled_) boost_.clear_states();
    if (mix_ == 1.0f) return wet;
    if (mix_ == 0.0f) return dry;
    const double m = mix_;
    const float out = static_cast<float>(static_cast<double>(wet) * m + (1.0 - m) * static_cast<double>(dry));
    return std::isfinite(out) && std::fpclassify(out) != FP_SUBNORMAL ? out : 0.0f;
}

// The first loop uses up any fade left and may stop mid-block; the rest is either filtered or,
// when off, left exactly as it came in.
void PreparedSwitchableBriskoFullBoost::process_unchecked(std::span<float> samples) noexcept {
    std::size_t i = 0;
    for (; i < samples.size() && remaining_ > 0; ++i) samples[i] = fade_sample(samples[i]);
    if (!enabled_) return;
    for (; i < samples.size(); ++i) samples[i] = boost_.process_sample(samples[i]);
}

std::expected<void, BoostBlockTooLong> PreparedSwitchableBriskoFullBoost::try_process_block(
    std::span<float> samples) noexcept {
    if (samples.size() > boost_.format().max_block_frames()) {
        return std::unexpected(BoostBlockTooLong{samples.size(), boost_.format().max_block_frames()});
    }
    process_unchecked(samples);
    return {};
}

void PreparedSwitchableBriskoFullBoost::process_block(std::span<float> samples) noexcept {
    if (!try_process_block(samples)) {
        for (float& x : samples) x = 0.0f;
    }
}

void PreparedSwitchableBriskoFullBoost::reset() noexcept {
    boost_.reset();
    // The switch position survives a reset; only a running fade is cut short, landing on its end
    // value.
    mix_ = enabled_ ? 1.0f : 0.0f;
    remaining_ = 0;
}

}  // namespace orvel_brisko_full
