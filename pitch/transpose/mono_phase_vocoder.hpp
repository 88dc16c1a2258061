#pragma once

// One channel of the older transposer at one shift: a short-time Fourier
// phase vocoder (frame N, hop N/4, square-root Hann window for analysis and
// synthesis) that moves each spectral peak to its shifted frequency and the
// bins within four of it with it (split linearly between the two nearest
// bins, with the level a split loses made up; bins farther out, or past
// halfway between two moved peaks, go to their position times the ratio),
// advances phases from the measured
// instantaneous frequency, locks them to spectral peaks and resets them on
// transients. The output lags the input by N samples.
//
// Made off the audio thread (allocates; a failure ends the program);
// reset_to_shift and process_sample never allocate.

#include <array>
#include <complex>
#include <cstdint>

#include "pitch/transpose/transpose_spec.hpp"
#include "platform/aligned_buffer.hpp"
#include "platform/fft/real_fft.hpp"

namespace orvel_transpose {

using Complex32 = std::complex<float>;

// Single-precision cosine and sine of a phase.
float scalar_phase_cos(float phase) noexcept;
float scalar_phase_sin(float phase) noexcept;

// fmod by 2 pi, then one 2 pi step into [-pi, pi]; non-finite values pass.
float wrap_phase(float value) noexcept;

// The forward spectrum of the left (channel 0) and right (channel 1) input,
// keyed by the sample counter, so that two engines whose frames fall on the
// same sample transform it once.
class SpectrumCache {
public:
    explicit SpectrumCache(std::uint64_t bins);

    void invalidate() noexcept;

private:
    friend class MonoPhaseVocoder;
    struct Entry {
        bool valid = false;
        std::uint64_t key = 0;
        platform::AlignedBuffer<Complex32> bins;
    };
    Entry entries_[2];
};

class MonoPhaseVocoder {
public:
    // Entries of the split level table over fractions 0..1 of a bin.
    static constexpr std::size_t k_split_table = 33;

    MonoPhaseVocoder(std::uint64_t frame_length, std::uint64_t hop, Shift shift, bool first_transient_only);

    MonoPhaseVocoder(MonoPhaseVocoder&&) noexcept = default;
    MonoPhaseVocoder& operator=(MonoPhaseVocoder&&) noexcept = default;

    // ratio = 2^(shift/12); every ring, spectrum, phase, magnitude and
    // accumulator zeroed, every index and count 0, no transient remembered.
    void reset_to_shift(Shift shift) noexcept;

    // One input sample in, one output sample out. `key` identifies the input
    // sample for the cache (null: always transform); channel is 0 or 1.
    float process_sample(float x, std::uint64_t key, SpectrumCache* cache, int channel) noexcept;

    float ratio() const noexcept { return ratio_; }

private:
    void run_frame(std::uint64_t position, std::uint64_t key, SpectrumCache* cache, int channel) noexcept;
    void analyse(std::uint64_t key, SpectrumCache* cache, int channel) noexcept;
    bool detect_transient() noexcept;
    std::uint64_t measure_bins() noexcept;
    float split_makeup(float f) const noexcept;
    void accumulate_shifted_bins() noexcept;
    void choose_phases(bool phase_reset) noexcept;
    void lock_phases_to_peaks() noexcept;
    void synthesise() noexcept;
    void overlap_add(std::uint64_t position) noexcept;

    std::uint64_t n_;
    std::uint64_t hop_;
    std::uint64_t bins_;
    platform::RealFft32 fft_;
    platform::AlignedBuffer<float> window_;
    platform::AlignedBuffer<float> input_ring_;
    platform::AlignedBuffer<float> output_ring_;
    platform::AlignedBuffer<float> frame_;
    platform::AlignedBuffer<Complex32> spectrum_;
    platform::AlignedBuffer<Complex32> synthesis_;
    platform::AlignedBuffer<float> previous_phase_;
    platform::AlignedBuffer<float> synthesis_phase_;
    platform::AlignedBuffer<float> previous_magnitude_;
    platform::AlignedBuffer<float> magnitude_;
    platform::AlignedBuffer<float> weight_;
    platform::AlignedBuffer<float> weighted_frequency_;
    platform::AlignedBuffer<float> weighted_cos_;
    platform::AlignedBuffer<float> weighted_sin_;
    platform::AlignedBuffer<float> locked_phase_;
    platform::AlignedBuffer<float> new_phase_;
    platform::AlignedBuffer<float> frequency_;         // measured frequency of each bin, in bins
    platform::AlignedBuffer<std::uint64_t> peaks_;     // this frame's peak bins, in increasing order
    std::array<float, k_split_table> split_makeup_{};  // 1 / level of a partial split at fraction i / 32
    std::uint64_t write_index_ = 0;
    std::uint64_t fill_ = 0;
    std::uint64_t hop_count_ = 0;
    std::uint64_t read_position_ = 0;
    float ratio_ = 1.0f;
    bool transient_reset_enabled_ = true;
    bool first_transient_only_;
    bool last_frame_transient_ = false;
};

}  // namespace orvel_transpose
