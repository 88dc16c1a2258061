#pragma once

// The rack renders whose output is kept as reference files: each unit on
// alone (with every child), then every unit together, on 0.2 s of noise at
// 48 kHz in 512-frame blocks, with a move of the unit's own controls halfway.
// tools/rack_reference.cpp writes them; the rack's tests compare against
// them. Free of the test framework, so that the tool can include it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "effects/suite/rack.hpp"

namespace orvel_full_effects_suite::reference {

inline constexpr std::uint32_t k_rate = 48000;
inline constexpr std::size_t k_frames = 9600;
inline constexpr std::size_t k_block = 512;
inline constexpr std::size_t k_move_at = 4608;  // a block boundary

struct Setting {
    FullEffectsParameterId id;
    float value;
};

struct Case {
    std::string name;
    std::vector<Setting> start;
    std::vector<Setting> move;  // written before the block at k_move_at
};

using Id = FullEffectsParameterId;

inline std::vector<Case> cases() {
    return {
        {"post_eq",
         {{Id::PostEqEnabled, 1.0f}, {Id::PostEqBand2Gain, 0.7f}, {Id::PostEqBand4Gain, 0.3f}},
         {{Id::PostEqBand2Gain, 0.2f}, {Id::PostEqHighPass, 0.4f}}},
        {"modulation",
         {{Id::ModEnabled, 1.0f}, {Id::ModMix, 1.0f}},
         {{Id::ModRate, 0.7f}, {Id::ModDepth, 0.8f}, {Id::ModFeedback, 0.6f}}},
        {"doubler",
         {{Id::DoublerEnabled, 1.0f}, {Id::DoublerAmount, 1.0f}},
         {{Id::DoublerWidth, 0.9f}, {Id::DoublerTone, 0.2f}}},
        {"delay",
         {{Id::DelayEnabled, 1.0f}, {Id::DelayTime, 0.2f}, {Id::DelayFeedback, 0.5f}, {Id::DelayMix, 1.0f}},
         {{Id::DelayFeedback, 0.7f}, {Id::DelayModulation, 0.6f}, {Id::DelayTime, 0.25f}}},
        {"reverb",
         {{Id::ReverbEnabled, 1.0f}, {Id::ReverbPreDelay, 0.05f}, {Id::ReverbMix, 1.0f}, {Id::ReverbDecay, 0.6f}},
         {{Id::ReverbSize, 0.9f}, {Id::ReverbModulation, 0.4f}, {Id::ReverbTone, 0.3f}}},
        {"all_on",
         {{Id::PostEqEnabled, 1.0f},
          {Id::PostEqBand2Gain, 0.7f},
          {Id::ModEnabled, 1.0f},
          {Id::ModMix, 0.5f},
          {Id::DoublerEnabled, 1.0f},
          {Id::DelayEnabled, 1.0f},
          {Id::DelayTime, 0.2f},
          {Id::DelayFeedback, 0.5f},
          {Id::ReverbEnabled, 1.0f},
          {Id::ReverbPreDelay, 0.05f},
          {Id::ReverbMix, 0.8f}},
         {{Id::ReverbSize, 0.9f}, {Id::ReverbModulation, 0.4f}, {Id::ModRate, 0.7f}, {Id::DelayFeedback, 0.7f}}},
    };
}

// Left then right, k_frames each.
struct Render {
    std::vector<float> left;
    std::vector<float> right;
};

// Noise of amplitude 0.3 from a fixed linear congruential sequence.
inline Render input() {
    Render in{std::vector<float>(k_frames), std::vector<float>(k_frames)};
    std::uint32_t seed = 17;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    };
    for (std::size_t i = 0; i < k_frames; ++i) {
        in.left[i] = next();
        in.right[i] = next();
    }
    return in;
}

// The case's output, or nothing when the rack refuses a setting or a block.
inline std::pair<Render, bool> render(const Case& c) {
    auto params = FullEffectsParameters::default_parameters();
    bool ok = true;
    for (const Setting& s : c.start) ok = ok && params.set_normalized(s.id, s.value).has_value();
    auto prepared = PreparedFullEffectsRack::prepare(k_block, k_rate, params);
    if (!prepared || !ok) return {Render{}, false};
    PreparedFullEffectsRack& rack = *prepared;
    rack.set_child_enables(0x01010101u, 0x010101u, 0x01010101u);
    Render out = input();
    for (std::size_t at = 0; at < k_frames; at += k_block) {
        if (at == k_move_at)
            for (const Setting& s : c.move) ok = ok && rack.set_normalized(s.id, s.value).has_value();
        const std::size_t n = std::min(k_block, k_frames - at);
        ok = ok && rack.process_planar_in_place(std::span<float>(out.left.data() + at, n),
                                                std::span<float>(out.right.data() + at, n))
                       .has_value();
    }
    return {std::move(out), ok};
}

}  // namespace orvel_full_effects_suite::reference
