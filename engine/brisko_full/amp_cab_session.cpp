/*
 * Holds the chain's shared helpers, the text form of its errors, its construction and the read
 * access to its stages. Raw control floats pass through validating helpers into the effects'
 * checked types, and a refused value ends in platform::fatal, so callers hand over values already
 * validated. The chain owns its stages through one pointer and the accessors read through it, so
 * they need a chain that has not been moved from, and the references last no longer than the
 * stages.
 */
#include "engine/brisko_full/amp_cab_session.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/brisko_full/amp_cab_session_stages.hpp"
#include "platform/fatal.hpp"

// The chain's small operations, its errors, its construction and what it
// shows of its stages.

namespace orvel_brisko_full {

using orvel_full_dsp::FullDepthAmount;
using orvel_full_dsp::FullEchoAmount;

namespace session_parts {

// The message names the assumption the caller relied on, so the fatal report tells which one
// broke.
FullEchoAmount amount_of(float x, std::string_view message) noexcept {
    const auto valid = FullEchoAmount::create(x);
    if (!valid) platform::fatal(message, orvel_core::to_string(valid.error()));
    return *valid;
}

orvel_full_dsp::FullOutputNormalized normalized_of(float x) noexcept {
    const auto valid = orvel_full_dsp::FullOutputNormalized::create(x);
    if (!valid) platform::fatal("a validated normalised control stays in range", orvel_core::to_string(valid.error()));
    return *valid;
}

// The five values are placed by position as low, low mid, high mid, high and contour. They share
// one type, so a swapped pair would still compile.
orvel_full_dsp::FullEqContourParameters eq_parameters_of(const BriskoFullControlState& s) noexcept {
    return {normalized_of(s.eq_low), normalized_of(s.eq_low_mid), normalized_of(s.eq_high_mid),
            normalized_of(s.eq_high), normalized_of(s.eq_contour)};
}

}  // namespace session_parts

// ---------------------------------------------------------------------------

bool bit_identical(std::span<const float> a, std::span<const float> b) noexcept {
    // The length check comes first because the loop indexes b with a's size. Two empty spans count
    // as identical.
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Comparing bits is stricter than == for zeros, since 0.0 and -0.0 differ here, and looser
        // for NaN, since a NaN matches another with the same bits.
        if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return false;
    }
    return true;
}

void copy_shared_amp_output(std::span<const float> from, std::span<float> to) noexcept {
    // With 64 samples in and room for 48, the first 48 are copied; with room for 96, the last 32
    // keep their old contents.
    const std::size_t n = std::min(from.size(), to.size());
    std::copy_n(from.begin(), n, to.begin());
}

void zero_both(std::span<float> left, std::span<float> right) noexcept {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
}

orvel_core::GateTiming brisko_full_gate_timing() noexcept {
    const auto timing = orvel_core::GateTiming::create(0.25f, 4.0f, 35.0f);
    if (!timing)
        platform::fatal("fixed Brisko Full guitar Gate timing is valid", orvel_core::to_string(timing.error()));
    return *timing;
}

FullDepthAmount gallowmere_synthesis_amount(FullDepthAmount amount, std::uint8_t rack_revision) noexcept {
    // Revisions 0 to 2 return the amount untouched. With revision 3 an amount of 0.5 becomes about
    // 0.1984.
    if (rack_revision != 3) return amount;
    return session_parts::amount_of(amount.get() * k_revision3_synthesis_attenuation,
                                    "attenuating a validated depth amount stays in range");
}

std::string to_string(const AmpCabSessionPrepareError& error) {
    // The kinds with an optional payload dereference it unchecked, so code that builds such an
    // error has to fill the field that belongs to the kind. NotStereo with value 1 gives
    // "NotStereo(1)".
    switch (error.kind) {
        case AmpCabSessionPrepareError::Kind::NotStereo: return "NotStereo(" + std::to_string(error.value) + ")";
        case AmpCabSessionPrepareError::Kind::RackRevision: return "RackRevision(" + std::to_string(error.value) + ")";
        case AmpCabSessionPrepareError::Kind::FamilySpec: return "FamilySpec(" + to_string(*error.family) + ")";
        case AmpCabSessionPrepareError::Kind::AmpRoute: return "AmpRoute(" + to_string(*error.route) + ")";
        case AmpCabSessionPrepareError::Kind::CabSlot: return "CabSlot(" + to_string(*error.slot) + ")";
        case AmpCabSessionPrepareError::Kind::CabSpecMismatch: return "CabSpecMismatch";
        case AmpCabSessionPrepareError::Kind::LaneCount: return "LaneCount";
        case AmpCabSessionPrepareError::Kind::Depth: return "Depth(" + orvel_full_dsp::to_string(*error.depth) + ")";
        case AmpCabSessionPrepareError::Kind::Gallowmere:
            return "Gallowmere(" + orvel_full_dsp::to_string(*error.gallowmere) + ")";
        case AmpCabSessionPrepareError::Kind::CellAllocation: return "CellAllocation";
        case AmpCabSessionPrepareError::Kind::AmpChannel: return "AmpChannel(" + std::to_string(error.value) + ")";
    }
    return "Unknown";
}

std::string to_string(const AmpCabProcessError& error) {
    const char* name = error.kind == AmpCabProcessError::Kind::LengthMismatch ? "LengthMismatch" : "BlockTooLong";
    return std::string(name) + " { " + std::to_string(error.first) + ", " + std::to_string(error.second) + " }";
}

// ---------------------------------------------------------------------------
// Construction.

BriskoFullAmpCabChain::BriskoFullAmpCabChain(std::unique_ptr<Stages> stages, const orvel_core::AudioSpec& format,
                                             CabBypassCells cells, std::uint8_t rack_revision,
                                             std::uint64_t latency) noexcept
    : stages_(std::move(stages)),
      format_(format),
      cells_(std::move(cells)),
      crossfade_frames_(cab_crossfade_frames(format.sample_rate_hz())),
      rack_revision_(rack_revision),
      latency_frames_(latency) {}

// Defaulted here and not in the header, where Stages is an incomplete type that unique_ptr could
// not delete. After a move the source's stages_ is null.
BriskoFullAmpCabChain::BriskoFullAmpCabChain(BriskoFullAmpCabChain&&) noexcept = default;
BriskoFullAmpCabChain::~BriskoFullAmpCabChain() = default;

// ---------------------------------------------------------------------------
// Observation.

const PreparedBriskoFullBoundAmpRoute& BriskoFullAmpCabChain::route(std::size_t path) const noexcept {
    // The path index is not checked here or in the other per-path accessors, so it must be below
    // the number of paths.
    return stages_->routes[path];
}
const orvel_core::PreparedMetalGate& BriskoFullAmpCabChain::gate(std::size_t path) const noexcept {
    return stages_->gates[path];
}
const orvel_core::PreparedTunerMute& BriskoFullAmpCabChain::tuner_mute(std::size_t path) const noexcept {
    return stages_->mutes[path];
}
const orvel_full_dsp::PreparedFullEqContour& BriskoFullAmpCabChain::eq_contour(std::size_t path) const noexcept {
    return stages_->eqs[path];
}
const orvel_full_dsp::PreparedFullPresence& BriskoFullAmpCabChain::presence() const noexcept {
    return stages_->presence;
}
const orvel_full_dsp::PreparedFullEcho& BriskoFullAmpCabChain::echo() const noexcept { return stages_->echo; }
const orvel_full_dsp::PreparedFullDepth& BriskoFullAmpCabChain::depth() const noexcept { return stages_->depth; }
const orvel_full_dsp::PreparedFullGallowmere& BriskoFullAmpCabChain::gallowmere() const noexcept {
    return stages_->gallowmere;
}
const orvel_full_dsp::PreparedFullDoubler& BriskoFullAmpCabChain::doubler() const noexcept { return stages_->doubler; }
const orvel_full_dsp::PreparedFullOutputSafety& BriskoFullAmpCabChain::output_safety() const noexcept {
    return stages_->output;
}
const PreparedHalvornDepthFinish& BriskoFullAmpCabChain::depth_finish() const noexcept { return stages_->depth_finish; }
const PreparedFullFamilyEffects& BriskoFullAmpCabChain::family_effects() const noexcept { return stages_->family; }
const CabSlot& BriskoFullAmpCabChain::cab_slot() const noexcept { return stages_->slot; }
// This flag is separate from the Doubler stage's amount: the live controls change it with rack
// revision 0 only, while the amount follows the Doubler control with every revision.
bool BriskoFullAmpCabChain::doubler_on() const noexcept { return stages_->doubler_on; }
std::uint64_t BriskoFullAmpCabChain::child_enable_writes() const noexcept { return stages_->child_enable_writes; }
AmpCabStageClock& BriskoFullAmpCabChain::stage_clock() noexcept { return stages_->clock; }

// Callable only on an rvalue because it moves the slot out of the stages; the chain must not
// process blocks afterwards.
CabSlot BriskoFullAmpCabChain::into_cab_slot() && noexcept { return std::move(stages_->slot); }

}  // namespace orvel_brisko_full
