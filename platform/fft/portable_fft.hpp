#pragma once

// A forward complex FFT in double precision whose results have the same bits
// on every platform, for tables built once (not tuned for the audio thread):
// its twiddles come from portable_math::turn rather than the C runtime's sin
// and cos, and it runs a fixed sequence of radix-2 butterflies. Unscaled,
// exp(-2 pi i j k / n) as ComplexFft64::forward, in place.

#include <complex>
#include <expected>
#include <span>

#include "platform/fft/complex_fft.hpp"

namespace platform {

// data.size() must be a power of two up to 2^30 (else NotPowerOfTwo, data
// untouched); allocates its twiddles (StorageUnavailable, data untouched,
// when it cannot).
std::expected<void, FftError> portable_forward_fft(std::span<std::complex<double>> data);

}  // namespace platform
