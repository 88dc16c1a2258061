#pragma once

// Run-time choice among the instruction-set versions of a kernel family.
//
// A family (the FFT's transforms, the batch math, the fit kernels, ...) is a
// struct of function pointers with a name. Each version is compiled in its own
// translation unit with that instruction set's flags (see quorl_simd_sources
// in cmake/quorl.cmake); choose_kernels lists the versions this processor
// runs. Callers keep the answer in a namespace-scope constant or a
// function-local static, so it is decided when the library loads or on the
// first plan, never on the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace platform {

enum class Isa : std::uint8_t {
    Baseline,  // x86-64-v2
    Avx2,      // AVX2 with FMA
    Avx512,    // AVX-512F on top of AVX2 and FMA
};

// The widest instruction set this processor runs. The wider versions use
// fused multiply-add, which every AVX2 processor but a few early ones has;
// those take the baseline. A benchmark that defines quorl_isa_cap (below)
// can lower the answer.
Isa widest_isa() noexcept;

// The versions this processor can run, baseline first, widest last.
template <typename Kernels>
struct KernelChoice {
    std::array<Kernels, 3> kernels;
    std::size_t count;

    std::span<const Kernels> available() const noexcept { return {kernels.data(), count}; }
    const Kernels& best() const noexcept { return kernels[count - 1]; }
};

// The wider versions are given as functions that make their table: a table
// is built inside its instruction set's translation unit, where the compiler
// may use that set's instructions for the building itself, so only the
// versions this processor runs are ever made.
template <typename Kernels, typename MakeAvx2, typename MakeAvx512>
KernelChoice<Kernels> choose_kernels(const Kernels& baseline, MakeAvx2 make_avx2, MakeAvx512 make_avx512) noexcept {
    const Isa widest = widest_isa();
    KernelChoice<Kernels> out{{baseline, baseline, baseline}, 1};
    if (widest >= Isa::Avx2) out.kernels[out.count++] = make_avx2();
    if (widest >= Isa::Avx512) out.kernels[out.count++] = make_avx512();
    return out;
}

}  // namespace platform

// A hook for benchmarks only: a program that defines this function caps
// widest_isa at the level it returns (0 baseline, 1 AVX2, 2 AVX-512; anything
// else leaves it uncapped), so one binary can measure each kernel level in a
// child process of its own. The product never defines it (the reference is
// weak, and without a definition the processor's widest level is used). It is
// called when the kernel choices are made, before main.
extern "C" int quorl_isa_cap() noexcept __attribute__((weak));

// Run-time selection between instruction-set variants of a small loop the
// compiler vectorises by itself, through the ELF ifunc mechanism (Linux
// only; a loop the Windows build needs fast is run through run_cloned
// below instead). The resolver runs before ThreadSanitizer's runtime is
// ready, so TSan builds (QUORL_NO_IFUNC) keep only the baseline variant.
#if defined(QUORL_NO_IFUNC)
#define QUORL_TARGET_CLONES(...)
#else
#define QUORL_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif

namespace platform {

// The widest instruction set, decided when the library loads (Baseline
// until then, so a static initialiser that runs a loop gets a version every
// processor runs).
Isa loaded_isa() noexcept;

namespace cloned {

// One loop compiled three times: everything it calls is inlined into each
// version (flatten), and each version is compiled for its set here, so no
// inline function is shared between the sets. The wider versions may use FMA
// instructions: std::fma in a loop is one instruction there. The project
// builds with -ffp-contract=off, so a loop gives the same bits in every
// version (std::fma rounds once in each).
template <auto Loop, typename... Args>
[[gnu::target("avx512f,avx2,fma"), gnu::flatten]] inline auto avx512(Args&&... args) noexcept {
    return std::invoke(Loop, std::forward<Args>(args)...);
}
template <auto Loop, typename... Args>
[[gnu::target("avx2,fma"), gnu::flatten]] inline auto avx2(Args&&... args) noexcept {
    return std::invoke(Loop, std::forward<Args>(args)...);
}
template <auto Loop, typename... Args>
[[gnu::flatten]] inline auto baseline(Args&&... args) noexcept {
    return std::invoke(Loop, std::forward<Args>(args)...);
}

}  // namespace cloned

// Runs Loop (a function whose loops the compiler vectorises, or a member
// function with the object as the first argument) as compiled
// for the widest set this processor runs, and returns its result: the same
// on every platform, without the ifunc mechanism. Loop is best marked
// always_inline, so that no version of it is compiled out of line.
template <auto Loop, typename... Args>
inline auto run_cloned(Args&&... args) noexcept {
    switch (loaded_isa()) {
        case Isa::Avx512: return cloned::avx512<Loop>(std::forward<Args>(args)...);
        case Isa::Avx2: return cloned::avx2<Loop>(std::forward<Args>(args)...);
        case Isa::Baseline: break;
    }
    return cloned::baseline<Loop>(std::forward<Args>(args)...);
}

}  // namespace platform
