// Exhaustive accuracy of the runtime's single-precision tanh and exp: every
// one of the 2^32 inputs against the double-precision library value rounded
// once to f32. Prints the largest distance in units in the last place and
// how many results are not the correctly rounded one. Takes a few minutes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/batch_math_f32.hpp"

namespace {

// Each pass turns a run of consecutive bit patterns into floats, runs both batch kernels over
// them, then compares every result with the double library value narrowed by `rounded`. `Tally`
// collects the distances that `ulps_between` measures. That distance places the floats on one
// integer line on which both zeros are 0, so a zero of the wrong sign counts as exact. Two NaNs
// also match whatever their payload, while a NaN on one side only gives the largest possible
// distance.
std::uint32_t ulps_between(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT32_MAX;
    const auto ordered = [](float v) {
        const std::int32_t bits = std::bit_cast<std::int32_t>(v);
        return bits < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - bits
                        : static_cast<std::int64_t>(bits);
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

float rounded(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // This bound is halfway between the largest float and 2^128, where round-to-even goes to
    // infinity. Larger doubles are outside float's range, so the cast alone would not be defined
    // for them.
    if (std::fabs(value) >= 0x1.ffffffp127) return std::copysign(std::numeric_limits<float>::infinity(), value);
    return static_cast<float>(value);
}

struct Tally {
    std::uint32_t worst = 0;
    std::uint32_t worst_input_bits = 0;
    std::uint64_t not_correctly_rounded = 0;
    void add(float input, float got, float want) {
        const std::uint32_t d = ulps_between(got, want);
        if (d != 0) ++not_correctly_rounded;
        // The strict comparison keeps the first input in bit order that reached the worst
        // distance.
        if (d > worst) {
            worst = d;
            worst_input_bits = std::bit_cast<std::uint32_t>(input);
        }
    }
};

}  // namespace

int main() {
    constexpr std::size_t k_chunk = 1u << 16;
    std::vector<float> x(k_chunk), t(k_chunk), e(k_chunk);
    Tally tanh_tally, exp_tally;
    // The counter is 64 bits wide because 2^32 itself must be representable for the loop to end.
    for (std::uint64_t start = 0; start < (1ull << 32); start += k_chunk) {
        for (std::size_t i = 0; i < k_chunk; ++i) x[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
        platform::batch_math::tanh_f32(x.data(), t.data(), k_chunk);
        platform::batch_math::exp_f32(x.data(), e.data(), k_chunk);
        for (std::size_t i = 0; i < k_chunk; ++i) {
            const double v = static_cast<double>(x[i]);
            tanh_tally.add(x[i], t[i], rounded(std::tanh(v)));
            exp_tally.add(x[i], e[i], rounded(std::exp(v)));
        }
    }
    std::printf("version: %s\n", platform::batch_math::best_f32().name);
    std::printf("tanh: max %u ulp (input bits 0x%08x), %llu results not correctly rounded\n", tanh_tally.worst,
                tanh_tally.worst_input_bits, static_cast<unsigned long long>(tanh_tally.not_correctly_rounded));
    std::printf("exp:  max %u ulp (input bits 0x%08x), %llu results not correctly rounded\n", exp_tally.worst,
                exp_tally.worst_input_bits, static_cast<unsigned long long>(exp_tally.not_correctly_rounded));
    return tanh_tally.worst <= 1 && exp_tally.worst <= 1 ? 0 : 1;
}
