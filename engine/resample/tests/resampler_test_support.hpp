/*
 * Helpers that drive a resampler from the tests and capture what it produced. A typical run
 * prepares a resampler for a direction, feeds it a signal through run_blocks or run_fixed, and
 * collects what is left with drain_all. The outputs can then be compared bit for bit with
 * same_bits, and the resamplers' internal condition through state_of. Failures inside the helpers
 * are reported as gtest expectations, so callers need not check for them.
 */
#pragma once

// Shared by the resampler tests: running whole signals through a resampler
// in chosen block sizes, and comparing complete states.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/resample/prepared_mono_resampler.hpp"

namespace resampler_testing {

using orvel_resample::PreparedMonoResampler;
using orvel_resample::ResampleDirection;

inline PreparedMonoResampler prepared(ResampleDirection direction, std::size_t max_input = 1024) {
    const auto& info = orvel_resample::direction_info(direction);
    auto r = PreparedMonoResampler::prepare(info.input_rate_hz, info.output_rate_hz, max_input);
    EXPECT_TRUE(r.has_value()) << (r ? "" : to_string(r.error()));
    return std::move(*r);
}

// Feeds input in blocks whose sizes come from next_size (clamped to what is
// left and to the maximum), appending every output frame.
inline std::vector<float> run_blocks(PreparedMonoResampler& r, const std::vector<float>& input,
                                     const std::function<std::size_t()>& next_size) {
    std::vector<float> out;
    // Sized once for the largest output a call can give and reused for every block.
    std::vector<float> block_out(r.max_output_frames());
    std::size_t at = 0;
    while (at < input.size()) {
        // With 2500 input frames, a maximum of 1024 and a next_size of 2000, the blocks are 1024,
        // 1024 and 452. A size of 0 makes no progress, so next_size must not keep returning it.
        const std::size_t n = std::min({next_size(), input.size() - at, r.max_input_frames()});
        const auto written = r.process(std::span(input).subspan(at, n), block_out);
        EXPECT_TRUE(written.has_value()) << (written ? "" : to_string(written.error()));
        // Stops at the first failed call and returns the frames gathered so far.
        if (!written) return out;
        // Only the first *written frames belong to this block; the rest of block_out may be left
        // from an earlier one.
        out.insert(out.end(), block_out.begin(), block_out.begin() + static_cast<std::ptrdiff_t>(*written));
        at += n;
    }
    return out;
}

// The last block is shorter when the input does not divide evenly: 10 frames in blocks of 4 run as
// 4, 4 and 2. The block size must not be 0.
inline std::vector<float> run_fixed(PreparedMonoResampler& r, const std::vector<float>& input, std::size_t block) {
    return run_blocks(r, input, [block] { return block; });
}

// Offers room for 400 frames, then trims to the number written; a failed drain gives an empty
// vector.
inline std::vector<float> drain_all(PreparedMonoResampler& r) {
    std::vector<float> out(400);
    const auto written = r.drain(out);
    EXPECT_TRUE(written.has_value());
    out.resize(written ? *written : 0);
    return out;
}

// The same seed gives the same samples within one build, so two runs can be fed identical input.
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(gen);
    return v;
}

// Equality covers every field, but compares storage as float values: 0.0 equals -0.0, and a NaN
// makes a state unequal even to its own copy.
struct State {
    orvel_resample::u128 remainder, phase, consumed, received, timeline, emitted;
    std::uint64_t nonfinite, faults;
    bool drained;
    std::vector<float> storage;
    std::size_t read = 0, write = 0, fill = 0;
    bool operator==(const State&) const = default;
};

inline State state_of(const PreparedMonoResampler& r) {
    // Values are matched to fields by position, so this list must follow the declaration order in
    // State.
    State s{r.rate_remainder(),
            r.filter_phase(),
            r.consumed_input_frames(),
            r.received_input_frames(),
            r.timeline_input_frames(),
            r.emitted_output_frames(),
            r.nonfinite_input_count(),
            r.numeric_fault_count(),
            r.drained(),
            {}};
    // Without a history, storage stays empty and the indices stay 0, so two such states still
    // compare equal here.
    if (const auto* h = r.history()) {
        s.storage.assign(h->storage().begin(), h->storage().end());
        s.read = h->read_index();
        s.write = h->write_index();
        s.fill = h->fill();
    }
    return s;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts NaNs whose bits are identical.
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

inline const std::vector<ResampleDirection>& fir_directions() {
    static const std::vector<ResampleDirection> all = {
        ResampleDirection::From44100To48000, ResampleDirection::From48000To44100, ResampleDirection::From88200To48000,
        ResampleDirection::From48000To88200, ResampleDirection::From96000To48000, ResampleDirection::From48000To96000};
    return all;
}

// Labels failures with the rates, in the form "44100->48000".
inline std::string name_of(ResampleDirection d) {
    const auto& info = orvel_resample::direction_info(d);
    return std::to_string(info.input_rate_hz) + "->" + std::to_string(info.output_rate_hz);
}

}  // namespace resampler_testing
