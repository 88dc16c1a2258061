#pragma once

// The pieces of the low end's three-band compressors: a one-pole crossover
// (low = LP_a(x), rest = x - low, middle = LP_b(rest), high = rest - middle,
// so the three bands sum back to x), and a band whose envelope and gain follow
// their targets as one-pole smoothers g = c g + (1 - c) target.

#include <cmath>
#include <cstdint>

namespace orvel_full_dsp {

// exp(-1 / (rate x seconds)) in f32: the coefficient of a one-pole follower.
inline float follower_coefficient(std::uint32_t sample_rate_hz, float seconds) noexcept {
    return std::exp(-1.0f / (static_cast<float>(sample_rate_hz) * seconds));
}

// g = c g + (1 - c) target
inline float follow(float current, float target, float c) noexcept { return c * current + (1.0f - c) * target; }

struct BandSplit {
    float low;
    float middle;
    float high;
};

// Two one-pole low passes, y += (x - y) c with c = 1 - exp(-2 pi f / rate);
// states below the normal range become 0.0.
class OnePoleCrossover {
public:
    OnePoleCrossover(std::uint32_t sample_rate_hz, float low_hz, float middle_hz) noexcept;

    BandSplit split(float x) noexcept {
        low_state_ = flush(low_state_ + (x - low_state_) * low_c_);
        const float rest = x - low_state_;
        middle_state_ = flush(middle_state_ + (rest - middle_state_) * middle_c_);
        return {low_state_, middle_state_, rest - middle_state_};
    }
    void clear() noexcept {
        low_state_ = 0.0f;
        middle_state_ = 0.0f;
    }

private:
    static float flush(float v) noexcept { return std::fabs(v) < 0x1p-126f ? 0.0f : v; }

    float low_c_;
    float low_state_ = 0.0f;
    float middle_c_;
    float middle_state_ = 0.0f;
};

class CompressorBand {
public:
    CompressorBand(std::uint32_t sample_rate_hz, float threshold, float ratio, float attack_seconds,
                   float release_seconds) noexcept
        : threshold_(threshold),
          ratio_(ratio),
          attack_(follower_coefficient(sample_rate_hz, attack_seconds)),
          release_(follower_coefficient(sample_rate_hz, release_seconds)) {}

    // Follows the band's level (attack when rising) and then its gain (attack
    // when the static gain is lower than the present one); returns the gain.
    float update(float magnitude) noexcept {
        envelope_ = follow(envelope_, magnitude, magnitude > envelope_ ? attack_ : release_);
        const float target = static_gain(envelope_);
        gain_ = follow(gain_, target, target < gain_ ? attack_ : release_);
        return gain_;
    }

    // 1 at or below the threshold (or 2^-23), else
    // clamp((threshold + (env - threshold) / ratio) / env, 0, 1).
    float static_gain(float envelope) const noexcept {
        if (envelope <= threshold_ || envelope <= 0x1p-23f) return 1.0f;
        const float g = (threshold_ + (envelope - threshold_) / ratio_) / envelope;
        return g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
    }

    void clear() noexcept {
        envelope_ = 0.0f;
        gain_ = 1.0f;
    }
    float envelope() const noexcept { return envelope_; }
    float gain() const noexcept { return gain_; }

private:
    float threshold_;
    float ratio_;
    float attack_;
    float release_;
    float envelope_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace orvel_full_dsp
