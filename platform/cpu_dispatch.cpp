#include "platform/cpu_dispatch.hpp"

namespace platform {

Isa widest_isa() noexcept {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Isa::Baseline;
    if (!__builtin_cpu_supports("avx512f")) return Isa::Avx2;
    return Isa::Avx512;
}

}  // namespace platform
