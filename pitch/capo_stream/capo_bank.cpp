/*
 * Prepares all 26 streams up front, so that a later change of shift or frame size only picks
 * another index and resets the stream found there. Audio runs through the selected stream into a
 * scratch buffer and is copied back over the caller's samples on success. The setters, processing
 * and the index calculation share the stored shift and mode, and they rely on prepare having
 * filled every slot.
 */
#include "pitch/capo_stream/capo_bank.hpp"

#include <algorithm>
#include <cmath>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_capo {

namespace {

constexpr std::uint64_t k_largest_block = 1024;
constexpr std::int8_t k_lowest_shift = -12;

struct Geometry {
    std::uint64_t analysis_frames;
    std::uint64_t hop_frames;
};

// Frame size m (0 smaller, 1 larger) at a supported rate.
Geometry geometry_for(std::uint32_t rate, int m) noexcept {
    // The frame doubles once for the high rates and once for the larger size: 48000 with m = 0
    // gives 2048 frames and a hop of 512, while 96000 with m = 1 gives 8192 and 2048.
    const bool high_rate = rate == 88200 || rate == 96000;
    const std::uint64_t n = std::uint64_t{2048} << ((high_rate ? 1 : 0) + m);
    return {n, n / 4};
}

bool supported_rate(std::uint32_t rate) noexcept {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// The result lies in -12..0, which keeps selected_index inside the table; -20, for example,
// becomes -12.
std::int8_t bank_shift(std::int8_t shift) noexcept {
    if (shift > 0) platform::fatal("validated capo bank shift", platform::to_text(static_cast<int>(shift)));
    return std::max(shift, k_lowest_shift);
}

}  // namespace

std::expected<PreparedCapoBank, CapoStreamPrepareError> PreparedCapoBank::prepare(std::uint32_t sample_rate_hz,
                                                                                  std::uint64_t max_block_frames,
                                                                                  std::int8_t shift, bool mode) {
    PreparedCapoBank bank;
    // Storage is requested before the arguments are checked, so a failed allocation is reported
    // ahead of a bad rate.
    auto streams = experimental_live::LiveStorage<std::optional<PreparedCapoStream>>::obtain(k_stream_count);
    if (!streams) return std::unexpected(CapoStreamPrepareError::storage_unavailable(k_stream_count));
    bank.streams_ = std::move(*streams);
    if (!supported_rate(sample_rate_hz)) {
        return std::unexpected(CapoStreamPrepareError::unsupported_sample_rate(sample_rate_hz));
    }
    if (max_block_frames == 0 || max_block_frames > k_largest_block) {
        return std::unexpected(CapoStreamPrepareError::unsupported_maximum_block_frames(max_block_frames));
    }
    const std::int8_t stored_shift = bank_shift(shift);
    for (int m = 0; m < 2; ++m) {
        const Geometry g = geometry_for(sample_rate_hz, m);
        for (std::size_t s = 0; s < k_shifts_per_size; ++s) {
            CapoStreamConfig config;
            config.max_block_frames = max_block_frames;
            config.analysis_frames = g.analysis_frames;
            config.hop_frames = g.hop_frames;
            config.sample_rate_hz = sample_rate_hz;
            config.shift = static_cast<std::int8_t>(static_cast<int>(s) + k_lowest_shift);
            config.quality = m == 1;
            auto stream = PreparedCapoStream::prepare(config);
            if (!stream) return std::unexpected(stream.error());
            // This layout must agree with selected_index: slots 0..12 hold the smaller frames and
            // 13..25 the larger, each running from shift -12 up to 0.
            bank.streams_[k_shifts_per_size * static_cast<std::size_t>(m) + s].emplace(std::move(*stream));
        }
    }
    auto scratch = experimental_live::LiveStorage<float>::obtain(max_block_frames);
    if (!scratch) return std::unexpected(CapoStreamPrepareError::storage_unavailable(max_block_frames));
    bank.scratch_ = std::move(*scratch);
    bank.max_block_frames_ = max_block_frames;
    bank.sample_rate_hz_ = sample_rate_hz;
    bank.mode_ = mode;
    bank.shift_ = stored_shift;
    return bank;
}

std::size_t PreparedCapoBank::selected_index() const noexcept {
    // Shift -5 with mode true gives 13 + 7 = slot 20.
    return k_shifts_per_size * (mode_ ? 1 : 0) + static_cast<std::size_t>(shift_ - k_lowest_shift);
}

void PreparedCapoBank::set_shift(std::int8_t shift) noexcept {
    const std::int8_t stored = bank_shift(shift);
    // Compared after clamping, so asking for -15 while at -12 leaves the running stream and its
    // history alone.
    if (stored == shift_) return;
    shift_ = stored;
    // Relies on shift_ being updated already, since selected_index reads it. The reset drops
    // whatever the stream kept from its last use.
    streams_[selected_index()]->reset();
}

void PreparedCapoBank::set_mode(bool mode) noexcept {
    if (mode == mode_) return;
    mode_ = mode;
    streams_[selected_index()]->reset();
}

std::expected<void, CapoStreamProcessError> PreparedCapoBank::process_in_place(std::span<float> samples) noexcept {
    if (samples.size() > max_block_frames_) {
        return std::unexpected(CapoStreamProcessError::input_block_too_large(samples.size(), max_block_frames_));
    }
    if (samples.empty()) return {};
    // The whole block is scanned before the stream sees any of it, so a NaN at a late index leaves
    // the stream's state and the samples unchanged.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) return std::unexpected(CapoStreamProcessError::non_finite_input(i));
    }
    const std::span<float> scratch = scratch_.span().first(samples.size());
    auto result = streams_[selected_index()]->process(samples, scratch);
    if (!result) return result;
    // The bank writes to the caller's samples only here, once the stream has succeeded.
    std::copy(scratch.begin(), scratch.end(), samples.begin());
    return {};
}

// Resets the idle streams as well, and keeps the chosen shift and mode.
void PreparedCapoBank::reset() noexcept {
    for (std::size_t i = 0; i < k_stream_count; ++i) streams_[i]->reset();
    scratch_.fill(0.0f);
}

}  // namespace orvel_capo
