#pragma once

// The amp-and-cab chain: every prepared stage of the product's signal path,
// the one place where controls arrive, and its block processing. Controls and
// blocks run on the audio thread; only the two cab-bypass cells are read
// from elsewhere.

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "effects/amp_chain/depth.hpp"
#include "effects/amp_chain/doubler.hpp"
#include "effects/amp_chain/echo.hpp"
#include "effects/amp_chain/eq_contour.hpp"
#include "effects/amp_chain/gallowmere.hpp"
#include "effects/amp_chain/gallowmere_dynamics.hpp"
#include "effects/amp_chain/output.hpp"
#include "effects/amp_chain/presence.hpp"
#include "engine/brisko_full/cab_slot.hpp"
#include "engine/brisko_full/effects_platform.hpp"
#include "engine/brisko_full/halvorn_channels.hpp"
#include "engine/brisko_full/halvorn_depth_finish.hpp"
#include "engine/brisko_full/live_control.hpp"
#include "engine/brisko_full/product_state.hpp"
#include "pitch/core/gate_timing.hpp"
#include "pitch/core/metal_gate.hpp"
#include "pitch/core/tuner_mute.hpp"

namespace orvel_brisko_full {

// ---------------------------------------------------------------------------
// Small operations.

// True when the lengths match and every sample has the same bits.
bool bit_identical(std::span<const float> a, std::span<const float> b) noexcept;
// Copies the shorter length of samples from `from` into `to`.
void copy_shared_amp_output(std::span<const float> from, std::span<float> to) noexcept;
void zero_both(std::span<float> left, std::span<float> right) noexcept;
// Attack 0.25 ms, hold 4 ms, release 35 ms.
orvel_core::GateTiming brisko_full_gate_timing() noexcept;
// The low-end synthesis amount for a depth amount: 2^(-4/3) of it with
// revision 3, the amount itself otherwise.
orvel_full_dsp::FullDepthAmount gallowmere_synthesis_amount(orvel_full_dsp::FullDepthAmount amount,
                                                            std::uint8_t rack_revision) noexcept;

inline constexpr float k_revision3_synthesis_attenuation = 0.39685026f;  // 2^(-4/3)

// ---------------------------------------------------------------------------
// Cab bypass status word: frames remaining in bits 0..29, requested in bit
// 30, settled in bit 31.
struct CabBypassStatus {
    std::uint32_t frames_remaining = 0;
    bool requested = false;
    bool settled = false;

    static constexpr std::uint32_t k_frames_mask = (1u << 30) - 1;
    static CabBypassStatus decode(std::uint32_t word) noexcept {
        return {word & k_frames_mask, (word >> 30 & 1u) != 0, (word >> 31) != 0};
    }
    std::uint32_t encode() const noexcept {
        return (frames_remaining & k_frames_mask) | (requested ? 1u << 30 : 0u) | (settled ? 1u << 31 : 0u);
    }
    bool operator==(const CabBypassStatus&) const = default;
};

struct CabBypassCells {
    std::shared_ptr<std::atomic<bool>> request;
    std::shared_ptr<std::atomic<std::uint32_t>> status;
};

// ---------------------------------------------------------------------------
// Preparation.

enum class FamilyForm : std::uint8_t { Live = 0, Fixed = 1, Immediate = 2 };

struct AmpCabSessionConfig {
    FamilyForm family_form = FamilyForm::Live;
    FullFamilyEffectsParameters family_parameters{};  // Live only
    std::uint8_t rack_revision = 3;                   // 0..3
    BriskoFullControlStateV2 initial_state{};
    // The amp channel, its gains and levels: the first block already plays
    // this channel.
    amp_model::HalvornChannelControls amp_channels{};
    // Other amp models than the built-in factory ones (tests); both routes use them.
    std::optional<amp_model::PreparedHalvornBank::Snapshots> amp_snapshots;
    amp_model::HalvornIdentityTable amp_identities = amp_model::k_halvorn_factory_identities;
};

// Each stage's preparation error, with its payload.
struct AmpCabSessionPrepareError {
    enum class Kind : std::uint8_t {
        NotStereo = 0,
        RackRevision = 1,
        FamilySpec = 2,
        AmpRoute = 3,
        CabSlot = 4,
        CabSpecMismatch = 5,
        LaneCount = 6,  // an effect stage refused the lane count
        Depth = 7,
        Gallowmere = 8,
        CellAllocation = 9,
        AmpChannel = 10,
    };
    Kind kind;
    std::uint64_t value = 0;  // NotStereo: lanes; RackRevision: the revision; AmpChannel: the channel
    std::optional<FullFamilyEffectsSpecError> family = std::nullopt;
    std::optional<AmpRoutePrepareError> route = std::nullopt;
    std::optional<CabSlotPrepareError> slot = std::nullopt;
    std::optional<orvel_full_dsp::DepthPrepareError> depth = std::nullopt;
    std::optional<orvel_full_dsp::GallowmerePrepareError> gallowmere = std::nullopt;
};
std::string to_string(const AmpCabSessionPrepareError& error);

struct AmpCabProcessError {
    enum class Kind : std::uint8_t { LengthMismatch = 0, BlockTooLong = 1 };
    Kind kind;
    std::uint64_t first = 0;   // left length, or the block length
    std::uint64_t second = 0;  // right length, or the maximum block
    bool operator==(const AmpCabProcessError&) const = default;
};
std::string to_string(const AmpCabProcessError& error);

// Frames each block spent per part (read by the benchmark).
struct AmpCabStageClock {
    std::uint64_t amp_ns = 0;
    std::uint64_t cab_ns = 0;
    std::uint64_t effects_ns = 0;
};

using SessionFamilyError = std::variant<FullFamilyEffectsParameterError, UnknownFullFamilyEffectsParameterId>;

class BriskoFullAmpCabChain {
public:
    static std::expected<BriskoFullAmpCabChain, AmpCabSessionPrepareError> prepare(
        const orvel_core::AudioSpec& host_format, const AmpCabSessionConfig& config, BriskoFullCabAudioMailbox mailbox,
        PreparedBriskoFullCabBank initial_bank);

    BriskoFullAmpCabChain(BriskoFullAmpCabChain&&) noexcept;
    BriskoFullAmpCabChain& operator=(BriskoFullAmpCabChain&&) = delete;
    ~BriskoFullAmpCabChain();

    // --- controls
    void apply_scalar_control(const BriskoFullScalarControl& control) noexcept;
    void apply_live_control(const BriskoFullLiveControl& control) noexcept;
    void set_echo_target(float amount) noexcept;
    void set_depth_target(float amount) noexcept;
    void set_doubler_target(float amount) noexcept;
    void set_boost_target(bool on) noexcept;
    // An id above 130 is refused with UnknownFullFamilyEffectsParameterId.
    std::expected<void, SessionFamilyError> set_family_effects_normalized(std::uint32_t id, float value) noexcept;
    // Channel, channel gains and levels of both banks. Neither a host
    // parameter nor persisted: the embedding product chooses it.
    void set_amp_channel_controls(const amp_model::HalvornChannelControls& controls) noexcept;

    BriskoFullControlState capture_active_control_state_stopped() const noexcept;
    BriskoFullControlStateV2 capture_active_control_state_v2_stopped() const noexcept;
    bool apply_resolved_control_state_to_active_cab(const ResolvedBriskoFullControlState& resolved) noexcept;
    bool apply_resolved_control_state_v2_to_active_cab(const ResolvedBriskoFullControlStateV2& resolved) noexcept;

    // --- audio
    std::expected<void, AmpCabProcessError> process_planar_in_place(std::span<float> left,
                                                                    std::span<float> right) noexcept;
    std::uint64_t latency_frames() const noexcept { return latency_frames_; }

    // --- observation
    CabBypassCells cab_bypass_cells() const noexcept { return cells_; }
    float cab_gain() const noexcept { return cab_gain_; }
    std::uint64_t cab_crossfade_length() const noexcept { return crossfade_frames_; }
    const orvel_core::AudioSpec& format() const noexcept { return format_; }
    std::uint8_t rack_revision() const noexcept { return rack_revision_; }
    const PreparedBriskoFullBoundAmpRoute& route(std::size_t path) const noexcept;
    const orvel_core::PreparedMetalGate& gate(std::size_t path) const noexcept;
    const orvel_core::PreparedTunerMute& tuner_mute(std::size_t path) const noexcept;
    const orvel_full_dsp::PreparedFullEqContour& eq_contour(std::size_t path) const noexcept;
    const orvel_full_dsp::PreparedFullPresence& presence() const noexcept;
    const orvel_full_dsp::PreparedFullEcho& echo() const noexcept;
    const orvel_full_dsp::PreparedFullDepth& depth() const noexcept;
    const orvel_full_dsp::PreparedFullGallowmere& gallowmere() const noexcept;
    const orvel_full_dsp::PreparedFullDoubler& doubler() const noexcept;
    const orvel_full_dsp::PreparedFullOutputSafety& output_safety() const noexcept;
    const PreparedHalvornDepthFinish& depth_finish() const noexcept;
    const PreparedFullFamilyEffects& family_effects() const noexcept;
    const CabSlot& cab_slot() const noexcept;
    bool doubler_on() const noexcept;
    std::uint64_t child_enable_writes() const noexcept;  // calls of the rack's set_child_enables
    AmpCabStageClock& stage_clock() noexcept;

    // Hands the cab slot back (to CabControl::shutdown).
    CabSlot into_cab_slot() && noexcept;

private:
    struct Stages;
    explicit BriskoFullAmpCabChain(std::unique_ptr<Stages> stages, const orvel_core::AudioSpec& format,
                                   CabBypassCells cells, std::uint8_t rack_revision, std::uint64_t latency) noexcept;

    // Sets every stage to the initial controls without ramps (allocates).
    void start_at(const AmpCabSessionConfig& config);
    void request_cab_bypass(bool bypass) noexcept;
    void publish_bypass_status() noexcept;
    void set_gate(float amount) noexcept;
    void set_eq(const BriskoFullScalarControl& control) noexcept;
    void set_output_db(float db) noexcept;
    void set_tuner_mute(bool muted) noexcept;
    void set_gallowmere_master(bool on) noexcept;
    void family_live_control(FullFamilyEffectsParameterId id, float value) noexcept;
    void set_doubler_flag(bool on) noexcept;
    bool cab_matches(const ResolvedCabMember& member, bool version2) const noexcept;
    void apply_controls(const BriskoFullControlState& state) noexcept;
    void run_amp_path(std::size_t path, std::span<float> samples) noexcept;
    void run_cab_with_bypass(std::span<float> left, std::span<float> right) noexcept;

    std::unique_ptr<Stages> stages_;
    orvel_core::AudioSpec format_;
    CabBypassCells cells_;
    std::uint64_t crossfade_frames_ = 0;
    float cab_gain_ = 1.0f;
    float start_gain_ = 1.0f;
    std::uint64_t progress_ = 0;
    std::uint64_t frames_remaining_ = 0;
    bool requested_ = false;
    bool settled_ = false;
    std::uint8_t rack_revision_ = 0;
    std::uint64_t latency_frames_ = 0;
};

// The chain, generic over the boost type of its amp routes; the routes fix
// the switchable boost, so that is the only type it takes.
template <typename Boost>
requires std::same_as<Boost, PreparedSwitchableBriskoFullBoost>
using PreparedBriskoFullAmpCabSession = BriskoFullAmpCabChain;

// A chain whose family effects use the fixed pass-through form.
class PreparedFixedHalvornSession {
public:
    static std::expected<PreparedFixedHalvornSession, AmpCabSessionPrepareError> prepare(
        const orvel_core::AudioSpec& host_format, std::uint8_t rack_revision,
        const BriskoFullControlStateV2& initial_state, BriskoFullCabAudioMailbox mailbox,
        PreparedBriskoFullCabBank initial_bank);

    void apply_live_control(const BriskoFullLiveControl& control) noexcept { session_.apply_live_control(control); }
    void apply_scalar_control(const BriskoFullScalarControl& control) noexcept {
        session_.apply_scalar_control(control);
    }
    BriskoFullAmpCabChain& session() noexcept { return session_; }
    const BriskoFullAmpCabChain& session() const noexcept { return session_; }

private:
    explicit PreparedFixedHalvornSession(BriskoFullAmpCabChain session) noexcept : session_(std::move(session)) {}
    BriskoFullAmpCabChain session_;
};

}  // namespace orvel_brisko_full
