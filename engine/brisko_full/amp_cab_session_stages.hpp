#pragma once

// What the amp-and-cab chain's parts share: its prepared stages and the
// checked values its controls and its preparation take. The chain's
// preparation, controls and block processing each live in a file of their
// own (amp_cab_session_prepare.cpp, amp_cab_session_controls.cpp,
// amp_cab_session_process.cpp); this header is for them only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/brisko_full/amp_cab_session.hpp"

namespace orvel_brisko_full {

namespace session_parts {

// The rack's child enables: ids k_first_child to k_first_child + k_children - 1.
inline constexpr std::uint32_t k_first_child = 47;
inline constexpr std::size_t k_children = 11;

// A value the chain validated or derived itself; a refusal is an internal
// fault that ends the program with `message`.
orvel_full_dsp::FullEchoAmount amount_of(float x, std::string_view message) noexcept;
orvel_full_dsp::FullOutputNormalized normalized_of(float x) noexcept;
orvel_full_dsp::FullEqContourParameters eq_parameters_of(const BriskoFullControlState& s) noexcept;

}  // namespace session_parts

struct BriskoFullAmpCabChain::Stages {
    CabSlot slot;
    PreparedFullFamilyEffects family;
    std::array<PreparedBriskoFullBoundAmpRoute, 2> routes;
    std::array<orvel_core::PreparedTunerMute, 2> mutes;
    std::array<orvel_core::PreparedMetalGate, 2> gates;
    std::array<orvel_full_dsp::PreparedFullEqContour, 2> eqs;
    orvel_full_dsp::FullEqContourParameters eq_parameters;
    orvel_full_dsp::PreparedFullPresence presence;
    orvel_full_dsp::PreparedFullEcho echo;
    orvel_full_dsp::PreparedFullDepth depth;
    orvel_full_dsp::PreparedFullGallowmere gallowmere;
    orvel_full_dsp::PreparedFullDoubler doubler;
    orvel_full_dsp::PreparedFullGallowmereDynamics dynamics;
    orvel_full_dsp::PreparedFullOutputSafety output;
    PreparedHalvornDepthFinish depth_finish;
    float output_db = 0.0f;
    bool stored_toggle = false;
    bool doubler_on = false;
    std::optional<std::array<bool, session_parts::k_children>> last_children;
    std::uint64_t child_enable_writes = 0;
    // Scratch: the sidechain pair, the cab's dry pair, and the 128-frame dry delay.
    std::vector<float> side_left, side_right, dry_left, dry_right;
    std::array<std::vector<float>, 2> dry_ring;
    std::size_t ring_position = 0;
    AmpCabStageClock clock;
};

}  // namespace orvel_brisko_full
