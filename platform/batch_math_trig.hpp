#pragma once

// The sine, cosine and arctangent arrays of batch_math (batch_math.hpp),
// from batch_math_trig_kernel.hpp and batch_math_sin_f32_kernel.hpp: the baseline's in batch_math.cpp, each
// wider instruction set's in batch_math_vector.cpp. Internal to platform.

#include <cstddef>

namespace platform::batch_math {

struct TrigFunctions {
    void (*sin_cos)(const double* x, double* s, double* c, std::size_t count) noexcept;
    void (*sin)(const double* x, double* out, std::size_t count) noexcept;
    void (*atan2)(const double* y, const double* x, double* out, std::size_t count) noexcept;
    void (*sin_f32_fixed)(const float* x, float* out, std::size_t count) noexcept;
};

namespace avx2 {
TrigFunctions trig_functions() noexcept;
}  // namespace avx2
namespace avx512 {
TrigFunctions trig_functions() noexcept;
}  // namespace avx512

}  // namespace platform::batch_math
