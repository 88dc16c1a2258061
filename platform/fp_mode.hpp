#pragma once

// Flush-to-zero and denormals-are-zero for the duration of one processing
// call; the caller's floating-point mode comes back when the scope ends.

#include <xmmintrin.h>
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t k_ftz_daz_bits = 0x8040;

class ScopedDenormalsOff {
public:
    ScopedDenormalsOff() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | k_ftz_daz_bits); }
    ~ScopedDenormalsOff() { _mm_setcsr(saved_); }
    ScopedDenormalsOff(const ScopedDenormalsOff&) = delete;
    ScopedDenormalsOff& operator=(const ScopedDenormalsOff&) = delete;

private:
    std::uint32_t saved_;
};

}  // namespace platform
