#include "pitch/core/chromatic_tuner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pitch/core/lag_fit.hpp"
#include "pitch/core/strided_difference.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_core {

namespace {

constexpr float k_rms_floor = 1e-4f;
constexpr float k_epsilon = 1.1920929e-7f;  // 2^-23
constexpr float k_threshold = 0.15f;
constexpr float k_max_aperiodicity = 0.25f;
constexpr float k_min_confidence = 0.75f;
constexpr float k_lowest_hz = 35.0f;
constexpr float k_highest_hz = 1200.0f;
constexpr float k_flush = 1e-20f;
constexpr double k_minus_two_pi_1500 = -9424.77796076938;
// A whole fraction of the chosen lag is the period when the newest audio
// repeats at it about as well as at the lag itself (within this factor and
// this margin): a real period repeats perfectly at its multiples, while a
// tone at twice the period's length repeats far worse at half of it.
constexpr float k_fraction_factor = 2.0f;
constexpr float k_fraction_margin = 0.001f;

constexpr std::size_t k_lanes = PreparedChromaticTuner::k_lanes;

// For the k_lanes lags first_lag, first_lag + 1, ...: the sum of
// (x[i] - x[i + lag])^2 for i = 0..frames-1, each lag's sum by fused
// multiply-adds in index order (so bit for bit the one-lag loop), the lags
// side by side so that their sums do not wait on one another.
[[gnu::always_inline]] inline void squared_differences_loop(const float* x, std::size_t first_lag, std::size_t frames,
                                                            float (&out)[k_lanes]) noexcept {
    float acc[k_lanes] = {};
    for (std::size_t i = 0; i < frames; ++i) {
        const float xi = x[i];
        const float* lagged = x + i + first_lag;
        for (std::size_t j = 0; j < k_lanes; ++j) {
            const float d = xi - lagged[j];
            acc[j] = std::fma(d, d, acc[j]);
        }
    }
    for (std::size_t j = 0; j < k_lanes; ++j) out[j] = acc[j];
}

void squared_differences(const float* x, std::size_t first_lag, std::size_t frames, float (&out)[k_lanes]) noexcept {
    platform::run_cloned<squared_differences_loop>(x, first_lag, frames, out);
}

// Normalized autocorrelation of the mean-removed x at `lag` over `frames`
// terms; 0 when the energies vanish.
float normalized_correlation(const float* x, std::size_t lag, std::size_t frames, float mean) noexcept {
    float ab = 0.0f, aa = 0.0f, bb = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float a = x[i] - mean;
        const float b = x[i + lag] - mean;
        ab = std::fma(a, b, ab);
        aa = std::fma(a, a, aa);
        bb = std::fma(b, b, bb);
    }
    const float norm = std::sqrt(aa * bb);
    return norm > k_epsilon ? ab / norm : 0.0f;
}

float clamp_f32(float x, float lo, float hi) noexcept {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

float flushed(float x) noexcept { return std::fabs(x) < k_flush ? 0.0f : x; }

// m rounded half away from zero as trunc(m + copysign(0.49999997, m)),
// saturating into i32 (NaN to 0).
std::int32_t nearest_note(float m) noexcept {
    if (std::isnan(m)) return 0;
    const float r = std::trunc(m + std::copysign(0.49999997f, m));
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace

bool chromatic_tuner_accepts(float frequency_hz, float confidence) noexcept {
    return std::isfinite(frequency_hz) && frequency_hz >= k_lowest_hz && frequency_hz <= k_highest_hz &&
           confidence >= k_min_confidence;
}

PreparedChromaticTuner PreparedChromaticTuner::prepare(const AudioSpec& spec) noexcept {
    const std::uint32_t rate = spec.sample_rate_hz();
    PreparedChromaticTuner tuner;
    std::uint32_t decimated = 0;
    switch (rate) {
        case 44100: tuner.decimation_ = 7, decimated = 6300; break;
        case 48000: tuner.decimation_ = 8, decimated = 6000; break;
        case 88200: tuner.decimation_ = 14, decimated = 6300; break;
        case 96000: tuner.decimation_ = 16, decimated = 6000; break;
        default: unsupported_rate_in_prepared_object(rate);
    }
    tuner.sample_rate_hz_ = rate;
    tuner.decimated_rate_ = static_cast<float>(decimated);
    tuner.min_lag_ = (decimated + 1199) / 1200;
    tuner.max_lag_ = decimated / 35;
    if (tuner.max_lag_ >= k_table || tuner.min_lag_ > tuner.max_lag_) {
        platform::fatal("prepared lag is bounded below 193", platform::to_text(tuner.max_lag_));
    }
    tuner.lowpass_coefficient_ = static_cast<float>(1.0 - std::exp(k_minus_two_pi_1500 / static_cast<double>(rate)));
    tuner.host_rate_hz_ = static_cast<double>(rate);
    tuner.host_shortest_lag_ = static_cast<double>(rate) / static_cast<double>(k_highest_hz);
    tuner.recent_len_ = (k_recent_decimated + tuner.max_lag_ + 1) * tuner.decimation_ + 3;
    tuner.recent_stride_ = tuner.decimation_ / 2;
    if (tuner.recent_len_ > k_history_len) {
        platform::fatal("the host-rate history holds the newest stretch and its lags",
                        platform::to_text(tuner.recent_len_));
    }
    tuner.reset();
    return tuner;
}

void PreparedChromaticTuner::reset() noexcept {
    decimation_count_ = 0;
    lowpass_ = {};
    ring_.fill(0.0f);
    window_.fill(0.0f);
    write_index_ = 0;
    fill_ = 0;
    hop_count_ = 0;
    analyses_ = 0;
    difference_.fill(1.0f);
    history_.fill(0.0f);
    history_write_ = 0;
    pitch_class_ = k_no_note;
}

void PreparedChromaticTuner::observe_block(std::span<const float> samples) noexcept {
    const float c = lowpass_coefficient_;
    float s1 = lowpass_[0];
    float s2 = lowpass_[1];
    for (float x : samples) {
        if (!std::isfinite(x)) x = 0.0f;
        s1 += c * (x - s1);
        s2 += c * (s1 - s2);
        s2 = flushed(s2);
        s1 = flushed(s1);
        history_[history_write_] = s2;
        history_write_ = (history_write_ + 1) % k_history_len;
        decimation_count_ += 1;
        if (decimation_count_ != decimation_) continue;
        decimation_count_ = 0;
        ring_[write_index_] = s2;
        write_index_ = (write_index_ + 1) % k_window;
        if (fill_ < k_window) {
            fill_ += 1;
            if (fill_ == k_window) analyse();
        } else {
            hop_count_ += 1;
            if (hop_count_ == k_hop) analyse();
        }
    }
    lowpass_[0] = s1;
    lowpass_[1] = s2;
}

bool PreparedChromaticTuner::window_is_audible(float& mean) const noexcept {
    constexpr float k_inv = 1.0f / static_cast<float>(k_window);
    float sum = 0.0f;
    const std::span<const float> window(window_.data(), k_window);
    for (float x : window) sum += x;
    mean = sum * k_inv;
    float squares = 0.0f;
    for (float x : window) {
        const float d = x - mean;
        squares += d * d;
    }
    const float variance = squares * k_inv;
    return std::isfinite(variance) && !(std::sqrt(variance) < k_rms_floor);
}

void PreparedChromaticTuner::fill_normalized_difference() noexcept {
    difference_.fill(1.0f);
    const std::size_t terms = k_window - max_lag_;
    float running = 0.0f;
    float sums[k_lanes];
    for (std::size_t tau = 1; tau <= max_lag_; ++tau) {
        const std::size_t lane = (tau - 1) % k_lanes;
        // The last group may reach past the longest lag into the window's
        // zero padding; those sums are never used.
        if (lane == 0) squared_differences(window_.data(), tau, terms, sums);
        const float d = sums[lane];
        running += d;
        difference_[tau] = running > k_epsilon ? d * static_cast<float>(tau) / running : 1.0f;
    }
}

// The first lag under the threshold walked down to its local minimum, else
// the global minimum (earliest on ties); 0 when even that is too aperiodic.
std::size_t PreparedChromaticTuner::choose_lag() const noexcept {
    for (std::size_t t = min_lag_; t <= max_lag_; ++t) {
        if (difference_[t] < k_threshold) {
            std::size_t tau = t;
            while (tau < max_lag_ && difference_[tau + 1] < difference_[tau]) tau += 1;
            return tau;
        }
    }
    std::size_t best = min_lag_;
    for (std::size_t t = min_lag_ + 1; t <= max_lag_; ++t) {
        if (difference_[t] < difference_[best]) best = t;
    }
    return difference_[best] > k_max_aperiodicity ? 0 : best;
}

float PreparedChromaticTuner::refined_lag(std::size_t tau, float mean) const noexcept {
    if (tau < 2 || tau >= max_lag_) return static_cast<float>(tau);
    const std::size_t terms = k_window - max_lag_;
    const float before = normalized_correlation(window_.data(), tau - 1, terms, mean);
    const float at = normalized_correlation(window_.data(), tau, terms, mean);
    const float after = normalized_correlation(window_.data(), tau + 1, terms, mean);
    const float d2 = after + (before - 2.0f * at);
    const float offset = std::fabs(d2) > k_epsilon ? clamp_f32((before - after) * 0.5f / d2, -0.5f, 0.5f) : 0.0f;
    return static_cast<float>(tau) + offset;
}

void PreparedChromaticTuner::note_from(float frequency, float confidence) noexcept {
    const float m = 12.0f * std::log2(frequency / 440.0f) + 69.0f;
    const std::int32_t n = nearest_note(m);
    const std::int32_t octave = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 1;
    cents_ = (m - static_cast<float>(n)) * 100.0f;
    frequency_ = frequency;
    confidence_ = confidence;
    octave_ = static_cast<std::int8_t>(octave);
    pitch_class_ = static_cast<std::uint8_t>(((n % 12) + 12) % 12);
}

void PreparedChromaticTuner::copy_recent() noexcept {
    const std::size_t first = (history_write_ + k_history_len - recent_len_) % k_history_len;
    for (std::size_t i = 0; i < recent_len_; ++i) recent_[i] = history_[(first + i) % k_history_len];
}

// How well the newest stretch of host-rate samples repeats after a lag: the
// local minimum of its squared difference nearest to a proposed lag, the
// fractional lag of that minimum and the difference relative to the energy
// of the two stretches (0 for a perfect repeat, about 1 for noise).
struct PreparedChromaticTuner::RecentFit {
    bool found = false;  // a minimum within one decimated sample of the proposal
    double lag = 0.0;    // host samples
    float aperiodicity = 1.0f;
};

PreparedChromaticTuner::RecentFit PreparedChromaticTuner::fit_recent(double host_lag) const noexcept {
    const std::size_t frames = k_recent_decimated * decimation_;
    const std::size_t longest = recent_len_ - frames - 1;
    const orvel_core::StridedDifference difference{recent_.data() + (recent_len_ - frames), frames, recent_stride_};
    RecentFit fit;
    const double rounded = std::round(host_lag);
    if (!(rounded >= 2.0) || rounded > static_cast<double>(longest)) return fit;
    const auto centre = static_cast<std::size_t>(rounded);
    const std::size_t span = decimation_;
    const std::size_t low = centre > span + 1 ? centre - span : 1;
    const std::size_t high = std::min(centre + span, longest);

    const orvel_core::LagFit lag_fit = orvel_core::fit_lag_downhill(centre, low, high, k_epsilon, difference);
    fit.found = lag_fit.found;
    fit.lag = lag_fit.lag;
    fit.aperiodicity = lag_fit.aperiodicity;
    return fit;
}

// The shortest whole fraction of a fitted lag at which the newest audio
// repeats about as well, halving or cutting in three while the lag is still
// inside the range (a fraction above it ends the search: no note either way).
PreparedChromaticTuner::RecentFit PreparedChromaticTuner::shortest_period(RecentFit fit) const noexcept {
    const auto as_good = [](const RecentFit& part, const RecentFit& whole) noexcept {
        return part.found && part.aperiodicity <= k_fraction_factor * whole.aperiodicity + k_fraction_margin;
    };
    for (bool again = true; again && fit.lag >= host_shortest_lag_;) {
        again = false;
        for (const double parts : {2.0, 3.0}) {
            const RecentFit part = fit_recent(fit.lag / parts);
            if (as_good(part, fit)) {
                fit = part;
                again = true;
                break;
            }
        }
    }
    return fit;
}

void PreparedChromaticTuner::analyse() noexcept {
    hop_count_ = 0;
    if (analyses_ != std::numeric_limits<std::uint64_t>::max()) analyses_ += 1;
    for (std::size_t i = 0; i < k_window; ++i) window_[i] = ring_[(write_index_ + i) % k_window];

    float mean = 0.0f;
    if (!window_is_audible(mean)) {
        pitch_class_ = k_no_note;
        return;
    }
    fill_normalized_difference();
    const std::size_t tau = choose_lag();
    if (tau == 0) {
        pitch_class_ = k_no_note;
        return;
    }
    const float lag = refined_lag(tau, mean);
    float frequency = decimated_rate_ / lag;
    const float confidence = clamp_f32(1.0f - difference_[tau], 0.0f, 1.0f);
    // The chosen lag against its whole fractions: a shorter period found
    // there replaces the estimate (and above the range gives no note).
    copy_recent();
    const RecentFit proposed = fit_recent(static_cast<double>(lag) * static_cast<double>(decimation_));
    if (proposed.found) {
        const RecentFit period = shortest_period(proposed);
        if (period.lag != proposed.lag) frequency = static_cast<float>(host_rate_hz_ / period.lag);
    }
    // A period at the longest lag is below the range, whatever the frequency
    // it gives (35.09 Hz at 6000 Hz would pass the 35 Hz test).
    if (tau == max_lag_ || !chromatic_tuner_accepts(frequency, confidence)) {
        frequency_ = frequency;
        confidence_ = confidence;
        pitch_class_ = k_no_note;
        return;
    }
    note_from(frequency, confidence);
}

}  // namespace orvel_core
