#pragma once

// One capo stream per shift (-12..0) in two frame sizes, of which only the
// selected one runs. Any change of shift or frame size restarts the newly
// selected stream, so its output is silent for one frame length after it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "pitch/capo_stream/capo_stream.hpp"
#include "pitch/live_stream/live_storage.hpp"

namespace orvel_capo {

class PreparedCapoBank {
public:
    static constexpr std::size_t k_shifts_per_size = 13;
    static constexpr std::size_t k_stream_count = 2 * k_shifts_per_size;

    // Rates 44100, 48000, 88200, 96000; blocks 1..=1024. A shift above 0 is
    // outside the bank's domain and stops the program; below -12 means -12.
    static std::expected<PreparedCapoBank, CapoStreamPrepareError> prepare(std::uint32_t sample_rate_hz,
                                                                           std::uint64_t max_block_frames,
                                                                           std::int8_t shift, bool mode);

    void set_shift(std::int8_t shift) noexcept;
    void set_mode(bool mode) noexcept;
    std::expected<void, CapoStreamProcessError> process_in_place(std::span<float> samples) noexcept;
    void reset() noexcept;

    std::int8_t shift() const noexcept { return shift_; }
    bool mode() const noexcept { return mode_; }
    const PreparedCapoStream& selected_stream() const noexcept { return *streams_[selected_index()]; }

private:
    PreparedCapoBank() = default;
    std::size_t selected_index() const noexcept;

    experimental_live::LiveStorage<std::optional<PreparedCapoStream>> streams_;
    experimental_live::LiveStorage<float> scratch_;
    std::uint64_t max_block_frames_ = 0;
    std::uint32_t sample_rate_hz_ = 0;
    bool mode_ = false;
    std::int8_t shift_ = 0;
};

}  // namespace orvel_capo
