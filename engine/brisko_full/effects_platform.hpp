#pragma once

// The family effects: a stereo transposer before the amp (the live
// transposer, or a pass-through that keeps or drops its latency) and the
// effects rack after the low-end synthesis, with their parameter ids
// (the rack's 129 and two of the transposer), their parameter record, their
// geometry and their errors. Prepared on a control thread; setters, reset
// and processing run between or on audio blocks and never allocate.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "effects/common/planar_length_error.hpp"
#include "effects/suite/params.hpp"
#include "effects/suite/rack.hpp"
#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/capo_live/transpose_errors.hpp"
#include "pitch/transpose/prepared_permanently_disabled_transpose.hpp"

namespace orvel_brisko_full {

using orvel_full_effects_suite::FullEffectsParameterError;
using orvel_full_effects_suite::FullEffectsParameterId;
using orvel_full_effects_suite::FullEffectsParameters;

// A number above 130 given where a family id is expected.
struct UnknownFullFamilyEffectsParameterId {
    std::uint32_t value = 0;
    bool operator==(const UnknownFullFamilyEffectsParameterId&) const = default;
};
// "unknown Full family effects parameter ID 131"
std::string to_string(const UnknownFullFamilyEffectsParameterId& error);

// Rack(id) for 0..128, TransposeEnabled = 129, TransposeShift = 130.
class FullFamilyEffectsParameterId {
public:
    static constexpr std::uint32_t k_transpose_enabled = 129;
    static constexpr std::uint32_t k_transpose_shift = 130;

    static constexpr FullFamilyEffectsParameterId rack(FullEffectsParameterId id) noexcept {
        return FullFamilyEffectsParameterId(static_cast<std::uint8_t>(id));
    }
    static constexpr FullFamilyEffectsParameterId transpose_enabled() noexcept {
        return FullFamilyEffectsParameterId(k_transpose_enabled);
    }
    static constexpr FullFamilyEffectsParameterId transpose_shift() noexcept {
        return FullFamilyEffectsParameterId(k_transpose_shift);
    }
    static std::expected<FullFamilyEffectsParameterId, UnknownFullFamilyEffectsParameterId> from_u32(
        std::uint32_t value) noexcept;

    constexpr std::uint32_t value() const noexcept { return value_; }
    constexpr bool is_rack() const noexcept { return value_ < k_transpose_enabled; }
    constexpr FullEffectsParameterId rack_id() const noexcept { return static_cast<FullEffectsParameterId>(value_); }

    bool operator==(const FullFamilyEffectsParameterId&) const = default;

private:
    explicit constexpr FullFamilyEffectsParameterId(std::uint32_t value) noexcept
        : value_(static_cast<std::uint8_t>(value)) {}
    std::uint8_t value_;
};

// "transpose_enabled", "transpose_shift", or the rack parameter's symbol.
std::string_view symbol(FullFamilyEffectsParameterId id) noexcept;
// "TransposeEnabled", "TransposeShift", or "Rack(PostEqEnabled)".
std::string to_string(FullFamilyEffectsParameterId id);
// True for the rack's eleven child enables (ids 47 to 57).
bool is_child_enable_parameter(FullFamilyEffectsParameterId id) noexcept;

// One numbering with the live-control error: 0..2 the rack's kinds, 3..5
// the family's own checks, 6 the transposer's shift refusal.
struct FullFamilyEffectsParameterError {
    enum class Kind : std::uint8_t {
        Rack = 0,  // code 0..2 by the rack error's kind
        NonFinite = 3,
        OutOfRange = 4,
        RequiresExactToggle = 5,
        Transpose = 6,
    };
    Kind kind;
    FullFamilyEffectsParameterId id = FullFamilyEffectsParameterId::transpose_enabled();
    FullEffectsParameterError rack{FullEffectsParameterError::Kind::NonFinite, FullEffectsParameterId{}};  // Rack
    capo_live::TransposeParameterError transpose{capo_live::TransposeParameterError::Kind::ShiftOutsideRange,
                                                 0};  // Transpose

    std::uint8_t code() const noexcept;
    bool operator==(const FullFamilyEffectsParameterError&) const = default;
};
// "Rack(RequiresExactToggle { id: DelayEnabled })", "NonFinite { id: TransposeEnabled }",
// "Transpose(ShiftOutsideRange(-13))".
std::string to_string(const FullFamilyEffectsParameterError& error);

// The shift a normalised value selects: k = round(12 x) clamped to 0..12;
// shift = k - 12 (-12..0). The value must be finite.
int transpose_steps_for(float normalized) noexcept;

struct FullFamilyEffectsParameters {
    FullEffectsParameters rack = FullEffectsParameters::default_parameters();
    bool transpose_enabled = false;
    capo_live::Shift transpose_shift = 0;  // semitones, -12..0

    // Not finite: 3; outside 0..1: 4 (for every id, first); the enable
    // takes exactly +0.0 or 1.0 (else 5); the shift round(12 x) - 12; rack
    // ids through the rack record (codes 0..2). An error writes nothing.
    std::expected<void, FullFamilyEffectsParameterError> set_normalized(FullFamilyEffectsParameterId id,
                                                                        float value) noexcept;
    bool operator==(const FullFamilyEffectsParameters&) const = default;
};

struct FullFamilyEffectsSpecError {
    capo_live::TransposePrepareError transpose;  // the one reachable kind
    bool operator==(const FullFamilyEffectsSpecError&) const = default;
};
// "Transpose(UnsupportedSampleRate(32000))"
std::string to_string(const FullFamilyEffectsSpecError& error);

class FullFamilyEffectsSpec {
public:
    // The rate (44100, 48000, 88200, 96000) first, then the block (1..4096).
    static std::expected<FullFamilyEffectsSpec, FullFamilyEffectsSpecError> create(std::uint32_t sample_rate_hz,
                                                                                   std::uint64_t max_block_frames,
                                                                                   std::uint8_t rack_revision) noexcept;
    // The same record (the name says what the third argument is).
    static std::expected<FullFamilyEffectsSpec, FullFamilyEffectsSpecError> with_rack_revision(
        std::uint32_t sample_rate_hz, std::uint64_t max_block_frames, std::uint8_t rack_revision) noexcept {
        return create(sample_rate_hz, max_block_frames, rack_revision);
    }

    std::uint64_t max_block_frames() const noexcept { return max_block_frames_; }
    std::uint32_t sample_rate_hz() const noexcept { return sample_rate_hz_; }
    std::uint8_t rack_revision() const noexcept { return rack_revision_; }
    bool operator==(const FullFamilyEffectsSpec&) const = default;

private:
    FullFamilyEffectsSpec(std::uint64_t block, std::uint32_t rate, std::uint8_t revision) noexcept
        : max_block_frames_(block), sample_rate_hz_(rate), rack_revision_(revision) {}
    std::uint64_t max_block_frames_;
    std::uint32_t sample_rate_hz_;
    std::uint8_t rack_revision_;
};

class PreparedFullFamilyEffects {
public:
    // The live transposer at the record's enable and shift, and the rack.
    static PreparedFullFamilyEffects prepare(const FullFamilyEffectsSpec& format,
                                             const FullFamilyEffectsParameters& parameters);
    // A pass-through delaying by (rack revision + 1) x 1024 frames (x 2048 at
    // 88.2 and 96 kHz), and the rack with default parameters.
    static PreparedFullFamilyEffects prepare_fixed_halvorn(const FullFamilyEffectsSpec& format);
    // The same pass-through without a delay line (no latency).
    static PreparedFullFamilyEffects prepare_immediate_halvorn(const FullFamilyEffectsSpec& format);

    PreparedFullFamilyEffects(PreparedFullFamilyEffects&&) noexcept = default;
    PreparedFullFamilyEffects& operator=(PreparedFullFamilyEffects&&) noexcept = default;

    // Writes one value; a transposer value reaches the transposer, a rack
    // value the one rack unit it belongs to. An error changes nothing.
    std::expected<void, FullFamilyEffectsParameterError> set_normalized(FullFamilyEffectsParameterId id,
                                                                        float value) noexcept;
    // The whole record: the transposer, then every rack unit.
    void apply_parameters(const FullFamilyEffectsParameters& parameters) noexcept;
    void set_child_enables(std::uint32_t modulation, std::uint32_t delay, std::uint32_t reverb) noexcept;
    std::uint64_t maximum_tail_frames() const noexcept;

    std::expected<void, capo_live::TransposeProcessError> process_pre_amp_in_place(std::span<float> left,
                                                                                   std::span<float> right) noexcept;
    std::expected<void, orvel_effects::PlanarLengthError> process_post_gallowmere_in_place(
        std::span<float> left, std::span<float> right) noexcept;
    void reset() noexcept;

    const FullFamilyEffectsSpec& format() const noexcept { return format_; }
    const FullFamilyEffectsParameters& parameters() const noexcept { return parameters_; }
    bool has_live_transposer() const noexcept { return transposer_.index() == 0; }
    // The live transposer, or null for a pass-through.
    const capo_live::PreparedTranspose* live_transposer() const noexcept {
        return std::get_if<capo_live::PreparedTranspose>(&transposer_);
    }
    std::uint64_t transpose_latency_frames() const noexcept;
    const capo_live::NonFiniteCounts& transpose_nonfinite_counts() const noexcept;
    const orvel_full_effects_suite::PreparedFullEffectsRack& rack() const noexcept { return rack_; }

private:
    using Transposer =
        std::variant<capo_live::PreparedTranspose, orvel_transpose::PreparedPermanentlyDisabledTranspose>;

    PreparedFullFamilyEffects(const FullFamilyEffectsSpec& format, Transposer transposer,
                              orvel_full_effects_suite::PreparedFullEffectsRack rack,
                              const FullFamilyEffectsParameters& parameters) noexcept;
    static PreparedFullFamilyEffects prepare_pass_through(const FullFamilyEffectsSpec& format, bool with_delay);
    // Hands a changed enable and shift of the record to the live
    // transposer; forces them off in the record for a pass-through.
    void apply_transposer() noexcept;

    Transposer transposer_;
    orvel_full_effects_suite::PreparedFullEffectsRack rack_;
    FullFamilyEffectsSpec format_;
    FullFamilyEffectsParameters parameters_;
    bool applied_enabled_ = false;
    capo_live::Shift applied_shift_ = 0;
};

}  // namespace orvel_brisko_full
