#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pitch/core/audio_spec.hpp"

namespace orvel_core {

// Whether an estimate names a note: a finite frequency in 35..1200 Hz with a
// confidence of at least 0.75.
bool chromatic_tuner_accepts(float frequency_hz, float confidence) noexcept;

// The guitar tuner: two cascaded one-pole low passes at 1.5 kHz, decimation
// to about 6 kHz, a ring of the last 1024 decimated samples and, every 128
// of them once the ring is full, a YIN-type period search (normalized
// difference, absolute threshold 0.15, else the global minimum up to 0.25)
// refined by normalized autocorrelation. Accepts 35..1200 Hz. A period at
// the longest lag searched counts as below the range: the search cannot see
// beyond it, so a lower tone would otherwise read as about 35 Hz.
// The newest 256 decimated samples' worth of the low-passed signal at the
// host rate (a second ring) confirm the chosen lag against its whole
// fractions: a fraction at which that audio repeats about as well is the
// period. Near the top of the range the shortest lag searched is longer
// than the period, so the search finds twice or three times it; the
// fraction gives the true pitch, and one above the range gives no note.
// Everything lives inside the object; observing allocates nothing.
class PreparedChromaticTuner {
public:
    static constexpr std::size_t k_window = 1024;
    static constexpr std::size_t k_hop = 128;
    static constexpr std::size_t k_table = 193;
    static constexpr std::uint8_t k_no_note = 255;
    // Lags whose difference sums run side by side.
    static constexpr std::size_t k_lanes = 8;
    // Host-rate history: the newest k_recent_decimated * D samples and the
    // lags behind them (at most (max_lag + 1) * D + 2 at every rate).
    static constexpr std::size_t k_recent_decimated = 256;
    static constexpr std::size_t k_history_len = 8192;

    // Dies (unsupported_rate_in_prepared_object) for a rate outside the four.
    static PreparedChromaticTuner prepare(const AudioSpec& spec) noexcept;

    // Consumes any number of samples; non-finite ones count as 0.
    void observe_block(std::span<const float> samples) noexcept;

    // Back to filling, no note; cents, frequency, confidence and octave stay.
    void reset() noexcept;

    bool has_note() const noexcept { return pitch_class_ != k_no_note; }
    std::uint8_t pitch_class() const noexcept { return pitch_class_; }
    std::int8_t octave() const noexcept { return octave_; }
    float cents() const noexcept { return cents_; }
    float frequency_hz() const noexcept { return frequency_; }
    float confidence() const noexcept { return confidence_; }

    std::size_t decimation() const noexcept { return decimation_; }
    std::size_t min_lag() const noexcept { return min_lag_; }
    std::size_t max_lag() const noexcept { return max_lag_; }
    float decimated_rate_hz() const noexcept { return decimated_rate_; }
    std::uint64_t analyses() const noexcept { return analyses_; }

private:
    PreparedChromaticTuner() = default;
    void analyse() noexcept;
    bool window_is_audible(float& mean) const noexcept;
    void fill_normalized_difference() noexcept;
    std::size_t choose_lag() const noexcept;
    float refined_lag(std::size_t tau, float mean) const noexcept;
    void note_from(float frequency, float confidence) noexcept;
    struct RecentFit;
    void copy_recent() noexcept;
    RecentFit fit_recent(double host_lag) const noexcept;
    RecentFit shortest_period(RecentFit fit) const noexcept;

    std::array<float, k_window> ring_{};
    std::array<float, k_window + k_lanes> window_{};  // oldest first, then zero padding
    std::size_t decimation_ = 1;
    std::size_t decimation_count_ = 0;
    std::size_t min_lag_ = 0;
    std::size_t max_lag_ = 0;
    std::size_t write_index_ = 0;
    std::size_t fill_ = 0;
    std::size_t hop_count_ = 0;
    std::uint64_t analyses_ = 0;
    std::uint32_t sample_rate_hz_ = 0;
    float decimated_rate_ = 0.0f;
    float lowpass_coefficient_ = 0.0f;
    std::array<float, 2> lowpass_{};
    std::array<float, k_table> difference_{};
    float cents_ = 0.0f;
    float frequency_ = 0.0f;
    float confidence_ = 0.0f;
    std::int8_t octave_ = 0;
    std::uint8_t pitch_class_ = k_no_note;
    std::array<float, k_history_len> history_{};  // low-passed input at the host rate, circular
    std::size_t history_write_ = 0;
    std::size_t recent_len_ = 0;     // samples of recent_ one analysis uses
    std::size_t recent_stride_ = 1;  // host samples between the terms of a recent difference
    double host_rate_hz_ = 0.0;
    double host_shortest_lag_ = 0.0;             // host samples per period at the highest pitch
    std::array<float, k_history_len> recent_{};  // the newest recent_len_ history samples, oldest first
};

}  // namespace orvel_core
