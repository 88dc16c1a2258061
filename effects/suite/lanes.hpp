#pragma once

// Eight floats as one value in GCC's vector notation, for loops that keep
// eight independent recursions in one register (eight lines of a network, or
// the eight LFOs of a group of lines): one AVX2 register in code compiled for
// AVX2, two SSE registers otherwise. Everything is in an anonymous namespace
// and inline, so each translation unit (and each target clone) gets its own
// instance for its own instruction set.

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvel_full_effects_suite {
namespace {

using Lanes = float __attribute__((vector_size(32)));
// The same, loaded from and stored to any float's address.
using UnalignedLanes = float __attribute__((vector_size(32), aligned(4), may_alias));

inline UnalignedLanes& lanes_at(float* p) noexcept { return *reinterpret_cast<UnalignedLanes*>(p); }

// Rows of eight as columns: v[j][i] becomes v[i][j]. Moves only.
[[gnu::always_inline]] inline void transpose(std::array<Lanes, 8>& v) noexcept {
    using Picks = std::int32_t __attribute__((vector_size(32)));
    constexpr Picks k_low_pairs = {0, 8, 1, 9, 4, 12, 5, 13};
    constexpr Picks k_high_pairs = {2, 10, 3, 11, 6, 14, 7, 15};
    constexpr Picks k_low_quads = {0, 1, 8, 9, 4, 5, 12, 13};
    constexpr Picks k_high_quads = {2, 3, 10, 11, 6, 7, 14, 15};
    constexpr Picks k_low_halves = {0, 1, 2, 3, 8, 9, 10, 11};
    constexpr Picks k_high_halves = {4, 5, 6, 7, 12, 13, 14, 15};
    std::array<Lanes, 8> t, u;
    for (std::size_t p = 0; p < 8; p += 2) {
        t[p] = __builtin_shuffle(v[p], v[p + 1], k_low_pairs);
        t[p + 1] = __builtin_shuffle(v[p], v[p + 1], k_high_pairs);
    }
    for (std::size_t q = 0; q < 8; q += 4) {
        u[q] = __builtin_shuffle(t[q], t[q + 2], k_low_quads);
        u[q + 1] = __builtin_shuffle(t[q], t[q + 2], k_high_quads);
        u[q + 2] = __builtin_shuffle(t[q + 1], t[q + 3], k_low_quads);
        u[q + 3] = __builtin_shuffle(t[q + 1], t[q + 3], k_high_quads);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        v[i] = __builtin_shuffle(u[i], u[i + 4], k_low_halves);
        v[i + 4] = __builtin_shuffle(u[i], u[i + 4], k_high_halves);
    }
}

}  // namespace
}  // namespace orvel_full_effects_suite
