#pragma once

// Converts one mono impulse response to a host rate, once, off the audio
// thread: a Kaiser-windowed sinc (641 taps, beta 10.06126) evaluated exactly
// at every output position, every kernel normalised to unit sum, the result
// scaled by the rate ratio, and the source frames near both ends given their
// own scales so that each of them contributes to the output, summed over all
// output frames, exactly its own value.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvel_resample {

inline constexpr std::size_t k_offline_taps = 641;
inline constexpr std::size_t k_offline_centre = 320;
inline constexpr double k_offline_kaiser_beta = 10.06126;

struct OfflineIrResampleError {
    enum class Kind : std::uint8_t {
        UnsupportedSourceRate,
        UnsupportedTargetRate,
        EmptyImpulse,
        ImpulseTooLong,
        NonFiniteSample,
        Overflow,
        Allocation,
        KernelFault,
        ZeroContribution,
        NonFiniteOutput,
    };
    Kind kind;
    std::uint64_t rate = 0;          // UnsupportedSourceRate, UnsupportedTargetRate
    std::uint64_t frames = 0;        // ImpulseTooLong
    std::uint64_t source_rate = 0;   // ImpulseTooLong
    std::uint64_t index = 0;         // NonFiniteSample
    std::uint64_t elements = 0;      // Allocation
    std::uint64_t output_index = 0;  // KernelFault, NonFiniteOutput
    std::uint64_t source_index = 0;  // ZeroContribution

    bool operator==(const OfflineIrResampleError&) const = default;
};
std::string to_string(const OfflineIrResampleError& error);

// I0 by its power series: 64 terms after the leading 1.
double bessel_i0_series(double x) noexcept;

// w[i] = I0(beta sqrt(max(0, 1 - ((i - 320) / 320)^2))) / I0(beta).
const std::array<double, k_offline_taps>& kaiser_window() noexcept;

std::expected<std::vector<float>, OfflineIrResampleError> resample_offline_mono_ir(std::span<const float> impulse,
                                                                                   std::uint32_t source_rate_hz,
                                                                                   std::uint32_t target_rate_hz);

// One scale per source frame: 1 / (U x contribution) for the edge frames
// (the first 320, and those after the last output's source frame less 320),
// 1 elsewhere.
std::expected<std::vector<double>, OfflineIrResampleError> prepare_source_contribution_scales(
    std::size_t source_frames, std::size_t output_frames, std::uint32_t source_rate_hz, std::uint32_t target_rate_hz,
    double cutoff, double ratio, const std::array<double, k_offline_taps>& window);

}  // namespace orvel_resample
