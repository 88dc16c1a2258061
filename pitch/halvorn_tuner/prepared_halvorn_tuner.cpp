#include "pitch/halvorn_tuner/prepared_halvorn_tuner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pitch/core/lag_fit.hpp"
#include "pitch/core/strided_difference.hpp"
#include "platform/fatal.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace halvorn_tuner {

namespace {

constexpr float k_rms_floor = 1e-4f;
constexpr float k_sum_floor = 1.1920929e-7f;  // f32 epsilon
constexpr float k_threshold = 0.15f;
constexpr float k_min_confidence = 0.05f;
constexpr float k_lowest_hz = 27.5f;
constexpr float k_highest_hz = 1200.0f;
constexpr double k_minus_two_pi_1500 = -9424.77796076938;
// The newest audio confirms a period when its squared difference at that
// lag is at most this fraction of its energy.
constexpr float k_recent_aperiodicity = 0.1f;
// A whole fraction of the confirmed lag is the period when the newest audio
// repeats at it about as well as at the lag itself (within this factor and
// this margin): a real period repeats perfectly at its multiples, and a
// stretch that still reaches back into the previous note repeats better at
// the shorter lag. A weak fundamental under a strong second harmonic repeats
// fairly well at half the period, but far worse than at the period.
constexpr float k_fraction_factor = 2.0f;
constexpr float k_fraction_margin = 0.001f;

// clamp(x, lo, hi) for lo <= hi; NaN passes through unchanged.
float clamp_f32(float x, float lo, float hi) noexcept {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// A lag as the f32 factor of the normalization, through a 16-bit count.
float lag_as_f32(std::size_t tau) noexcept {
    if (tau > 0xffff || tau >= PreparedHalvornTuner::k_cmnd_len) {
        platform::fatal("YIN lag is bounded by the 240-frame scratch contract", platform::to_text(tau));
    }
    return static_cast<float>(static_cast<std::uint16_t>(tau));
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
    tuner.lowpass_coefficient_ = static_cast<float>(1.0 - std::exp(k_minus_two_pi_1500 / static_cast<double>(rate)));
    tuner.cmnd_.fill(1.0f);
    tuner.host_rate_hz_ = static_cast<double>(rate);
    tuner.host_shortest_lag_ = static_cast<double>(rate) / static_cast<double>(k_highest_hz);
    tuner.recent_len_ = (k_recent_decimated + tuner.max_lag_ + 1) * tuner.decimation_ + 3;
    tuner.recent_stride_ = tuner.decimation_ / 2;
    if (tuner.recent_len_ > k_history_len) {
        platform::fatal("the host-rate history holds the newest stretch and its lags",
                        platform::to_text(tuner.recent_len_));
    }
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
        history_[history_write_] = s2;
        history_write_ = (history_write_ + 1) % k_history_len;
        decimation_phase_ += 1;
        if (decimation_phase_ < decimation_) continue;
        decimation_phase_ = 0;

        ring_[ring_write_] = s2;
        ring_write_ = (ring_write_ + 1) % k_ring_len;
        if (ring_fill_ < k_ring_len) {
            ring_fill_ += 1;
            if (ring_fill_ == k_ring_len) {
                hop_count_ = hop_lead_;
                analyse();
            }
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

void PreparedHalvornTuner::reject(float frequency, float confidence) noexcept {
    reading_.pitch_class = PitchReading::k_no_note;
    reading_.frequency_hz = frequency;
    reading_.confidence = confidence;
}

void PreparedHalvornTuner::copy_recent() noexcept {
    const std::size_t first = (history_write_ + k_history_len - recent_len_) % k_history_len;
    for (std::size_t i = 0; i < recent_len_; ++i) recent_[i] = history_[(first + i) % k_history_len];
}

// How well the newest stretch of host-rate samples repeats after a lag: the
// local minimum of its squared difference nearest to a proposed lag, the
// fractional lag of that minimum and the difference relative to the energy
// of the two stretches (0 for a perfect repeat, about 1 for noise).
struct PreparedHalvornTuner::RecentFit {
    bool found = false;  // a minimum within the search span
    double lag = 0.0;    // host samples
    float aperiodicity = 1.0f;
};

PreparedHalvornTuner::RecentFit PreparedHalvornTuner::fit_recent(double host_lag) const noexcept {
    const std::size_t frames = k_recent_decimated * decimation_;
    const std::size_t longest = recent_len_ - frames - 1;
    const orvel_core::StridedDifference difference{recent_.data() + (recent_len_ - frames), frames, recent_stride_};
    RecentFit fit;
    const double rounded = std::round(host_lag);
    if (!(rounded >= 2.0) || rounded > static_cast<double>(longest)) return fit;
    const auto centre = static_cast<std::size_t>(rounded);
    const std::size_t span = decimation_;  // one decimated sample either way
    const std::size_t low = centre > span + 1 ? centre - span : 1;
    const std::size_t high = std::min(centre + span, longest);

    const orvel_core::LagFit lag_fit = orvel_core::fit_lag_downhill(centre, low, high, k_sum_floor, difference);
    fit.found = lag_fit.found;
    fit.lag = lag_fit.lag;
    fit.aperiodicity = lag_fit.aperiodicity;
    return fit;
}

// The lag the newest audio repeats at best near a confirmed one. A lag at
// which it repeats about as well is a multiple of the period when it is a
// whole fraction of the lag (shorter, repeatedly); when no fraction is, a
// multiple of the lag at which it repeats clearly better shows that the lag
// was a fraction of the period (a weak fundamental).
PreparedHalvornTuner::RecentFit PreparedHalvornTuner::best_period(RecentFit fit) const noexcept {
    const auto as_good = [](const RecentFit& other, const RecentFit& than) noexcept {
        return other.found && other.aperiodicity <= k_fraction_factor * than.aperiodicity + k_fraction_margin;
    };
    bool shortened = false;
    for (bool again = true; again && fit.lag >= host_shortest_lag_;) {
        again = false;
        for (const double parts : {2.0, 3.0}) {
            const RecentFit part = fit_recent(fit.lag / parts);
            if (as_good(part, fit)) {
                fit = part;
                shortened = again = true;
                break;
            }
        }
    }
    if (shortened) return fit;
    for (const double times : {2.0, 3.0}) {
        const RecentFit multiple = fit_recent(fit.lag * times);
        if (multiple.found && !as_good(fit, multiple)) return multiple;
    }
    return fit;
}

bool PreparedHalvornTuner::frame_is_audible() const noexcept {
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
    return std::isfinite(variance) && !(std::sqrt(variance) < k_rms_floor);
}

// Cumulative-mean-normalized difference over the newest k_recent_decimated
// samples: which period the newest audio has. The compared stretch ends at
// the newest sample for every lag.
void PreparedHalvornTuner::fill_recent_cmnd() noexcept {
    const std::span<const float> frame(frame_);
    recent_cmnd_.fill(1.0f);
    const std::span<float> sums = std::span(differences_).subspan(1, max_lag_);
    halvorn_tuner_kernel::fma_differences_at(frame, k_ring_len - k_recent_decimated, 1, k_recent_decimated, sums);
    float running = 0.0f;
    for (std::size_t tau = 1; tau <= max_lag_; ++tau) {
        const float d = differences_[tau];
        running += d;
        recent_cmnd_[tau] = running > k_sum_floor ? d * lag_as_f32(tau) / running : 1.0f;
    }
}

// The first lag under the absolute threshold, walked down to its local
// minimum; none without one. (The global minimum is no fallback: in a window
// that holds two notes it is a lag both repeat at, a wrong and far lower
// note.)
std::optional<std::size_t> PreparedHalvornTuner::threshold_lag() const noexcept {
    for (std::size_t t = min_lag_; t <= max_lag_; ++t) {
        if (recent_cmnd_[t] < k_threshold) {
            std::size_t tau = t;
            while (tau < max_lag_ && recent_cmnd_[tau] > recent_cmnd_[tau + 1]) tau += 1;
            return tau;
        }
    }
    return std::nullopt;
}

// The normalized difference over the whole window up to `tau`: how periodic
// the whole window is at that lag, as a confidence.
float PreparedHalvornTuner::window_confidence(std::size_t tau) noexcept {
    const std::span<const float> frame(frame_);
    cmnd_.fill(1.0f);
    const std::size_t terms = k_ring_len - max_lag_;
    const std::span<float> sums = std::span(differences_).subspan(1, tau);
    halvorn_tuner_kernel::fma_differences_at(frame, max_lag_, 1, terms, sums);
    float running = 0.0f;
    for (std::size_t t = 1; t <= tau; ++t) {
        const float d = differences_[t];
        running += d;
        cmnd_[t] = running > k_sum_floor ? d * lag_as_f32(t) / running : 1.0f;
    }
    return clamp_f32(1.0f - cmnd_[tau], 0.0f, 1.0f);
}

// Parabolic refinement of a whole lag on the recent function; the longest
// lag and lags below 2 stay whole.
float PreparedHalvornTuner::fractional_lag(std::size_t tau) const noexcept {
    if (tau < 2 || tau >= max_lag_) return static_cast<float>(tau);
    const float a = recent_cmnd_[tau - 1];
    const float b = recent_cmnd_[tau];
    const float c = recent_cmnd_[tau + 1];
    const float den = c + (a - 2.0f * b);
    if (!(std::fabs(den) > k_sum_floor)) return static_cast<float>(tau);
    return static_cast<float>(tau) + clamp_f32((a - c) * 0.5f / den, -0.5f, 0.5f);
}

void PreparedHalvornTuner::analyse() noexcept {
    if (analyses_ != std::numeric_limits<std::uint64_t>::max()) analyses_ += 1;
    for (std::size_t i = 0; i < k_ring_len; ++i) frame_[i] = ring_[(ring_write_ + i) % k_ring_len];

    const auto no_note = [this]() noexcept { reading_.pitch_class = PitchReading::k_no_note; };
    if (!frame_is_audible()) return no_note();
    fill_recent_cmnd();
    const std::optional<std::size_t> tau = threshold_lag();
    if (!tau) return no_note();
    const float confidence = window_confidence(*tau);
    const float proposal = fractional_lag(*tau);

    // The newest audio decides: it must repeat near the proposed lag, at the
    // period that fits it best among the lag's whole fractions and multiples.
    copy_recent();
    const RecentFit proposed = fit_recent(static_cast<double>(proposal) * static_cast<double>(decimation_));
    if (!proposed.found) return no_note();
    const RecentFit fit = best_period(proposed);
    if (fit.aperiodicity > k_recent_aperiodicity) return no_note();

    // A period at the longest lag stays whole, as the decimated analysis
    // cannot see beyond it.
    const bool whole = *tau == max_lag_ && fit.lag == proposed.lag;
    const float frequency = whole ? decimated_rate_hz_ / proposal : static_cast<float>(host_rate_hz_ / fit.lag);
    if (!(std::isfinite(frequency) && frequency >= k_lowest_hz && frequency <= k_highest_hz &&
          confidence >= k_min_confidence)) {
        return reject(frequency, confidence);
    }

    const float m = 12.0f * std::log2(frequency / 440.0f) + 69.0f;
    const std::int32_t n = platform::saturating_round<std::int32_t>(m);
    const std::int64_t octave = (n >= 0 ? n / 12 : -((-static_cast<std::int64_t>(n) + 11) / 12)) - 1;
    if (octave < -128 || octave > 127) return reject(frequency, confidence);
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
