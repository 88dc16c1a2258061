#pragma once

// What the transposer bench's sections share: the setup, the material and
// the transposer run in host blocks, and the sections on held notes'
// faults (transpose_bench_faults.cpp).

#include <cstddef>
#include <cstdint>

#include "bench/held_note_faults.hpp"
#include "pitch/capo_live/prepared_transpose.hpp"

namespace quorl_transpose_bench {

inline constexpr double k_seconds = 10.0;
inline constexpr std::size_t k_host_block = 512;
inline constexpr std::uint32_t k_seed = 20240611;

// The transposer's setup at `rate`, for host blocks of up to 4096 frames.
capo_live::TransposeSpec transpose_setup(std::uint32_t rate);
// The true-stereo plucked chord at `rate` (k_seconds long).
const quorl_bench::Signal& material(std::uint32_t rate);
// A signal through the transposer in host blocks of k_host_block frames.
quorl_bench::Signal transposed(const quorl_bench::Signal& in, std::uint32_t rate, int shift);

void print_held_note_faults();
void print_gap_faults(bool quick);
void print_gap_where(std::uint32_t rate, int shift, char chord);
void print_offset_faults();

}  // namespace quorl_transpose_bench
