#include "effects/suite/dsp_v2.hpp"

#include <algorithm>
#include <array>

#include "effects/suite/rack_kernels.hpp"
#include "platform/cpu_dispatch.hpp"

namespace orvel_full_effects_suite {
namespace {

using orvel_effects::clamp_nan_to_low;

}  // namespace

StereoDelayBuffer::StereoDelayBuffer(std::size_t frames)
    : left_(std::max<std::size_t>(frames, 4), 0.0f), right_(std::max<std::size_t>(frames, 4), 0.0f) {}

// Eight lanes where the processor has AVX2, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void split_read_delays_loop(const float* delays, std::size_t n, std::int32_t* whole,
                                                          float* fraction, std::size_t frames) noexcept {
    const float longest = static_cast<float>(n - 3);
    for (std::size_t i = 0; i < frames; ++i) {
        const float d = clamp_nan_to_low(delays[i], 2.0f, longest);
        // d is positive, so truncation is the floor (and vectorises).
        const auto w = static_cast<std::int32_t>(d);  // 2 ..= n-3
        whole[i] = w;
        fraction[i] = d - static_cast<float>(w);
    }
}

void split_read_delays(const float* delays, std::size_t n, std::int32_t* whole, float* fraction,
                       std::size_t frames) noexcept {
    platform::run_cloned<split_read_delays_loop>(delays, n, whole, fraction, frames);
}

std::size_t frames_readable_ahead(const std::int32_t* shortest_whole, std::size_t frames) noexcept {
    // The first frame reads written history only. The first later frame that
    // reads into the stretch is found by a minimum over all of them, without
    // a branch per frame, so that the loop vectorises. (A stretch longer than
    // 2^30 frames is counted over its first 2^30: reading fewer ahead is
    // always safe.)
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(frames, std::int32_t{1} << 30));
    std::int32_t first_reading_in = count;
    for (std::int32_t i = 1; i < count; ++i) {
        const std::int32_t candidate = shortest_whole[i] < i + 2 ? i : count;
        first_reading_in = std::min(first_reading_in, candidate);
    }
    return static_cast<std::size_t>(first_reading_in);
}

namespace {

// Frames first .. first+frames-1 of a stretch, each sample found on its own
// (across the wrap and while never-written history reads as silence).
void read_taps_one_by_one(std::span<const float> buffer, std::size_t write_index, std::size_t fill,
                          const std::int32_t* whole, const float* fraction, float* out, std::size_t first,
                          std::size_t frames) noexcept {
    constexpr std::size_t k_most = 64;
    const std::size_t n = buffer.size();
    const float* ring = buffer.data();
    for (std::size_t start = first; start < first + frames; start += k_most) {
        const std::size_t count = std::min(k_most, first + frames - start);
        std::array<float, k_most> ym, y0, y1, y2;
        for (std::size_t i = 0; i < count; ++i) {
            // Frame start + i reads at delays k-1 ..= k+2 from write index
            // w + start + i; `newest` (delay k-1) lies in 0 .. 2n-1 because
            // k >= start + i + 2 and w < n.
            const std::size_t newest = write_index + start + i + n + 1 - static_cast<std::size_t>(whole[start + i]);
            const auto wrap = [n](std::size_t at) noexcept { return at >= n ? at - n : at; };
            ym[i] = ring[wrap(newest)];
            y0[i] = ring[wrap(newest - 1)];
            y1[i] = ring[wrap(newest - 2)];
            y2[i] = ring[wrap(newest - 3)];
        }
        if (fill < n) {
            // Never-written history reads as silence.
            for (std::size_t i = 0; i < count; ++i) {
                const auto k = static_cast<std::size_t>(whole[start + i]);
                const std::size_t filled = std::min(n, fill + start + i);
                if (k - 1 > filled) ym[i] = 0.0f;
                if (k > filled) y0[i] = 0.0f;
                if (k + 1 > filled) y1[i] = 0.0f;
                if (k + 2 > filled) y2[i] = 0.0f;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const float f = fraction[start + i];
            const float c3 = -0.5f * ym[i] + 1.5f * y0[i] - 1.5f * y1[i] + 0.5f * y2[i];
            const float c2 = ym[i] - 2.5f * y0[i] + 2.0f * y1[i] - 0.5f * y2[i];
            const float c1 = 0.5f * (y1[i] - ym[i]);
            out[start + i] = y0[i] + f * (c1 + f * (c2 + f * c3));
        }
    }
}

// The samples the next stretch of up to 32 frames reads when its delays stay
// near this one's, from `newest` (the ring's position plus at most n) on:
// fetched into the cache now, while the frames in between run, rather than
// waited for when they are read.
void prefetch_next_reads(std::span<const float> buffer, std::size_t newest) noexcept {
    const std::size_t n = buffer.size();
    for (std::size_t ahead = 0; ahead <= 32; ahead += 16) {
        std::size_t at = newest + ahead;
        while (at >= n) at -= n;
        __builtin_prefetch(buffer.data() + at, 0, 3);
    }
}

}  // namespace

// Frames with the same whole delay read samples that lie side by side, one
// further on per frame: such a run reads straight from the ring, unless it
// crosses the ring's end or reaches into never-written history.
void read_taps_ahead(std::span<const float> buffer, std::size_t write_index, std::size_t fill,
                     const std::int32_t* whole, const float* fraction, float* out, std::size_t frames) noexcept {
    const RackKernels& kernels = rack_kernels();
    const std::size_t n = buffer.size();
    // Mostly the whole stretch is one run: that is checked first, in a loop
    // that vectorises.
    std::int32_t differ = 0;
    for (std::size_t i = 1; i < frames; ++i) differ |= whole[i] ^ whole[0];
    const bool one_run = differ == 0;
    std::size_t first = 0;
    while (first < frames) {
        const auto k = static_cast<std::size_t>(whole[first]);
        std::size_t end = first + 1;
        if (one_run)
            end = frames;
        else
            while (end < frames && whole[end] == whole[first]) ++end;
        const std::size_t count = end - first;
        // The first frame's newest sample (delay k-1) and the last frame's,
        // counted from the ring's start, in 0 .. 2n-1 (see read_taps_one_by_one).
        const std::size_t newest = write_index + first + n + 1 - k;
        const std::size_t last_newest = newest + count - 1;
        const bool filled = fill + first >= k + 2;  // then every later frame's history too
        if (filled && last_newest < n) {
            kernels.interpolate_run(buffer.data() + (newest - 3), fraction + first, out + first, count);
        } else if (filled && newest - 3 >= n) {
            kernels.interpolate_run(buffer.data() + (newest - 3 - n), fraction + first, out + first, count);
        } else {
            read_taps_one_by_one(buffer, write_index, fill, whole, fraction, out, first, count);
        }
        first = end;
    }
    if (frames > 0)
        prefetch_next_reads(buffer, write_index + frames + n + 1 - static_cast<std::size_t>(whole[frames - 1]));
}

float one_pole_coefficient(std::uint32_t rate, float cutoff_hz) noexcept {
    const float f = clamp_frequency(rate, cutoff_hz);
    constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
    return 1.0f - expf(-k_two_pi * f / static_cast<float>(rate));
}

std::uint32_t duration_frames(std::uint32_t rate, float milliseconds) noexcept {
    const double frames = std::round(static_cast<double>(milliseconds) * static_cast<double>(rate) / 1000.0);
    return std::max<std::uint32_t>(1, orvel_effects::saturate_to_u32(frames));
}

float phaser_coefficient(std::uint32_t rate, float frequency_hz) noexcept {
    const float f = clamp_frequency(rate, frequency_hz);
    const float argument = std::numbers::pi_v<float> * f / static_cast<float>(rate);
    float t = 0.0f;
    rack_kernels().tan(&argument, &t, 1);
    return phaser_coefficient_from_tangent(t);
}

}  // namespace orvel_full_effects_suite
