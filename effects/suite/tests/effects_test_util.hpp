#pragma once

// Helpers shared by the rack units' tests: records, signals, and a driver that
// runs a unit block by block as the rack does.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

#include "effects/suite/params.hpp"

namespace orvel_full_effects_suite::testing {

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

inline FullEffectsParameters with(std::initializer_list<std::pair<FullEffectsParameterId, float>> writes) {
    auto p = FullEffectsParameters::default_parameters();
    for (const auto& [id, v] : writes) EXPECT_TRUE(p.set_normalized(id, v).has_value()) << symbol(id) << " " << v;
    return p;
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline Stereo silence(std::size_t frames) {
    return {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
}

inline Stereo constant(std::size_t frames, float value) {
    return {std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

inline Stereo noise(std::size_t frames, std::uint32_t seed, float amplitude = 1.0f) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.left[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        s.right[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return s;
}

// Drives a unit as the rack does: a block-start decision, then each frame; an
// idle block passes the input through.
template <typename Unit>
Stereo run(Unit& unit, const Stereo& in, std::size_t block = 64) {
    Stereo out{in.left, in.right};
    for (std::size_t at = 0; at < in.left.size(); at += block) {
        const std::size_t end = std::min(in.left.size(), at + block);
        if (!unit.begin_block()) continue;
        for (std::size_t i = at; i < end; ++i) {
            const auto [l, r] = unit.process_sample(in.left[i], in.right[i]);
            out.left[i] = l;
            out.right[i] = r;
        }
    }
    return out;
}

inline void expect_bit_identical(const Stereo& a, const Stereo& b) {
    ASSERT_EQ(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        ASSERT_EQ(bits(a.left[i]), bits(b.left[i])) << "left " << i;
        ASSERT_EQ(bits(a.right[i]), bits(b.right[i])) << "right " << i;
    }
}

// How the unit that works ahead takes its frames.
enum class AheadCalls { PerFrame, PerBlock };

// Runs `in` through two like units in blocks of `block` frames: `ahead` is
// told each block's length at its start (so it may work ahead) and takes the
// frames one call each or in process_block calls (split at the reset), the
// other is not told and takes them one by one. Both get `changed` before the
// block at frame `change_at` and are reset with it at frame `reset_at`
// (inside a block). The outputs must be the same bit for bit.
template <typename Unit>
void expect_working_ahead_equals_frame_by_frame(Unit& ahead, Unit& frame_by_frame, const Stereo& in,
                                                const FullEffectsParameters& changed, std::size_t block,
                                                std::size_t change_at, std::size_t reset_at,
                                                AheadCalls calls = AheadCalls::PerFrame) {
    Stereo out_ahead = in, out_frames = in;
    for (std::size_t at = 0; at < in.left.size(); at += block) {
        const std::size_t end = std::min(in.left.size(), at + block);
        if (at == change_at) {
            ahead.set_parameters(changed);
            frame_by_frame.set_parameters(changed);
        }
        const bool runs = ahead.begin_block(end - at);
        ASSERT_EQ(frame_by_frame.begin_block(), runs);
        if (!runs) continue;
        std::size_t block_from = at;
        const auto run_blocks_to = [&](std::size_t to) {
            if (calls == AheadCalls::PerBlock && to > block_from)
                ahead.process_block(out_ahead.left.data() + block_from, out_ahead.right.data() + block_from,
                                    to - block_from);
            block_from = to;
        };
        for (std::size_t i = at; i < end; ++i) {
            if (i == reset_at) {
                run_blocks_to(i);
                ahead.reset(changed);
                frame_by_frame.reset(changed);
            }
            if (calls == AheadCalls::PerFrame)
                std::tie(out_ahead.left[i], out_ahead.right[i]) = ahead.process_sample(in.left[i], in.right[i]);
            std::tie(out_frames.left[i], out_frames.right[i]) = frame_by_frame.process_sample(in.left[i], in.right[i]);
        }
        run_blocks_to(end);
    }
    expect_bit_identical(out_ahead, out_frames);
}

// Feeds silence block by block until the unit idles; the frames it took, or
// `limit` when it never did.
template <typename Unit>
std::size_t frames_until_idle(Unit& unit, std::size_t limit, std::size_t block = 64) {
    for (std::size_t at = 0; at < limit; at += block) {
        if (!unit.begin_block()) return at;
        for (std::size_t i = 0; i < block; ++i) unit.process_sample(0.0f, 0.0f);
    }
    return limit;
}

// With every child of a unit on, parameters `p` and then `p` with `change`
// applied (30 blocks of 100 frames in, reset 200 blocks and 17 frames in):
// working ahead in process_block calls equals frame by frame, bit for bit.
template <typename Unit>
void expect_child_change_keeps_frame_by_frame(const FullEffectsParameters& p,
                                              const std::vector<std::pair<FullEffectsParameterId, float>>& change) {
    Unit ahead(48000, p), frame_by_frame(48000, p);
    ahead.set_child_enables(0x01010101u);
    frame_by_frame.set_child_enables(0x01010101u);
    auto changed = p;
    for (const auto& [id, v] : change) ASSERT_TRUE(changed.set_normalized(id, v).has_value());
    constexpr std::size_t k_block = 100;
    expect_working_ahead_equals_frame_by_frame(ahead, frame_by_frame, noise(24000, 5), changed, k_block, 30 * k_block,
                                               200 * k_block + 17, AheadCalls::PerBlock);
}

}  // namespace orvel_full_effects_suite::testing
