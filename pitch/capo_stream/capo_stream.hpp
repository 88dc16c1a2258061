#pragma once

// A mono double-precision pitch-shift stream: a Hann-windowed phase vocoder
// with peak-locked phases. Each spectral peak and the bins around it move by
// the pitch ratio; a peak's phase continues from the matching peak of the
// previous frame, or restarts on an onset. Frames are overlap-added with a
// normalising window-square sum, so an unshifted frame reconstructs its input.
// The latency is exactly one analysis frame; at shift 0 the stream is a delay.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "pitch/capo_stream/capo_frame_clock.hpp"
#include "pitch/live_stream/experimental_live_errors.hpp"
#include "pitch/live_stream/live_storage.hpp"
#include "platform/fft/complex_fft.hpp"

namespace orvel_capo {

using experimental_live::CapoStreamPrepareError;
using experimental_live::CapoStreamProcessError;

struct CapoStreamConfig {
    std::uint64_t max_block_frames = 0;  // largest block process accepts
    std::uint64_t analysis_frames = 0;   // N: frame and transform length, a power of two >= 4
    std::uint64_t hop_frames = 0;        // H: samples between frames, divides N
    std::uint32_t sample_rate_hz = 0;    // stored only
    std::int8_t shift = 0;               // semitones; 0 is a plain delay of N
    bool quality = false;                // stored only: marks the larger frame geometry

    bool operator==(const CapoStreamConfig&) const = default;
};
std::string to_string(const CapoStreamConfig& config);

// A zeroed buffer of `count` elements, or StorageUnavailable carrying
// `requested_samples` (the figure a caller reports for the whole request).
template <typename T>
std::expected<experimental_live::LiveStorage<T>, CapoStreamPrepareError> try_zeroed_storage(
    std::size_t count, std::uint64_t requested_samples) noexcept {
    auto storage = experimental_live::LiveStorage<T>::obtain(count);
    if (!storage) return std::unexpected(CapoStreamPrepareError::storage_unavailable(requested_samples));
    return std::move(*storage);
}

class PreparedCapoStream {
public:
    // The element count a stream of this geometry reports when its storage is
    // refused: 16 N + H, saturating to the largest value.
    static std::uint64_t requested_samples(const CapoStreamConfig& config) noexcept;

    // Stops the program when the geometry is not a power of two N >= 4 with a
    // hop that divides it (only internal callers with fixed tables reach it).
    static std::expected<PreparedCapoStream, CapoStreamPrepareError> prepare(const CapoStreamConfig& config);
    // As prepare, then moves the frame boundaries by offset mod H samples.
    static std::expected<PreparedCapoStream, CapoStreamPrepareError> prepare_with_hop_offset(
        const CapoStreamConfig& config, std::uint64_t offset);

    // Validates the whole block first; a refused block changes nothing.
    std::expected<void, CapoStreamProcessError> process(std::span<const float> input, std::span<float> output) noexcept;
    // Writes the last N samples (the tail) once; returns the frames written.
    std::expected<std::uint64_t, CapoStreamProcessError> drain(std::span<float> output) noexcept;
    // Back to the state right after prepare (with the same hop offset).
    void reset() noexcept;
    // One sample in; runs a frame every H samples.
    void ingest_sample(float x) noexcept;

    const CapoStreamConfig& config() const noexcept { return config_; }
    std::uint64_t hop_offset() const noexcept { return hop_offset_; }
    std::uint64_t latency_frames() const noexcept { return n_; }
    bool drained() const noexcept { return drained_; }

private:
    using Complex = std::complex<double>;
    template <typename T>
    using Storage = experimental_live::LiveStorage<T>;

    PreparedCapoStream(const CapoStreamConfig& config, platform::ComplexFft64 transform) noexcept;

    float pop_output() noexcept;
    void prime() noexcept;
    void run_frame() noexcept;
    void accumulate_bypass_frame() noexcept;
    void accumulate_shifted_frame() noexcept;
    void analyse_spectrum(double& smallest, double& largest) noexcept;
    std::size_t find_peaks(double largest) noexcept;
    void remap_peak_regions(std::size_t peak_count) noexcept;
    void deposit(double position, const Complex& a, double weight) noexcept;
    void emit_hop() noexcept;

    CapoStreamConfig config_;
    std::size_t n_ = 0;
    std::size_t h_ = 0;
    std::size_t bins_ = 0;  // N/2 + 1
    double ratio_ = 1.0;
    double hop_phase_ = 0.0;  // e = 2 pi H / N

    Storage<double> window_;
    Storage<float> ring_;
    Storage<double> numerator_;
    Storage<double> denominator_;
    Storage<float> queue_;
    std::size_t queue_read_ = 0;
    std::size_t queue_write_ = 0;
    std::size_t queue_count_ = 0;
    Storage<Complex> spectrum_;
    Storage<Complex> synthesis_;
    Storage<double> previous_phase_;
    Storage<double> synthesis_phase_;
    Storage<double> magnitude_;
    Storage<double> frequency_;
    Storage<double> previous_magnitude_;
    Storage<double> previous_synthesis_phase_;
    Storage<std::uint64_t> peaks_;
    Storage<std::uint64_t> previous_peaks_;
    std::size_t previous_peak_count_ = 0;
    // One plan serves both directions: a second one would only double the
    // twiddle tables that many streams keep in cache side by side.
    platform::ComplexFft64 transform_;

    std::uint64_t hop_offset_ = 0;
    FrameClock clock_;
    bool drained_ = false;
};

}  // namespace orvel_capo
