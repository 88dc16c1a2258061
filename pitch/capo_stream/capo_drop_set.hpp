#pragma once

// The capo streams of every drop from 1 to k_drops semitones over one mono
// input, with their frames on the same samples: each frame's analysis (the
// windowed transform, magnitudes, phases, instantaneous frequencies, peaks,
// onsets and the previous frame's peak each peak continues) is made once and
// shared, and only the moved spectrum and the overlap sums are made per drop,
// two drops to one inverse transform. Drop d's output is that of a
// PreparedCapoStream of shift -d with the set's hop offset on the same input,
// but for the last bits of the double sums: a region is turned by one product per
// bin instead of a sine and cosine per bin, and the per-peak phase steps run
// as arrays (a sample may round to the neighbouring float).
//
// prepare allocates everything; process and reset never allocate.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "pitch/capo_stream/capo_stream.hpp"

namespace orvel_capo {

class PreparedCapoDropSet {
public:
    static constexpr std::size_t k_drops = 12;  // even: the drops are synthesised in pairs

    // The geometry of `config` (its shift is ignored); stops the program as
    // PreparedCapoStream::prepare does for a geometry that is not one.
    static std::expected<PreparedCapoDropSet, CapoStreamPrepareError> prepare(const CapoStreamConfig& config);
    // As prepare, then moves the frame boundaries by offset mod H samples, as
    // PreparedCapoStream::prepare_with_hop_offset moves a stream's.
    static std::expected<PreparedCapoDropSet, CapoStreamPrepareError> prepare_with_hop_offset(
        const CapoStreamConfig& config, std::uint64_t offset);

    // One output sample per input sample and drop: drop d (1..k_drops) writes
    // outputs[(d - 1) * stride + i]. The input is finite and at most `stride`
    // and max_block_frames long (the caller's invariant; else the program stops).
    void process(std::span<const float> input, std::span<float> outputs, std::size_t stride) noexcept;
    // Back to the state right after prepare (with the same hop offset).
    void reset() noexcept;

    std::uint64_t latency_frames() const noexcept { return n_; }
    std::uint64_t hop_offset() const noexcept { return hop_offset_; }

private:
    using Complex = std::complex<double>;
    template <typename T>
    using Storage = experimental_live::LiveStorage<T>;

    PreparedCapoDropSet(const CapoStreamConfig& config, platform::ComplexFft64 transform) noexcept;

    void prime() noexcept;
    void ingest_sample(float x) noexcept;
    void run_frame() noexcept;
    void analyse_spectrum(double& smallest, double& largest) noexcept;
    std::size_t find_peaks(double largest) noexcept;
    void continue_peaks(std::size_t peak_count) noexcept;
    void remap_peak_regions(std::size_t drop, std::size_t peak_count, Complex* out) noexcept;
    void synthesise_pair(std::size_t first) noexcept;
    void emit_hop() noexcept;

    CapoStreamConfig config_;
    std::size_t n_ = 0;
    std::size_t h_ = 0;
    std::size_t bins_ = 0;  // N/2 + 1
    double hop_phase_ = 0.0;
    double ratios_[k_drops] = {};

    // Shared by the drops.
    Storage<double> window_;
    Storage<float> ring_;
    Storage<double> denominator_;
    Storage<Complex> spectrum_;
    Storage<Complex> synthesis_;  // scratch: two drops' spectra packed for one inverse transform
    Storage<Complex> pair_;       // scratch: the moved spectra (bins 0..N/2) of two drops
    Storage<double> previous_phase_;
    Storage<double> magnitude_;
    Storage<double> frequency_;
    Storage<double> previous_magnitude_;
    Storage<std::uint64_t> peaks_;
    Storage<std::uint64_t> previous_peaks_;
    Storage<std::uint64_t> matched_;  // per peak: the previous peak it continues, or frame_rules::k_no_match
    Storage<std::uint8_t> restart_;   // per peak: 1 when its phase restarts (no match, or an onset)
    Storage<double> peak_phase_;      // scratch per peak: a drop's new phase, then its turn
    Storage<double> peak_cos_;        // scratch per peak: cosine and sine of the turn
    Storage<double> peak_sin_;
    std::size_t previous_peak_count_ = 0;
    platform::ComplexFft64 transform_;

    // Per drop, drop d at index d - 1 of each block.
    Storage<double> numerator_;                 // k_drops x N
    Storage<double> synthesis_phase_;           // k_drops x bins
    Storage<double> previous_synthesis_phase_;  // k_drops x bins
    Storage<float> queue_;                      // k_drops x H
    std::size_t queue_read_ = 0;
    std::size_t queue_write_ = 0;
    std::size_t queue_count_ = 0;

    std::uint64_t hop_offset_ = 0;
    FrameClock clock_;
};

}  // namespace orvel_capo
