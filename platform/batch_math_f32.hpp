#pragma once

// Single-precision tanh, exp and sigmoid over arrays and one value at a
// time, for the neural model runtime. Each result is at most one unit in the
// last place from the correctly rounded value (exp evaluated in double and
// rounded once, tanh in f32 throughout). Every version (baseline, AVX2, AVX-512) and the scalar entries give
// the same bits for every input, wherever it stands in a block, so per-frame
// and block processing agree exactly. tanh is odd bit for bit, maps +-0 to
// +-0, +-inf to +-1 and NaN to NaN; exp(0) = 1 and exp(-inf) = 0 exactly;
// sigmoid(x) is 1 / (1 + exp(-x)) evaluated in f32 with this exp.
// Nothing here allocates, locks or throws. out may equal x.

#include <cstddef>
#include <span>

namespace platform::batch_math {

struct FunctionsF32 {
    const char* name;
    void (*tanh)(const float* x, float* out, std::size_t count) noexcept;
    void (*exp)(const float* x, float* out, std::size_t count) noexcept;
    void (*sigmoid)(const float* x, float* out, std::size_t count) noexcept;
    // out[i] = tanh(x[i]), then sum[i] = sum[i] + out[i], in one pass; out
    // may equal x, sum is apart from both.
    void (*tanh_accumulate)(const float* x, float* out, float* sum, std::size_t count) noexcept;
};

// Every version this processor can run, baseline first, widest last.
std::span<const FunctionsF32> available_f32() noexcept;
// The widest of them, chosen when the library loads.
const FunctionsF32& best_f32() noexcept;

float tanh_f32(float x) noexcept;
float exp_f32(float x) noexcept;
float sigmoid_f32(float x) noexcept;

inline void tanh_f32(const float* x, float* out, std::size_t count) noexcept { best_f32().tanh(x, out, count); }
inline void tanh_accumulate_f32(const float* x, float* out, float* sum, std::size_t count) noexcept {
    best_f32().tanh_accumulate(x, out, sum, count);
}
inline void exp_f32(const float* x, float* out, std::size_t count) noexcept { best_f32().exp(x, out, count); }
inline void sigmoid_f32(const float* x, float* out, std::size_t count) noexcept { best_f32().sigmoid(x, out, count); }

}  // namespace platform::batch_math
