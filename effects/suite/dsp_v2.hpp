#pragma once

// Signal primitives shared by the rack's units: a linear value ramp, a biquad
// whose coefficients ramp, a stereo circular delay buffer with a fill count, a
// one-pole low pass with a ramped coefficient, and three helpers. Everything
// works on single samples and is allocation-free after construction.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "effects/common/numeric.hpp"
#include "effects/common/saturating_counter.hpp"

namespace orvel_full_effects_suite {

// Every coefficient helper clamps frequencies to 10 Hz ..= 0.45 x rate
// (NaN to the lower bound). Needs a rate of at least 23 Hz.
inline float clamp_frequency(std::uint32_t rate, float hz) noexcept {
    return orvel_effects::clamp_nan_to_low(hz, 10.0f, 0.45f * static_cast<float>(rate));
}

// Copies `count` samples (the ranges must not overlap) with the copying
// inline, eight at a time: the rack's copies are a few dozen samples, for
// which a call of memmove (what std::copy_n becomes for a count the compiler
// cannot see) costs more than the copy.
inline void copy_samples(const float* from, std::size_t count, float* to) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) std::memcpy(to + i, from + i, 8 * sizeof(float));
    if ((count & 4u) != 0) {
        std::memcpy(to + i, from + i, 4 * sizeof(float));
        i += 4;
    }
    if ((count & 2u) != 0) {
        std::memcpy(to + i, from + i, 2 * sizeof(float));
        i += 2;
    }
    if ((count & 1u) != 0) to[i] = from[i];
}

// Whether two runs of `count` floats hold the same bits; without an early
// exit, so that the loop vectorises.
inline bool same_bits_over(const float* a, const float* b, std::size_t count) noexcept {
    std::uint32_t differ = 0;
    for (std::size_t i = 0; i < count; ++i)
        differ |= std::bit_cast<std::uint32_t>(a[i]) ^ std::bit_cast<std::uint32_t>(b[i]);
    return differ == 0;
}

// A value that glides linearly to its target over a number of frames.
struct LinearRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::uint32_t remaining = 0;

    static constexpr LinearRamp at(float value) noexcept { return LinearRamp{value, value, 0.0f, 0}; }

    // A target equal bit for bit to the current one changes nothing (a running
    // ramp continues); 0 frames jumps.
    void retarget(float value, std::uint32_t frames) noexcept {
        if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(target)) return;
        target = value;
        if (frames > 0) {
            step = (value - current) / static_cast<float>(frames);
            remaining = frames;
        } else {
            current = value;
            step = 0.0f;
            remaining = 0;
        }
    }

    // Moves one step, then returns the current value; lands exactly on the target.
    float next() noexcept {
        if (remaining > 0) {
            current += step;
            --remaining;
            if (remaining == 0) {
                current = target;
                step = 0.0f;
            }
        }
        return current;
    }

    // The next `frames` values next() returns, one after another, into out.
    void next_into(float* out, std::size_t frames) noexcept {
        if (remaining == 0) {
            for (std::size_t i = 0; i < frames; ++i) out[i] = current;
            return;
        }
        for (std::size_t i = 0; i < frames; ++i) out[i] = next();
    }

    void snap() noexcept {
        current = target;
        step = 0.0f;
        remaining = 0;
    }

    // Compared as floats, so -0.0 counts as 0.
    bool at_rest_at(float value) const noexcept { return remaining == 0 && current == value && target == value; }
    bool at_rest() const noexcept { return remaining == 0; }
};

// Biquad coefficients with a0 normalized to 1.
struct BiquadCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    bool operator==(const BiquadCoefficients&) const = default;
};

// Transposed direct form II with ramped f32 coefficients and f64 state.
class SmoothedBiquad {
public:
    SmoothedBiquad() noexcept : SmoothedBiquad(BiquadCoefficients{}) {}
    explicit SmoothedBiquad(const BiquadCoefficients& c) noexcept
        : b0_(LinearRamp::at(c.b0)),
          b1_(LinearRamp::at(c.b1)),
          b2_(LinearRamp::at(c.b2)),
          a1_(LinearRamp::at(c.a1)),
          a2_(LinearRamp::at(c.a2)) {}

    // Each coefficient ramps on its own; an unchanged target keeps its ramp.
    void set_coefficients(const BiquadCoefficients& c, std::uint32_t frames) noexcept {
        b0_.retarget(c.b0, frames);
        b1_.retarget(c.b1, frames);
        b2_.retarget(c.b2, frames);
        a1_.retarget(c.a1, frames);
        a2_.retarget(c.a2, frames);
        ramping_ = !ramps_at_rest();
    }

    float process(float x) noexcept {
        // A ramp at rest returns its value unchanged, so steady coefficients
        // skip the five ramp steps.
        if (ramping_) {
            b0_.next();
            b1_.next();
            b2_.next();
            a1_.next();
            a2_.next();
            ramping_ = !ramps_at_rest();
        }
        const double b0 = b0_.current;
        const double b1 = b1_.current;
        const double b2 = b2_.current;
        const double a1 = a1_.current;
        const double a2 = a2_.current;
        const double xd = x;
        const double y = std::fma(b0, xd, s1_);
        s1_ = std::fma(b1, xd, s2_) - a1 * y;
        s2_ = b2 * xd - a2 * y;
        return static_cast<float>(y);
    }

    // Snaps every ramp and clears the state.
    void reset() noexcept {
        b0_.snap();
        b1_.snap();
        b2_.snap();
        a1_.snap();
        a2_.snap();
        ramping_ = false;
        s1_ = 0.0;
        s2_ = 0.0;
    }

    BiquadCoefficients targets() const noexcept { return {b0_.target, b1_.target, b2_.target, a1_.target, a2_.target}; }
    BiquadCoefficients current() const noexcept {
        return {b0_.current, b1_.current, b2_.current, a1_.current, a2_.current};
    }
    bool ramps_at_rest() const noexcept {
        return b0_.at_rest() && b1_.at_rest() && b2_.at_rest() && a1_.at_rest() && a2_.at_rest();
    }
    double s1() const noexcept { return s1_; }
    double s2() const noexcept { return s2_; }
    // For loops that run sections at rest side by side with process()'s
    // arithmetic: they read current() and the state, and leave the state
    // they end in here.
    void set_state(double s1, double s2) noexcept {
        s1_ = s1;
        s2_ = s2;
    }

private:
    LinearRamp b0_, b1_, b2_, a1_, a2_;
    bool ramping_ = false;
    double s1_ = 0.0;
    double s2_ = 0.0;
};

// An interpolated read of a circular buffer in which never-written history
// reads as silence. Delay 1 is the newest sample; the sample at integer delay
// k lies at (w - k) mod n and exists only when k <= fill. Linear below 6
// frames (delay clamped to 1..=n-2), Catmull-Rom from 6 (delay clamped to
// 2..=n-3). A NaN delay reads at the minimum delay. Needs n >= 3. Inline:
// every unit calls it several times per frame.
inline float fractional_read_with_history(std::span<const float> buffer, std::size_t write_index, float delay,
                                          std::size_t fill) noexcept {
    using orvel_effects::clamp_nan_to_low;
    const std::size_t n = buffer.size();
    const auto sample_at = [&](std::size_t k) noexcept {
        if (k > fill) return 0.0f;
        return buffer[write_index >= k ? write_index - k : write_index + n - k];
    };
    if (n < 6) {
        const float d = clamp_nan_to_low(delay, 1.0f, static_cast<float>(n - 2));
        const float whole = std::floor(d);
        const std::size_t k = static_cast<std::size_t>(whole);
        const float f = d - whole;
        const float y0 = sample_at(k);
        const float y1 = sample_at(k + 1);
        return y0 + f * (y1 - y0);
    }
    const float d = clamp_nan_to_low(delay, 2.0f, static_cast<float>(n - 3));
    const float whole = std::floor(d);
    const std::size_t k = static_cast<std::size_t>(whole);
    const float f = d - whole;
    const float ym = sample_at(k - 1);
    const float y0 = sample_at(k);
    const float y1 = sample_at(k + 1);
    const float y2 = sample_at(k + 2);
    const float c3 = -0.5f * ym + 1.5f * y0 - 1.5f * y1 + 0.5f * y2;
    const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c1 = 0.5f * (y1 - ym);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

// Reading a circular buffer ahead, for a stretch of frames at once, with the
// same results as fractional_read_with_history frame by frame (n >= 6: the
// Catmull-Rom case). A line that is read and written every frame can read
// frame i of the stretch before frames 0 .. i-1 are written exactly when the
// whole part of its delay is at least i + 2 (the newest sample it reads is
// then older than the stretch).
//
// The whole part (after the clamp to 2 ..= n-3, NaN to 2) and the fraction
// of each delay.
void split_read_delays(const float* delays, std::size_t n, std::int32_t* whole, float* fraction,
                       std::size_t frames) noexcept;
// How many frames from the start of a stretch can read before any of them
// writes, given each frame's shortest whole delay (at least 1).
std::size_t frames_readable_ahead(const std::int32_t* shortest_whole, std::size_t frames) noexcept;
// The interpolated reads of frames 0 .. frames-1, where frame i sees the
// buffer as it is now with i more samples written (write index and fill
// advanced by i). Needs every whole[i] >= i + 2.
void read_taps_ahead(std::span<const float> buffer, std::size_t write_index, std::size_t fill,
                     const std::int32_t* whole, const float* fraction, float* out, std::size_t frames) noexcept;

// Two channels of circular history with a shared write index and fill count.
class StereoDelayBuffer {
public:
    // Length max(frames, 4), zeroed. Allocates.
    explicit StereoDelayBuffer(std::size_t frames);

    void write(float left, float right) noexcept {
        left_[write_index_] = left;
        right_[write_index_] = right;
        if (fill_ < left_.size()) ++fill_;
        ++write_index_;
        if (write_index_ == left_.size()) write_index_ = 0;
    }

    // write() of `frames` frames in turn.
    void write_block(const float* left, const float* right, std::size_t frames) noexcept {
        const std::size_t n = left_.size();
        for (std::size_t done = 0; done < frames;) {
            const std::size_t run = std::min(frames - done, n - write_index_);
            copy_samples(left + done, run, left_.data() + write_index_);
            copy_samples(right + done, run, right_.data() + write_index_);
            write_index_ += run;
            if (write_index_ == n) write_index_ = 0;
            done += run;
        }
        fill_ = std::min(n, fill_ + frames);
    }

    float read_left(float delay) const noexcept {
        return fractional_read_with_history(left_, write_index_, delay, fill_);
    }
    float read_right(float delay) const noexcept {
        return fractional_read_with_history(right_, write_index_, delay, fill_);
    }

    // Everything reads as 0 again; the memory is kept (and not rewritten).
    void clear() noexcept {
        write_index_ = 0;
        fill_ = 0;
    }

    std::size_t length() const noexcept { return left_.size(); }
    std::size_t write_index() const noexcept { return write_index_; }
    std::size_t fill() const noexcept { return fill_; }
    std::span<const float> left() const noexcept { return left_; }
    std::span<const float> right() const noexcept { return right_; }

private:
    std::vector<float> left_;
    std::vector<float> right_;
    std::size_t write_index_ = 0;
    std::size_t fill_ = 0;
};

// 1 - exp(-2 pi f / rate) with f clamped to 10 ..= 0.45 rate, in f32.
float one_pole_coefficient(std::uint32_t rate, float cutoff_hz) noexcept;

// y += c (x - y) with a ramped coefficient c.
class OnePoleLowpass {
public:
    OnePoleLowpass(std::uint32_t rate, float cutoff_hz) noexcept
        : coefficient_(LinearRamp::at(one_pole_coefficient(rate, cutoff_hz))), rate_(rate), cutoff_(cutoff_hz) {}

    // Nothing for the same rate and a bit-same cutoff; else the coefficient
    // ramps to its new value.
    void set_cutoff(std::uint32_t rate, float cutoff_hz, std::uint32_t frames) noexcept {
        if (rate == rate_ && std::bit_cast<std::uint32_t>(cutoff_hz) == std::bit_cast<std::uint32_t>(cutoff_)) return;
        rate_ = rate;
        cutoff_ = cutoff_hz;
        coefficient_.retarget(one_pole_coefficient(rate, cutoff_hz), frames);
    }

    float process(float x) noexcept {
        const float c = coefficient_.next();
        y_ = y_ + c * (x - y_);
        return y_;
    }

    void clear_state() noexcept { y_ = 0.0f; }
    void snap() noexcept { coefficient_.snap(); }
    float state() const noexcept { return y_; }
    const LinearRamp& coefficient() const noexcept { return coefficient_; }

private:
    LinearRamp coefficient_;
    float y_ = 0.0f;
    std::uint32_t rate_;
    float cutoff_;
};

// round(ms x rate / 1000) half away from zero, computed in double, saturated,
// and at least 1.
std::uint32_t duration_frames(std::uint32_t rate, float milliseconds) noexcept;

// out = x - previous x + 0.995 previous out.
struct DcBlocker {
    float previous_input = 0.0f;
    float previous_output = 0.0f;
    float process(float x) noexcept {
        const float out = x - previous_input + 0.995f * previous_output;
        previous_input = x;
        previous_output = out;
        return out;
    }
};

// A child's one-byte enable: on exactly when bit 0 is set.
constexpr bool child_byte_on(std::uint8_t byte) noexcept { return (byte & 1u) != 0; }

// Byte c of `flags` (lowest first) for child c: a byte equal to the last one
// seen changes nothing; otherwise it is remembered and the child's enable
// ramp (enable_of(c)) glides to 1 or 0 over `frames`.
template <std::size_t N, typename EnableOf>
void switch_children(std::uint32_t flags, std::array<std::uint8_t, N>& bytes, EnableOf&& enable_of,
                     std::uint32_t frames) noexcept {
    for (std::size_t c = 0; c < N; ++c) {
        const auto byte = static_cast<std::uint8_t>(flags >> (8 * c));
        if (byte == bytes[c]) continue;
        bytes[c] = byte;
        LinearRamp& enable = enable_of(c);
        enable.retarget(child_byte_on(byte) ? 1.0f : 0.0f, frames);
    }
}

// The wet level of a delay or reverb and the count of silent frames that
// lets it idle: level = a x peak + b x level (fused); while the send is
// exactly 0 and the level below 1e-8, the count rises, and from rate/10
// silent frames on the level is held at 0 on every silent frame. (A tail
// stuck on the smallest subnormal in the default floating-point mode must
// still go idle, so this is "from then on", not "on the frame it equals".)
class SilenceGate {
public:
    void follow(float peak, float a, float b, float send, std::uint32_t rate) noexcept {
        level_ = std::fmaf(a, peak, b * level_);
        if (send == 0.0f && level_ < 1e-8f) {
            silent_frames_.increment();
            if (silent_frames_.value() >= rate / 10) level_ = 0.0f;
        } else {
            silent_frames_.clear();
        }
    }
    void clear_count() noexcept { silent_frames_.clear(); }
    void clear() noexcept {
        level_ = 0.0f;
        silent_frames_.clear();
    }
    float level() const noexcept { return level_; }

private:
    float level_ = 0.0f;
    orvel_effects::SaturatingCounter silent_frames_;
};

// R, the glide of every rack unit: max(1, round(rate x 20 / 1000)) frames.
inline std::uint32_t rack_ramp_frames(std::uint32_t rate) noexcept { return duration_frames(rate, 20.0f); }

// (1 - t) / (1 + t) with t = tan(pi f / rate), f clamped as above, the result
// clamped to -0.98 ..= 0.98.
float phaser_coefficient(std::uint32_t rate, float frequency_hz) noexcept;
// The last step of phaser_coefficient: (1 - t) / (1 + t), clamped.
inline float phaser_coefficient_from_tangent(float t) noexcept {
    return orvel_effects::clamp_nan_to_low((1.0f - t) / (1.0f + t), -0.98f, 0.98f);
}

}  // namespace orvel_full_effects_suite
