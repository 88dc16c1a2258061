#pragma once

// The transposer's interface reduced to a sanitizing delay: a chain that
// cannot transpose keeps the transposer's timing by delaying both channels by
// its latency. Non-finite input and output samples become 0 and are counted.
// The form without a delay line has latency 0 and only sanitizes.
//
// Made by PreparedTranspose::prepare_permanently_disabled(_without_delay);
// process and reset never allocate, lock or throw.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "pitch/transpose/stereo_dry_delay.hpp"
#include "pitch/transpose/transpose_spec.hpp"

namespace orvel_transpose {

class PreparedPermanentlyDisabledTranspose {
public:
    // Replaces each frame by the one `latency_frames()` earlier. Refuses
    // mismatched lengths, then blocks above max_block_frames, before touching
    // either span.
    std::expected<void, TransposeProcessError> process_planar_in_place(std::span<float> left,
                                                                       std::span<float> right) noexcept;

    // Delay zeroed, counters 0.
    void reset() noexcept;

    std::uint64_t latency_frames() const noexcept { return delay_ ? delay_->length() : 0; }
    const TransposeSpec& spec() const noexcept { return spec_; }
    const NonFiniteCounts& nonfinite_counts() const noexcept { return counts_; }

private:
    friend class PreparedTranspose;
    PreparedPermanentlyDisabledTranspose(const TransposeSpec& spec, bool with_delay);

    std::optional<StereoDryDelay> delay_;
    TransposeSpec spec_;
    NonFiniteCounts counts_;
};

}  // namespace orvel_transpose
