#pragma once

// Eight floats as one value in GCC's vector notation, for loops that keep
// eight independent recursions in one register (eight lines of a network, or
// the eight LFOs of a group of lines): one AVX2 register in code compiled for
// AVX2, two SSE registers otherwise. Everything is in an anonymous namespace
// and inline, so each translation unit (and each target clone) gets its own
// instance for its own instruction set.

#include <array>
#include <cstddef>

namespace orvel_full_effects_suite {
namespace {

using Lanes = float __attribute__((vector_size(32)));
// The same, loaded from and stored to any float's address.
using UnalignedLanes = float __attribute__((vector_size(32), aligned(4), may_alias));

inline UnalignedLanes& lanes_at(float* p) noexcept { return *reinterpret_cast<UnalignedLanes*>(p); }

// Rows of eight as columns: v[j][i] becomes v[i][j]. Moves only.
[[gnu::always_inline]] inline void transpose(std::array<Lanes, 8>& v) noexcept {
    std::array<Lanes, 8> t, u;
    for (std::size_t p = 0; p < 8; p += 2) {
        t[p] = __builtin_shufflevector(v[p], v[p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[p + 1] = __builtin_shufflevector(v[p], v[p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (std::size_t q = 0; q < 8; q += 4) {
        u[q] = __builtin_shufflevector(t[q], t[q + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[q + 1] = __builtin_shufflevector(t[q], t[q + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[q + 2] = __builtin_shufflevector(t[q + 1], t[q + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[q + 3] = __builtin_shufflevector(t[q + 1], t[q + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        v[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite
