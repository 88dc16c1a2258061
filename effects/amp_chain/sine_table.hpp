#pragma once

// The sine LFO of the amp-chain modulation: 4096 f32 entries of
// sin(2 pi i / 4096) computed in double, read at a phase in [0, 1) with
// linear interpolation (the entry after the last reads 0).

#include <cstddef>
#include <span>
#include <vector>

namespace orvel_full_dsp {

class SineTable {
public:
    static constexpr std::size_t k_entries = 4096;

    // Allocates and fills the table.
    SineTable();

    // p = phase x 4096, i = floor(p): T[i] + (p - i)(T[i + 1] - T[i]) in f32.
    // A phase outside [0, 1) (NaN included) is read as the nearest end.
    float at_phase(double phase) const noexcept;

    std::span<const float> entries() const noexcept { return entries_; }

private:
    std::vector<float> entries_;
};

}  // namespace orvel_full_dsp
