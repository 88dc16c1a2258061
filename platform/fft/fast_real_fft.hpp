#pragma once

// Our own FFT of a real signal of power-of-two length n, the engine behind
// RealFft32, with the same conventions (unscaled both ways; forward gives bins
// 0..n/2; inverse uses only the real parts of bins 0 and n/2).
//
// The real signal of n points is packed as a complex one of n/2 points (even
// samples real, odd samples imaginary), transformed by a Stockham radix-4
// FFT (one radix-2 pass when log2(n/2) is odd) on separate real and imaginary
// arrays, and split into the real spectrum; the inverse runs the same steps
// backwards. Twiddles are computed in double at plan time and stored as
// float. The transforms work in the plan's own buffers and never allocate.
//
// The transforms exist in a baseline (plain C++), an AVX2 + FMA and an
// AVX-512 version; a plan takes the widest this processor offers unless told
// otherwise (tests and benchmarks plan every version the processor can run).

#include <complex>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>

#include "platform/fft/complex_fft.hpp"

namespace platform::fast_fft {

struct Tables;

// One version of the transforms. Both work for every power-of-two length >= 2.
struct Kernels {
    const char* name;
    // n real samples -> bins 0..n/2.
    void (*forward)(Tables& tables, const float* in, std::complex<float>* out) noexcept;
    // bins 0..n/2 -> n real samples.
    void (*inverse)(Tables& tables, const std::complex<float>* in, float* out) noexcept;
};

// The versions this processor can run, baseline first, widest last. Decided
// on the first call (a plan), never on the audio thread.
std::span<const Kernels> available_kernels() noexcept;
const Kernels& best_kernels() noexcept;

class FastRealFft {
public:
    using Complex = std::complex<float>;

    // length: a power of two >= 2.
    static std::expected<FastRealFft, FftError> plan(std::size_t length, const Kernels& kernels = best_kernels());

    FastRealFft(FastRealFft&&) noexcept;
    FastRealFft& operator=(FastRealFft&&) noexcept;
    ~FastRealFft();

    std::size_t length() const noexcept { return length_; }
    const Kernels& kernels() const noexcept { return *kernels_; }

    // in: length() samples; out: length() / 2 + 1 bins.
    void forward(const float* in, Complex* out) noexcept { kernels_->forward(*tables_, in, out); }
    // in: length() / 2 + 1 bins; out: length() samples.
    void inverse(const Complex* in, float* out) noexcept { kernels_->inverse(*tables_, in, out); }

private:
    FastRealFft(std::size_t length, std::unique_ptr<Tables> tables, const Kernels& kernels) noexcept;

    std::size_t length_ = 0;
    std::unique_ptr<Tables> tables_;
    const Kernels* kernels_ = nullptr;
};

}  // namespace platform::fast_fft
