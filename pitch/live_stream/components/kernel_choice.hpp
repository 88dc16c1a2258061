#pragma once

// Run-time choice among the baseline, AVX2 and AVX-512 versions of a set of
// kernels, shared by the fit kernels and the model kernels.

#include <array>
#include <cstddef>
#include <span>

namespace experimental_live::components {

// The versions this processor can run, baseline first, widest last.
template <typename Kernels>
struct KernelChoice {
    std::array<Kernels, 3> kernels;
    std::size_t count;

    std::span<const Kernels> available() const noexcept { return {kernels.data(), count}; }
    const Kernels& best() const noexcept { return kernels[count - 1]; }
};

// Asks the processor once; callers keep the answer in a namespace-scope
// constant so that it is decided when the library is loaded, never on the
// audio thread.
template <typename Kernels>
KernelChoice<Kernels> choose_kernels(const Kernels& baseline, const Kernels& avx2_kernels, const Kernels& avx512) noexcept {
    __builtin_cpu_init();
    KernelChoice<Kernels> out{{baseline, baseline, baseline}, 1};
    // The wider versions use fused multiply-add, which every AVX2 processor
    // but a few early ones has; those take the baseline.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) out.kernels[out.count++] = avx2_kernels;
    if (avx2 && __builtin_cpu_supports("avx512f")) out.kernels[out.count++] = avx512;
    return out;
}

}  // namespace experimental_live::components
