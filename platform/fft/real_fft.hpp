#pragma once

// FFT of a real signal of power-of-two length n, with the conventions of
// ComplexFft: unscaled both ways (forward then inverse returns n times the
// input), planned once, the transforms never allocate.
//
// forward: n real samples -> the n/2 + 1 bins 0..n/2 of their spectrum (the
// other bins are the conjugates of these).
// inverse: n/2 + 1 bins -> the n real samples whose spectrum is their
// Hermitian completion. Only the real parts of bins 0 and n/2 are used, so the
// result equals the real part of the complex inverse of the spectrum that has
// these bins, imaginary parts 0 at bins 0 and n/2, and bin n - k equal to
// conj(bin k) for k in 1..n/2 - 1.
//
// The spans must hold exactly the lengths named above; any other length ends
// the program (a caller's programming error, never a run-time condition).

#include <complex>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>

#include "platform/fft/complex_fft.hpp"

namespace platform {

class RealFft32 {
public:
    using Complex = std::complex<float>;

    static std::expected<RealFft32, FftError> plan(std::size_t length);

    RealFft32(RealFft32&&) noexcept;
    RealFft32& operator=(RealFft32&&) noexcept;
    ~RealFft32();

    std::size_t length() const noexcept { return length_; }
    std::size_t bins() const noexcept { return length_ / 2 + 1; }

    void forward(std::span<const float> in, std::span<Complex> out) noexcept;
    void inverse(std::span<const Complex> in, std::span<float> out) noexcept;

private:
    struct Backend;
    RealFft32(std::size_t length, std::unique_ptr<Backend> backend) noexcept;

    std::size_t length_ = 0;
    std::unique_ptr<Backend> backend_;
};

}  // namespace platform
