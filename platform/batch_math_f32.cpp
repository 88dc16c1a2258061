#include "platform/batch_math_f32.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::batch_math {

namespace f32_baseline {
#include "platform/batch_math_f32_kernel.hpp"

void tanh(const float* x, float* out, std::size_t count) noexcept { tanh_block(x, out, count); }
void exp(const float* x, float* out, std::size_t count) noexcept { exp_block(x, out, count); }
void sigmoid(const float* x, float* out, std::size_t count) noexcept { sigmoid_block(x, out, count); }
}  // namespace f32_baseline

namespace f32_avx2 {
void tanh(const float* x, float* out, std::size_t count) noexcept;
void exp(const float* x, float* out, std::size_t count) noexcept;
void sigmoid(const float* x, float* out, std::size_t count) noexcept;
}  // namespace f32_avx2

namespace f32_avx512 {
void tanh(const float* x, float* out, std::size_t count) noexcept;
void exp(const float* x, float* out, std::size_t count) noexcept;
void sigmoid(const float* x, float* out, std::size_t count) noexcept;
}  // namespace f32_avx512

namespace {

struct ChoiceF32 {
    std::array<FunctionsF32, 3> functions;
    std::size_t count;
};

ChoiceF32 choose_f32() noexcept {
    __builtin_cpu_init();
    const FunctionsF32 baseline{"baseline", f32_baseline::tanh, f32_baseline::exp, f32_baseline::sigmoid};
    ChoiceF32 c{{baseline, baseline, baseline}, 1};
#if !defined(QUORL_NO_IFUNC)
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) c.functions[c.count++] = FunctionsF32{"avx2", f32_avx2::tanh, f32_avx2::exp, f32_avx2::sigmoid};
    if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
        c.functions[c.count++] = FunctionsF32{"avx512", f32_avx512::tanh, f32_avx512::exp, f32_avx512::sigmoid};
    }
#endif
    return c;
}

const ChoiceF32& choice_f32() noexcept {
    static const ChoiceF32 c = choose_f32();
    return c;
}

// Chosen when the library loads, never on the audio thread.
[[maybe_unused]] const ChoiceF32& k_loaded = choice_f32();

}  // namespace

std::span<const FunctionsF32> available_f32() noexcept { return {choice_f32().functions.data(), choice_f32().count}; }

const FunctionsF32& best_f32() noexcept { return choice_f32().functions[choice_f32().count - 1]; }

float tanh_f32(float x) noexcept { return f32_baseline::tanh_one(x); }
float exp_f32(float x) noexcept { return f32_baseline::exp_one(x); }
float sigmoid_f32(float x) noexcept { return f32_baseline::sigmoid_one(x); }

}  // namespace platform::batch_math
