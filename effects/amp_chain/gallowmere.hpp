#pragma once

// The low-end synthesis of the amp chain: a gated copy of a stereo sidechain
// drives the depth engine (low-end tuning); its sub-octave, made mono and
// delayed by the main path's latency, is added to both main channels,
// optionally squeezed by a linked three-band compressor, and crossfaded
// against the dry main pair by the master switch's mix.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/amp_chain/depth.hpp"
#include "effects/amp_chain/three_band.hpp"
#include "effects/amp_chain/values.hpp"
#include "effects/common/saturating_counter.hpp"
#include "effects/common/setter_result.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_full_dsp {

struct GallowmerePrepareError {
    enum class Kind : std::uint8_t { UnsupportedLanes = 0, LatencyTooLong = 1 };
    Kind kind;
    std::uint64_t value;    // the lanes, or the latency
    std::uint64_t maximum;  // LatencyTooLong: 4096
    bool operator==(const GallowmerePrepareError&) const = default;
};
// "UnsupportedLanes(1)" or "LatencyTooLong { latency: 4097, maximum: 4096 }"
std::string to_string(const GallowmerePrepareError& error);

struct GallowmereProcessError {
    enum class Kind : std::uint8_t {
        SidechainLengthMismatch = 0,  // sidechain left and right lengths
        MainLengthMismatch = 1,       // main left and right lengths
        SidechainMainMismatch = 2,    // sidechain and main lengths
        BlockTooLong = 3,             // length and maximum
    };
    Kind kind;
    std::uint64_t first;
    std::uint64_t second;
    bool operator==(const GallowmereProcessError&) const = default;
};
std::string to_string(const GallowmereProcessError& error);

struct GallowmereCounters {
    orvel_effects::SaturatingCounter non_finite_sidechain;
    orvel_effects::SaturatingCounter gate_below_half;  // frames with the gate gain below 0.5
    orvel_effects::SaturatingCounter non_finite_left_before;
    orvel_effects::SaturatingCounter non_finite_left_after;
    orvel_effects::SaturatingCounter non_finite_right_before;
    orvel_effects::SaturatingCounter non_finite_right_after;
    orvel_effects::SaturatingCounter compressor_faults;
};

class PreparedFullGallowmere {
public:
    static constexpr std::uint64_t k_max_latency = 4096;
    static constexpr float k_gate_close = 0.003f;
    static constexpr float k_gate_open = 0.006f;

    // Stereo only; a main-path latency of at most 4096 frames. The mix
    // starts at 1, the gate closed.
    static std::expected<PreparedFullGallowmere, GallowmerePrepareError> prepare(const orvel_core::AudioSpec& spec,
                                                                                 FullDepthAmount amount);
    static std::expected<PreparedFullGallowmere, GallowmerePrepareError> prepare_with_main_path_latency(
        const orvel_core::AudioSpec& spec, FullDepthAmount amount, std::uint64_t latency_frames);

    // The amount; the depth engine's level ramps when it differs from its raw amount.
    void set_amount(FullDepthAmount amount) noexcept;
    orvel_effects::SetterResult try_set_amount(float amount) noexcept;
    orvel_effects::SetterResult try_set_target(float amount) noexcept { return try_set_amount(amount); }

    // The master switch: a changed flag ramps the mix to 1 or 0 over 20 ms.
    void set_enabled(bool enabled) noexcept;

    // With the linked compressor.
    std::expected<void, GallowmereProcessError> process_sidechain_planar_in_place(
        std::span<const float> sidechain_left, std::span<const float> sidechain_right, std::span<float> main_left,
        std::span<float> main_right) noexcept;
    // Without it.
    std::expected<void, GallowmereProcessError> process_synthesis_only_sidechain_planar_in_place(
        std::span<const float> sidechain_left, std::span<const float> sidechain_right, std::span<float> main_left,
        std::span<float> main_right) noexcept;

    // As prepared, except that the mix lands at once on the master switch's side.
    void reset() noexcept;

    float amount() const noexcept { return amount_; }
    bool enabled() const noexcept { return enabled_; }
    const PreparedFullDepth& depth() const noexcept { return depth_; }
    const orvel_core::LinearGainRamp& mix() const noexcept { return mix_; }
    bool gate_open() const noexcept { return gate_open_; }
    float gate_envelope() const noexcept { return gate_envelope_; }
    float gate_gain() const noexcept { return gate_gain_; }
    const GallowmereCounters& counters() const noexcept { return counters_; }
    std::uint64_t latency() const noexcept { return latency_; }

private:
    PreparedFullGallowmere(const orvel_core::AudioSpec& spec, FullDepthAmount amount, std::uint64_t latency,
                           PreparedFullDepth depth);
    std::expected<void, GallowmereProcessError> process(std::span<const float> sl, std::span<const float> sr,
                                                        std::span<float> ml, std::span<float> mr,
                                                        bool compress) noexcept;
    void process_frame(float sl, float sr, float& ml, float& mr, bool compress) noexcept;
    float gate(float sl, float sr) noexcept;
    float synthesise(float sl, float sr) noexcept;
    float delayed(float s) noexcept;
    void compress(float& left, float& right) noexcept;
    void clear_compressor() noexcept;

    PreparedFullDepth depth_;
    GallowmereCounters counters_;
    float detector_attack_;
    float detector_release_;
    float gain_opening_;
    float gain_closing_;
    float gate_envelope_ = 0.0f;
    float gate_gain_ = 0.0f;
    bool gate_open_ = false;
    orvel_core::AudioSpec spec_;
    std::uint64_t latency_;
    orvel_core::LinearGainRamp mix_ = orvel_core::LinearGainRamp(1.0f);
    std::vector<float> latency_ring_;
    std::size_t latency_position_ = 0;
    std::array<OnePoleCrossover, 2> crossovers_;
    std::array<CompressorBand, 3> bands_;
    float make_up_ = 1.0f;
    float amount_;
    std::uint32_t ramp_frames_;
    bool enabled_ = true;
};

}  // namespace orvel_full_dsp
