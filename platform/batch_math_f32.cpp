#include "platform/batch_math_f32.hpp"

#include "platform/batch_math_f32_kernel.hpp"
#include "platform/cpu_dispatch.hpp"

namespace platform::batch_math {

// The vector versions (batch_math_f32_vector.cpp), one per instruction set.
namespace avx2 {
FunctionsF32 functions_f32() noexcept;
}  // namespace avx2
namespace avx512 {
FunctionsF32 functions_f32() noexcept;
}  // namespace avx512

namespace {

const KernelChoice<FunctionsF32>& choice() noexcept {
    static const KernelChoice<FunctionsF32> c = choose_kernels(
        FunctionsF32{"baseline", tanh_block<4, 4>, exp_block, sigmoid_block, tanh_accumulate_block<4, 4>},
        avx2::functions_f32, avx512::functions_f32);
    return c;
}

// Chosen when the library loads, never on the audio thread.
[[maybe_unused]] const KernelChoice<FunctionsF32>& k_loaded = choice();

}  // namespace

std::span<const FunctionsF32> available_f32() noexcept { return choice().available(); }

const FunctionsF32& best_f32() noexcept { return choice().best(); }

float tanh_f32(float x) noexcept { return tanh_one(x); }
float exp_f32(float x) noexcept { return exp_one(x); }
float sigmoid_f32(float x) noexcept { return sigmoid_one(x); }

}  // namespace platform::batch_math
