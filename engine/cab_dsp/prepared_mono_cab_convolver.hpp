#pragma once

// Uniformly partitioned overlap-save convolution of a mono signal with an
// impulse response of up to one second, sample by sample, at a fixed latency
// of one partition (P frames). The response's partition spectra are computed
// once at prepare; every P input frames one real forward FFT of 2P points, a
// multiply-accumulate over all partitions and one inverse FFT give the next
// P output frames. A real transform of 2P points carries all the information
// of the complex one here (real input, real part of the inverse used), so the
// spectra hold P + 1 bins. Prepared on a control thread; processing never
// allocates.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "pitch/core/audio_spec.hpp"
#include "platform/fft/real_fft.hpp"

namespace orvel_cab_dsp {

struct CabConvolverPrepareError {
    enum class Kind : std::uint8_t {
        NotMono,
        InvalidPartitionFrames,
        EmptyImpulse,
        ImpulseTooLong,
        NonFiniteImpulse,
        SizeOverflow,
        Allocation,
    };
    Kind kind;
    std::uint64_t partition_frames = 0;  // InvalidPartitionFrames
    std::uint64_t impulse_frames = 0;    // ImpulseTooLong
    std::uint64_t maximum_frames = 0;    // ImpulseTooLong
    std::uint64_t index = 0;             // NonFiniteImpulse
    std::uint64_t elements = 0;          // Allocation

    bool operator==(const CabConvolverPrepareError&) const = default;
};
std::string to_string(const CabConvolverPrepareError& error);

struct CabConvolverProcessError {
    enum class Kind : std::uint8_t { Drained, InputTooLong };
    Kind kind;
    std::uint64_t frames = 0;   // InputTooLong
    std::uint64_t maximum = 0;  // InputTooLong

    bool operator==(const CabConvolverProcessError&) const = default;
};
std::string to_string(const CabConvolverProcessError& error);

struct CabConvolverDrainError {
    std::uint64_t required;
    std::uint64_t available;
    bool operator==(const CabConvolverDrainError&) const = default;
};
std::string to_string(const CabConvolverDrainError& error);

// A zeroed buffer of count elements, or the Allocation error.
template <typename T>
std::expected<std::vector<T>, CabConvolverPrepareError> try_zeroed(std::size_t count) {
    try {
        return std::vector<T>(count, T{});
    } catch (const std::exception&) {
        CabConvolverPrepareError error{CabConvolverPrepareError::Kind::Allocation};
        error.elements = count;
        return std::unexpected(error);
    }
}

class PreparedMonoCabConvolver {
public:
    static std::expected<PreparedMonoCabConvolver, CabConvolverPrepareError> prepare(const orvel_core::AudioSpec& spec,
                                                                                     std::size_t partition_frames,
                                                                                     std::span<const float> impulse);

    PreparedMonoCabConvolver(PreparedMonoCabConvolver&&) noexcept = default;
    PreparedMonoCabConvolver& operator=(PreparedMonoCabConvolver&&) noexcept = default;

    // One frame in (already finite), one frame out.
    float process_sample(float x) noexcept;
    std::expected<std::size_t, CabConvolverProcessError> process_in_place(std::span<float> block) noexcept;
    std::expected<std::size_t, CabConvolverDrainError> drain(std::span<float> output) noexcept;
    void reset() noexcept;

    const orvel_core::AudioSpec& spec() const noexcept { return spec_; }
    std::size_t impulse_frames() const noexcept { return impulse_frames_; }
    std::size_t partition_frames() const noexcept { return partition_frames_; }
    std::size_t fft_frames() const noexcept { return fft_frames_; }
    std::size_t partition_count() const noexcept { return partition_count_; }
    std::size_t maximum_drain_frames() const noexcept { return maximum_drain_frames_; }
    std::uint64_t nonfinite_input_count() const noexcept { return nonfinite_input_count_; }
    std::uint64_t numeric_fault_count() const noexcept { return numeric_fault_count_; }
    bool received_input() const noexcept { return received_input_; }
    bool drained() const noexcept { return drained_; }

    // The impulse spectra (real parts, then imaginary parts, partition by
    // partition), to compare two convolvers' responses.
    std::span<const float> impulse_spectra_re() const noexcept { return impulse_re_; }
    std::span<const float> impulse_spectra_im() const noexcept { return impulse_im_; }

private:
    explicit PreparedMonoCabConvolver(const orvel_core::AudioSpec& spec, platform::RealFft32 fft) noexcept
        : spec_(spec), fft_(std::move(fft)) {}
    void run_partition() noexcept;

    orvel_core::AudioSpec spec_;
    std::size_t impulse_frames_ = 0;
    std::size_t partition_frames_ = 0;
    std::size_t fft_frames_ = 0;
    std::size_t partition_count_ = 0;
    std::size_t maximum_drain_frames_ = 0;
    std::uint64_t nonfinite_input_count_ = 0;
    std::uint64_t numeric_fault_count_ = 0;
    bool received_input_ = false;
    bool drained_ = false;

    platform::RealFft32 fft_;
    float scale_ = 0.0f;
    std::size_t bins_ = 0;
    // Spectra as split real and imaginary parts, partition_count x bins each.
    std::vector<float> impulse_re_, impulse_im_;
    std::vector<float> history_re_, history_im_;
    std::size_t history_slot_ = 0;
    std::vector<float> previous_input_, current_input_;
    std::size_t write_position_ = 0;
    std::vector<float> work_;                    // 2P real samples
    std::vector<std::complex<float>> spectrum_;  // bins
    std::vector<float> accumulator_re_, accumulator_im_;
    std::vector<float> output_;
    std::size_t read_position_ = 0;
};

// The fields in order, the buffers marked as omitted.
std::string to_string(const PreparedMonoCabConvolver& convolver);

}  // namespace orvel_cab_dsp
