#pragma once

#include <cstdint>
#include <expected>

#include "pitch/live_stream/experimental_live_errors.hpp"

namespace experimental_live {

// The validated configuration of one live stream. Obtained only from
// ExperimentalLiveConfig::create, which checks the rate, then the maximum
// block, then the geometry chosen for the rate:
//
//   44100, 48000 Hz: N 4096, g 384, hop 128
//   88200, 96000 Hz: N 8192, g 768, hop 256
//
// The shift is stored as given (any signed 8-bit value; the transposer
// enforces -12..=0). Frame work is done at each frame start unless the owner
// switches amortize_frame_work on before preparing a stream, which spreads it
// over the next hop at the cost of one more hop of latency. A staggered
// stream runs each step of that work half the step's share of the hop later
// (the schedule only: its output is the same), so that two streams side by
// side do their heaviest steps in different host calls.
class ExperimentalLiveConfig {
public:
    static std::expected<ExperimentalLiveConfig, ExperimentalLivePrepareError> create(std::uint32_t sample_rate_hz,
                                                                                      std::uint64_t max_block_frames,
                                                                                      std::int8_t shift) noexcept;

    std::uint64_t max_block_frames() const noexcept { return max_block_frames_; }
    std::uint64_t analysis_frames() const noexcept { return analysis_frames_; }    // N
    std::uint64_t synthesis_frames() const noexcept { return synthesis_frames_; }  // g
    std::uint64_t hop_frames() const noexcept { return hop_frames_; }
    std::uint32_t sample_rate_hz() const noexcept { return sample_rate_hz_; }
    std::int8_t shift() const noexcept { return shift_; }
    bool amortize_frame_work() const noexcept { return amortize_frame_work_; }
    bool staggered() const noexcept { return staggered_; }

    void set_shift(std::int8_t shift) noexcept { shift_ = shift; }
    void set_amortize_frame_work(bool on) noexcept { amortize_frame_work_ = on; }
    void set_staggered(bool on) noexcept { staggered_ = on; }

    // Derived quantities.
    std::uint64_t window_centre() const noexcept { return analysis_frames_ - synthesis_frames_ / 2; }  // e
    std::uint64_t half_spectrum_bins() const noexcept { return analysis_frames_ / 2 + 1; }             // K
    std::uint64_t warmup_frames() const noexcept { return synthesis_frames_ / hop_frames_ - 1; }
    // Output samples that are 0 after preparation before the first input sample appears.
    std::uint64_t latency_frames() const noexcept {
        return synthesis_frames_ + (amortize_frame_work_ ? hop_frames_ : 0);
    }
    // Output frames one drain call needs.
    std::uint64_t drain_frames() const noexcept { return analysis_frames_ + latency_frames(); }

    bool operator==(const ExperimentalLiveConfig&) const = default;

private:
    ExperimentalLiveConfig() = default;

    std::uint64_t max_block_frames_ = 0;
    std::uint64_t analysis_frames_ = 0;
    std::uint64_t synthesis_frames_ = 0;
    std::uint64_t hop_frames_ = 0;
    std::uint32_t sample_rate_hz_ = 0;
    std::int8_t shift_ = 0;
    bool amortize_frame_work_ = false;
    bool staggered_ = false;
};

// The geometry rule of a stream: hop at least 1, N a power of two, g even with
// 2 * hop <= g <= N, N and g multiples of hop. Otherwise InvalidGeometry with
// the three values.
std::expected<void, ExperimentalLivePrepareError> check_geometry(std::uint64_t analysis_frames,
                                                                 std::uint64_t synthesis_frames,
                                                                 std::uint64_t hop_frames) noexcept;

}  // namespace experimental_live
