/*
 * Draws one double per call from the fuzz input: a first draw picks one of four sources, and a
 * further draw from the same provider picks or builds the value.
 */
#pragma once

// Doubles a fuzz target hands to a reader: the awkward ones (NaN, the
// infinities, the largest and smallest magnitudes, halfway cases, values
// beyond every integer type) as often as raw bit patterns.

#include <fuzzer/FuzzedDataProvider.h>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace fuzz_values {

// Once the input runs out, each ranged draw gives its lower bound, so the call returns the first
// table entry, a quiet NaN.
inline double awkward_double(FuzzedDataProvider& in) {
    using L = std::numeric_limits<double>;
    // 0.49999999999999994 is the largest double below 0.5: rounding gives 0, but adding 0.5 and
    // taking the floor gives 1. 4294967296.0 is one past the 32-bit unsigned maximum.
    static constexpr double k_table[] = {L::quiet_NaN(),
                                         -L::quiet_NaN(),
                                         L::infinity(),
                                         -L::infinity(),
                                         1e308,
                                         -1e308,
                                         L::max(),
                                         -L::max(),
                                         L::denorm_min(),
                                         -0.0,
                                         0.0,
                                         0.5,
                                         -0.5,
                                         1.5,
                                         -2.5,
                                         -5.5,
                                         -6.5,
                                         -12.5,
                                         -11.5,
                                         0.49999999999999994,
                                         9.3e18,
                                         -9.3e18,
                                         1.8e19,
                                         4294967296.0,
                                         1.0,
                                         -6.0,
                                         -12.0};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        // Both bounds are inclusive, hence the size less one.
        case 0: return k_table[in.ConsumeIntegralInRange<std::size_t>(0, std::size(k_table) - 1)];
        case 1: return static_cast<double>(in.ConsumeIntegralInRange<int>(-20, 20));
        // Spans lowest to max, so it gives finite values only.
        case 2: return in.ConsumeFloatingPoint<double>();
        default: {
            const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
            double d;
            // Copying the bits keeps NaN payloads and subnormals possible; a cast would convert
            // the integer's value instead.
            __builtin_memcpy(&d, &bits, sizeof d);
            return d;
        }
    }
}

}  // namespace fuzz_values
