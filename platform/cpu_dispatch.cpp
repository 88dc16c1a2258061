/*
 * Combines processor detection with an optional cap: widest_isa probes anew on each call, while
 * loaded_isa returns the answer stored during static initialisation.
 */
#include "platform/cpu_dispatch.hpp"

#include <algorithm>

namespace platform {

namespace {

Isa processor_isa() noexcept {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Isa::Baseline;
    if (!__builtin_cpu_supports("avx512f")) return Isa::Avx2;
    return Isa::Avx512;
}

}  // namespace

Isa widest_isa() noexcept {
    const Isa widest = processor_isa();
    if (quorl_isa_cap == nullptr) return widest;
    const int cap = quorl_isa_cap();
    if (cap < 0 || cap > static_cast<int>(Isa::Avx512)) return widest;
    // The cap can only lower the level: 2 on an AVX2 processor still gives Avx2.
    return std::min(widest, static_cast<Isa>(cap));
}

namespace {

// Zero (Baseline) until the library's static initialisers run.
const Isa k_loaded_isa = widest_isa();

}  // namespace

Isa loaded_isa() noexcept { return k_loaded_isa; }

}  // namespace platform
