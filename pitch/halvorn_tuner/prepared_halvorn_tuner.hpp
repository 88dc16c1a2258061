#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pitch/core/audio_spec.hpp"
#include "pitch/halvorn_tuner/difference_kernel.hpp"
#include "pitch/halvorn_tuner/pitch_reading.hpp"

namespace halvorn_tuner {

// YIN pitch analysis of a mono signal: two cascaded one-pole low passes at
// 1.5 kHz, decimation to about 6 kHz, a ring of the last 1024 decimated
// samples and one analysis every 128 decimated samples once the ring is full.
// The decimated analysis proposes a period; the newest 256 decimated samples'
// worth of the low-passed signal at the host rate (kept in a second ring)
// confirm it, move it to the shortest period that fits (a lag twice or three
// times the period fits too) and give its fraction. A proposal the newest
// audio does not confirm (a note change inside the window, noise) ends the
// analysis with no note rather than a wrong one.
// Every buffer lives inside the object; nothing allocates after prepare.
class PreparedHalvornTuner {
public:
    static constexpr std::size_t k_ring_len = 1024;
    static constexpr std::size_t k_hop = 128;
    static constexpr std::size_t k_cmnd_len = 241;
    // Host-rate history: the newest k_recent_decimated * D samples and the
    // lags behind them (at most (max_lag + 1) * D + 2 at every rate).
    static constexpr std::size_t k_recent_decimated = 256;
    static constexpr std::size_t k_history_len = 8192;

    // Dies for an AudioSpec whose rate is outside the four supported ones (which a
    // validated AudioSpec never has).
    static PreparedHalvornTuner prepare(const orvel_core::AudioSpec& spec) noexcept;

    // Consumes any number of samples; non-finite ones count as 0.
    void observe_block(std::span<const float> samples) noexcept;

    const PitchReading& reading() const noexcept { return reading_; }

    // Back to filling: the next reading needs a full ring of new input.
    void reset() noexcept;

    // The analyses after the one at the ring's filling come `decimated`
    // samples (modulo k_hop) earlier in each hop: the second k_hop - lead
    // samples after the first, then one every k_hop. A host's processing
    // that peaks at a fixed phase of the input can so keep the analysis out
    // of its heaviest calls. Kept across reset.
    void set_hop_lead(std::size_t decimated) noexcept { hop_lead_ = decimated % k_hop; }
    std::size_t hop_lead() const noexcept { return hop_lead_; }

    std::size_t decimation() const noexcept { return decimation_; }
    std::size_t min_lag() const noexcept { return min_lag_; }
    std::size_t max_lag() const noexcept { return max_lag_; }
    float decimated_rate_hz() const noexcept { return decimated_rate_hz_; }
    float lowpass_coefficient() const noexcept { return lowpass_coefficient_; }
    std::uint64_t analyses() const noexcept { return analyses_; }
    const halvorn_tuner_kernel::DifferenceKernel& kernel() const noexcept { return kernel_; }

private:
    PreparedHalvornTuner() = default;
    struct RecentFit;

    void analyse() noexcept;
    bool frame_is_audible() const noexcept;
    void fill_recent_cmnd() noexcept;
    std::optional<std::size_t> threshold_lag() const noexcept;
    float window_confidence(std::size_t tau) noexcept;
    float fractional_lag(std::size_t tau) const noexcept;
    void copy_recent() noexcept;
    RecentFit fit_recent(double host_lag) const noexcept;
    RecentFit best_period(RecentFit fit) const noexcept;
    void reject(float frequency, float confidence) noexcept;

    halvorn_tuner_kernel::DifferenceKernel kernel_{};
    PitchReading reading_{};
    std::size_t decimation_ = 1;
    std::size_t decimation_phase_ = 0;
    std::size_t min_lag_ = 0;
    std::size_t max_lag_ = 0;
    std::array<float, k_ring_len> ring_{};
    std::size_t ring_write_ = 0;
    std::size_t ring_fill_ = 0;
    std::size_t hop_count_ = 0;
    std::size_t hop_lead_ = 0;
    std::array<float, k_ring_len> frame_{};
    std::uint64_t analyses_ = 0;
    float decimated_rate_hz_ = 0.0f;
    float lowpass_coefficient_ = 0.0f;
    std::array<float, 2> lowpass_{};
    std::array<float, k_cmnd_len> cmnd_{};
    std::array<float, k_cmnd_len> recent_cmnd_{};  // the same over the newest k_recent_decimated samples
    std::array<float, k_cmnd_len> differences_{};  // squared differences by lag, before normalization
    std::array<float, k_history_len> history_{};   // low-passed input at the host rate, circular
    std::size_t history_write_ = 0;
    double host_rate_hz_ = 0.0;
    double host_shortest_lag_ = 0.0;             // host samples per period at the highest pitch
    std::size_t recent_stride_ = 1;              // host samples between the terms of a recent difference
    std::size_t recent_len_ = 0;                 // samples of recent_ one analysis uses
    std::array<float, k_history_len> recent_{};  // the newest recent_len_ history samples, oldest first
};

}  // namespace halvorn_tuner
