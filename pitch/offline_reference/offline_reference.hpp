#pragma once

// Offline double-precision reference functions against which the streaming
// shifters are compared: a whole-signal pitch shift by spectral bin remapping,
// two phase-vocoder reconstructions that rebuild frames from phases advanced
// by the measured instantaneous frequency, the phase arithmetic they share and
// a direct DFT. They allocate freely and run in O(N^2) per frame; every
// function validates its input completely and returns its first failure,
// never a partial or non-finite result. Supported rates: 44100, 48000, 88200
// and 96000 Hz.

#include <complex>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pitch/offline_reference/offline_errors.hpp"

namespace orvel_capo {

// X[u] = sum_j x[j] e^(s 2 pi i u j / n), s = -1 forward, +1 inverse (then
// scaled by 1/n). Terms are summed in pairs, in order of j.
std::vector<std::complex<double>> dft(std::span<const std::complex<double>> x, bool inverse);

// The frequency in Hz of bin k whose phase moved from phi0 to phi1 over hop
// samples of an N-point analysis.
std::expected<double, PhaseArithmeticError> instantaneous_frequency_hz(std::uint32_t sample_rate_hz,
                                                                       std::uint64_t frame_frames,
                                                                       std::uint64_t hop_frames, std::uint64_t bin,
                                                                       double phase0, double phase1);

// The phase a component of `hz` advances over hop samples.
std::expected<double, PhaseArithmeticError> synthesis_phase_increment_radians(std::uint32_t sample_rate_hz,
                                                                              std::uint64_t hop_frames, double hz);

// A synthesis phase, kept in [-pi, pi).
class PhaseSynthesisAccumulator {
public:
    // A non-finite start is taken as 0.
    explicit PhaseSynthesisAccumulator(double initial_phase = 0.0) noexcept;
    std::expected<double, PhaseArithmeticError> advance(double increment) noexcept;
    double phase() const noexcept { return phase_; }

private:
    double phase_ = 0.0;
};

// The input shifted by `shift` semitones, of the input's length. The hop must
// be at least 1.
std::expected<std::vector<float>, OfflineShiftError> offline_pitch_shift(std::span<const float> input,
                                                                         std::uint64_t expected_frames,
                                                                         std::uint64_t hop_frames,
                                                                         std::uint32_t sample_rate_hz,
                                                                         std::int8_t shift);

// Two frames, the second rebuilt from the first's phases advanced by the
// measured frequencies, overlap-added: N samples that reproduce the input.
std::expected<std::vector<float>, OfflineShiftError> offline_phase_vocoder_frame_pair(std::span<const float> input,
                                                                                      std::uint64_t frame_frames,
                                                                                      std::uint64_t hop_frames,
                                                                                      std::uint32_t sample_rate_hz);

// 4 or 8 frames, each rebuilt from accumulated phases: frame_count x hop samples.
std::expected<std::vector<float>, OfflineSequenceError> offline_phase_vocoder_frame_sequence(
    std::span<const float> input, std::uint64_t frame_frames, std::uint64_t hop_frames, std::uint64_t frame_count,
    std::uint32_t sample_rate_hz);

}  // namespace orvel_capo
