#include "pitch/halvorn_tuner/prepared_halvorn_tuner.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "platform/fatal.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace halvorn_tuner {

namespace {

constexpr float k_rms_floor = 1e-4f;
constexpr float k_sum_floor = 1.1920929e-7f;  // f32 epsilon
constexpr float k_threshold = 0.15f;
constexpr float k_max_aperiodicity = 0.95f;
constexpr float k_min_confidence = 0.05f;
constexpr float k_lowest_hz = 27.5f;
constexpr float k_highest_hz = 1200.0f;
constexpr double k_minus_two_pi_1500 = -9424.77796076938;

// clamp(x, lo, hi) for lo <= hi; NaN passes through unchanged.
float clamp_f32(float x, float lo, float hi) noexcept {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// Key of a float in the IEEE total order; NaN of either sign sorts last, so
// it never wins a minimum search.
std::int64_t total_order_key(float x) noexcept {
    if (std::isnan(x)) return std::numeric_limits<std::int64_t>::max();
    const auto bits = std::bit_cast<std::int32_t>(x);
    return bits >= 0 ? static_cast<std::int64_t>(bits)
                     : -static_cast<std::int64_t>(bits & 0x7fffffff) - 1;
}

struct RateRow {
    std::size_t decimation;
    std::uint32_t decimated_rate;
};

RateRow rate_row(std::uint32_t rate) noexcept {
    switch (rate) {
        case 44100: return {7, 6300};
        case 48000: return {8, 6000};
        case 88200: return {14, 6300};
        case 96000: return {16, 6000};
        default: break;
    }
    platform::fatal("AudioSpec validates the supported rate matrix", platform::to_text(rate));
}

}  // namespace

PreparedHalvornTuner PreparedHalvornTuner::prepare(const orvel_core::AudioSpec& spec) noexcept {
    const std::uint32_t rate = spec.sample_rate_hz();
    const RateRow row = rate_row(rate);
    PreparedHalvornTuner tuner;
    tuner.decimation_ = row.decimation;
    tuner.decimated_rate_hz_ = static_cast<float>(row.decimated_rate);
    // Highest pitch 1200 Hz (rounded up), lowest 27.5 Hz (rounded down, as
    // rate * 19066 / 2^19 in integers).
    tuner.min_lag_ = (row.decimated_rate + 1199) / 1200;
    tuner.max_lag_ = (static_cast<std::size_t>(row.decimated_rate) * 19066) >> 19;
    tuner.lowpass_coefficient_ =
        static_cast<float>(1.0 - std::exp(k_minus_two_pi_1500 / static_cast<double>(rate)));
    tuner.cmnd_.fill(1.0f);
    return tuner;
}

void PreparedHalvornTuner::reset() noexcept {
    decimation_phase_ = 0;
    lowpass_ = {};
    ring_write_ = 0;
    ring_fill_ = 0;
    hop_count_ = 0;
    analyses_ = 0;
    reading_.pitch_class = PitchReading::k_no_note;
}

void PreparedHalvornTuner::observe_block(std::span<const float> samples) noexcept {
    const float a = lowpass_coefficient_;
    float s1 = lowpass_[0];
    float s2 = lowpass_[1];
    for (float x : samples) {
        if (!std::isfinite(x)) x = 0.0f;
        s1 = s1 + a * (x - s1);
        s2 = s2 + a * (s1 - s2);
        decimation_phase_ += 1;
        if (decimation_phase_ < decimation_) continue;
        decimation_phase_ = 0;

        ring_[ring_write_] = s2;
        ring_write_ = (ring_write_ + 1) % k_ring_len;
        if (ring_fill_ < k_ring_len) {
            ring_fill_ += 1;
            if (ring_fill_ == k_ring_len) analyse();
        } else {
            hop_count_ += 1;
            if (hop_count_ == k_hop) {
                hop_count_ = 0;
                analyse();
            }
        }
    }
    lowpass_[0] = s1;
    lowpass_[1] = s2;
}

void PreparedHalvornTuner::analyse() noexcept {
    if (analyses_ != std::numeric_limits<std::uint64_t>::max()) analyses_ += 1;

    for (std::size_t i = 0; i < k_ring_len; ++i) frame_[i] = ring_[(ring_write_ + i) % k_ring_len];

    constexpr float k_inv_len = 1.0f / static_cast<float>(k_ring_len);
    float sum = -0.0f;
    for (float x : frame_) sum += x;
    const float mean = sum * k_inv_len;
    float squares = -0.0f;
    for (float x : frame_) {
        const float d = x - mean;
        squares += d * d;
    }
    const float variance = squares * k_inv_len;
    if (!std::isfinite(variance) || std::sqrt(variance) < k_rms_floor) {
        reading_.pitch_class = PitchReading::k_no_note;
        return;
    }

    // Cumulative-mean-normalized difference.
    cmnd_.fill(1.0f);
    const std::size_t terms = k_ring_len - max_lag_;
    float running = 0.0f;
    for (std::size_t tau = 1; tau <= max_lag_; ++tau) {
        const float d = kernel_.difference(frame_, tau, terms);
        running += d;
        if (tau > 0xffff || tau >= k_cmnd_len) {
            platform::fatal("YIN lag is bounded by the 240-frame scratch contract", platform::to_text(tau));
        }
        const float lag = static_cast<float>(static_cast<std::uint16_t>(tau));
        cmnd_[tau] = running > k_sum_floor ? d * lag / running : 1.0f;
    }

    // Absolute threshold, then down to the local minimum; otherwise the
    // global minimum, unless even that is too aperiodic.
    std::size_t tau = 0;
    bool found = false;
    for (std::size_t t = min_lag_; t <= max_lag_; ++t) {
        if (cmnd_[t] < k_threshold) {
            tau = t;
            found = true;
            break;
        }
    }
    if (found) {
        while (tau < max_lag_ && cmnd_[tau] > cmnd_[tau + 1]) tau += 1;
    } else {
        tau = min_lag_;
        for (std::size_t t = min_lag_ + 1; t <= max_lag_; ++t) {
            if (total_order_key(cmnd_[t]) < total_order_key(cmnd_[tau])) tau = t;
        }
        if (cmnd_[tau] > k_max_aperiodicity) {
            reading_.pitch_class = PitchReading::k_no_note;
            return;
        }
    }

    // Parabolic refinement on the normalized difference.
    float fractional_lag = static_cast<float>(tau);
    if (tau >= 2 && tau < max_lag_) {
        const float a = cmnd_[tau - 1];
        const float b = cmnd_[tau];
        const float c = cmnd_[tau + 1];
        const float den = c + (a - 2.0f * b);
        if (std::fabs(den) > k_sum_floor) {
            fractional_lag = static_cast<float>(tau) + clamp_f32((a - c) * 0.5f / den, -0.5f, 0.5f);
        }
    }

    const float frequency = decimated_rate_hz_ / fractional_lag;
    const float confidence = clamp_f32(1.0f - cmnd_[tau], 0.0f, 1.0f);
    const auto reject = [&]() noexcept {
        reading_.pitch_class = PitchReading::k_no_note;
        reading_.frequency_hz = frequency;
        reading_.confidence = confidence;
    };
    if (!(std::isfinite(frequency) && frequency >= k_lowest_hz && frequency <= k_highest_hz &&
          confidence >= k_min_confidence)) {
        reject();
        return;
    }

    const float m = 12.0f * std::log2(frequency / 440.0f) + 69.0f;
    const std::int32_t n = platform::saturating_round<std::int32_t>(m);
    const std::int64_t octave = (n >= 0 ? n / 12 : -((-static_cast<std::int64_t>(n) + 11) / 12)) - 1;
    if (octave < -128 || octave > 127) {
        reject();
        return;
    }
    const std::int32_t pitch_class = ((n % 12) + 12) % 12;
    reading_ = PitchReading{
        .cents = (m - static_cast<float>(n)) * 100.0f,
        .frequency_hz = frequency,
        .confidence = confidence,
        .octave = static_cast<std::int8_t>(octave),
        .pitch_class = static_cast<std::uint8_t>(pitch_class),
    };
}

}  // namespace halvorn_tuner
