/*
 * Keeps one parameter record for a transposer and an effects rack, and passes accepted values on
 * to whichever of the two they belong to. Ids below 129 go to the rack, 129 and 130 to the
 * transposer. A value is checked and stored in the record first and reaches the processing units
 * only after that, so a refused value changes neither. The transposer is a variant of a live unit
 * and a pass-through; apply_transposer is where the two kinds part, while processing, reset and
 * latency go through std::visit. The geometry is checked once in FullFamilyEffectsSpec::create,
 * and the prepare functions treat a later refusal as fatal.
 */
#include "engine/brisko_full/effects_platform.hpp"

#include <cmath>
#include <utility>

#include "pitch/capo_live/transpose_spec.hpp"
#include "pitch/transpose/prepared_transpose.hpp"
#include "pitch/transpose/transpose_spec.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

using Kind = FullFamilyEffectsParameterError::Kind;

// Both bounds are inclusive and are positions in the rack's own numbering, so they must follow it
// if ids are added or moved: 57 - 47 + 1 = 11 ids.
constexpr std::uint32_t k_first_child_enable = 47;
constexpr std::uint32_t k_last_child_enable = 57;
constexpr std::string_view k_geometry_validated = "family geometry was validated at construction";

FullFamilyEffectsParameterError family_error(Kind kind, FullFamilyEffectsParameterId id) noexcept {
    FullFamilyEffectsParameterError e{kind};
    e.id = id;
    return e;
}

// Comparing bits for zero refuses -0.0, which compares equal to 0.0 and also passes the range
// check in set_normalized. For 1.0 a plain comparison is enough, as it has a single
// representation.
bool is_exact_toggle(float x) noexcept {
    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(0.0f) || x == 1.0f;
}

}  // namespace

std::string to_string(const UnknownFullFamilyEffectsParameterId& error) {
    return "unknown Full family effects parameter ID " + platform::to_text(error.value);
}

std::expected<FullFamilyEffectsParameterId, UnknownFullFamilyEffectsParameterId> FullFamilyEffectsParameterId::from_u32(
    std::uint32_t value) noexcept {
    // The check must come before the id is narrowed to eight bits: 300 would otherwise wrap to 44
    // and name a rack parameter.
    if (value > k_transpose_shift) return std::unexpected(UnknownFullFamilyEffectsParameterId{value});
    return FullFamilyEffectsParameterId(value);
}

std::string_view symbol(FullFamilyEffectsParameterId id) noexcept {
    if (id.is_rack()) return orvel_full_effects_suite::symbol(id.rack_id());
    // An id that is not a rack id can only be 129 or 130, so one comparison settles it.
    return id.value() == FullFamilyEffectsParameterId::k_transpose_enabled ? "transpose_enabled" : "transpose_shift";
}

std::string to_string(FullFamilyEffectsParameterId id) {
    if (id.is_rack()) return platform::text_single("Rack", orvel_full_effects_suite::to_string(id.rack_id()));
    return id.value() == FullFamilyEffectsParameterId::k_transpose_enabled ? "TransposeEnabled" : "TransposeShift";
}

bool is_child_enable_parameter(FullFamilyEffectsParameterId id) noexcept {
    return id.value() >= k_first_child_enable && id.value() <= k_last_child_enable;
}

std::uint8_t FullFamilyEffectsParameterError::code() const noexcept {
    // Kind::Rack is itself 0, so without this branch the rack's different refusals would share one
    // code.
    if (kind == Kind::Rack) return static_cast<std::uint8_t>(rack.kind);
    return static_cast<std::uint8_t>(kind);
}

std::string to_string(const FullFamilyEffectsParameterError& error) {
    const auto with_id = [&](std::string_view name) {
        return platform::text_fields(name, {{"id", to_string(error.id)}});
    };
    switch (error.kind) {
        // The family id is filled in for rack errors too, but the text shows only the rack's own
        // error.
        case Kind::Rack: return platform::text_single("Rack", orvel_full_effects_suite::to_string(error.rack));
        case Kind::NonFinite: return with_id("NonFinite");
        case Kind::OutOfRange: return with_id("OutOfRange");
        case Kind::RequiresExactToggle: return with_id("RequiresExactToggle");
        case Kind::Transpose: return platform::text_single("Transpose", capo_live::to_string(error.transpose));
    }
    return "FullFamilyEffectsParameterError";
}

// Returns k, not the shift; set_normalized subtracts 12. An input of 0.5 gives k = 6 and a shift
// of -6, and 0.125 gives 1.5, which std::round takes away from zero to 2, a shift of -10.
int transpose_steps_for(float normalized) noexcept {
    const float k = std::round(12.0f * normalized);
    // Written as a negated test so that NaN also ends here; both clamps come before the cast,
    // because converting an out-of-range float to int is undefined.
    if (!(k > 0.0f)) return 0;
    if (k > 12.0f) return 12;
    return static_cast<int>(k);
}

std::expected<void, FullFamilyEffectsParameterError> FullFamilyEffectsParameters::set_normalized(
    FullFamilyEffectsParameterId id, float value) noexcept {
    // This has to be a check of its own: NaN fails both comparisons of the range test below and
    // would pass as in range.
    if (!std::isfinite(value)) return std::unexpected(family_error(Kind::NonFinite, id));
    if (value < 0.0f || value > 1.0f) return std::unexpected(family_error(Kind::OutOfRange, id));
    if (id == FullFamilyEffectsParameterId::transpose_enabled()) {
        if (!is_exact_toggle(value)) return std::unexpected(family_error(Kind::RequiresExactToggle, id));
        transpose_enabled = value == 1.0f;
        return {};
    }
    if (id == FullFamilyEffectsParameterId::transpose_shift()) {
        // The scale runs upwards to no shift: 0.0 stores -12 and 1.0 stores 0, the record's
        // default.
        transpose_shift = static_cast<capo_live::Shift>(transpose_steps_for(value) - 12);
        return {};
    }
    // Both transposer ids have returned by now, so rack_id() casts only rack numbers here.
    const auto stored = rack.set_normalized(id.rack_id(), value);
    if (!stored) {
        FullFamilyEffectsParameterError e = family_error(Kind::Rack, id);
        e.rack = stored.error();
        return std::unexpected(e);
    }
    return {};
}

std::string to_string(const FullFamilyEffectsSpecError& error) {
    return platform::text_single("Transpose", capo_live::to_string(error.transpose));
}

std::expected<FullFamilyEffectsSpec, FullFamilyEffectsSpecError> FullFamilyEffectsSpec::create(
    std::uint32_t sample_rate_hz, std::uint64_t max_block_frames, std::uint8_t rack_revision) noexcept {
    // The transposer's spec serves purely as the check and is then discarded; prepare builds it
    // again from the stored numbers. Whatever passes here must also be accepted by the rack and by
    // the pass-through's own TransposeSpec, since their refusals are fatal later.
    const auto transpose = capo_live::TransposeSpec::create(sample_rate_hz, max_block_frames, rack_revision);
    if (!transpose) return std::unexpected(FullFamilyEffectsSpecError{transpose.error()});
    // The private constructor takes the block before the rate, the reverse of create; both are
    // integers, so a swap would compile.
    return FullFamilyEffectsSpec(max_block_frames, sample_rate_hz, rack_revision);
}

// ---------------------------------------------------------------------------

PreparedFullFamilyEffects::PreparedFullFamilyEffects(const FullFamilyEffectsSpec& format, Transposer transposer,
                                                     orvel_full_effects_suite::PreparedFullEffectsRack rack,
                                                     const FullFamilyEffectsParameters& parameters) noexcept
    : transposer_(std::move(transposer)),
      rack_(std::move(rack)),
      format_(format),
      parameters_(parameters),
      applied_enabled_(parameters.transpose_enabled),
      applied_shift_(parameters.transpose_shift) {}

PreparedFullFamilyEffects PreparedFullFamilyEffects::prepare(const FullFamilyEffectsSpec& format,
                                                             const FullFamilyEffectsParameters& parameters) {
    const auto transpose_geometry =
        capo_live::TransposeSpec::create(format.sample_rate_hz(), format.max_block_frames(), format.rack_revision());
    if (!transpose_geometry) platform::fatal(k_geometry_validated, capo_live::to_string(transpose_geometry.error()));
    auto rack = orvel_full_effects_suite::PreparedFullEffectsRack::prepare(format.max_block_frames(),
                                                                           format.sample_rate_hz(), parameters.rack);
    if (!rack) platform::fatal(k_geometry_validated, orvel_full_effects_suite::to_string(rack.error()));
    // The transposer starts with the record's enable and shift, and the constructor notes the same
    // pair as applied, so applying an unchanged record later does not touch it.
    return PreparedFullFamilyEffects(
        format,
        Transposer(std::in_place_index<0>,
                   capo_live::PreparedTranspose::prepare(*transpose_geometry, parameters.transpose_enabled,
                                                         parameters.transpose_shift)),
        std::move(*rack), parameters);
}

// The default record has the transposer off at shift 0, which matches a unit that never shifts.
// The pass-through goes in at variant index 1, the index for which has_live_transposer() returns
// false.
PreparedFullFamilyEffects PreparedFullFamilyEffects::prepare_pass_through(const FullFamilyEffectsSpec& format,
                                                                          bool with_delay) {
    const auto transpose_geometry = orvel_transpose::TransposeSpec::create(
        format.sample_rate_hz(), format.max_block_frames(), format.rack_revision());
    if (!transpose_geometry) platform::fatal(k_geometry_validated, capo_live::to_string(transpose_geometry.error()));
    const FullFamilyEffectsParameters defaults;
    auto rack = orvel_full_effects_suite::PreparedFullEffectsRack::prepare(format.max_block_frames(),
                                                                           format.sample_rate_hz(), defaults.rack);
    if (!rack) platform::fatal(k_geometry_validated, orvel_full_effects_suite::to_string(rack.error()));
    auto pass_through =
        with_delay
            ? orvel_transpose::PreparedTranspose::prepare_permanently_disabled(*transpose_geometry)
            : orvel_transpose::PreparedTranspose::prepare_permanently_disabled_without_delay(*transpose_geometry);
    return PreparedFullFamilyEffects(format, Transposer(std::in_place_index<1>, std::move(pass_through)),
                                     std::move(*rack), defaults);
}

// Keeps the delay line: by the formula in the header, revision 1 at 96 kHz delays by 2 x 2048 =
// 4096 frames.
PreparedFullFamilyEffects PreparedFullFamilyEffects::prepare_fixed_halvorn(const FullFamilyEffectsSpec& format) {
    return prepare_pass_through(format, true);
}

PreparedFullFamilyEffects PreparedFullFamilyEffects::prepare_immediate_halvorn(const FullFamilyEffectsSpec& format) {
    return prepare_pass_through(format, false);
}

void PreparedFullFamilyEffects::apply_transposer() noexcept {
    if (auto* live = std::get_if<capo_live::PreparedTranspose>(&transposer_)) {
        // Comparing with the last applied pair keeps the live transposer untouched when
        // apply_parameters brings a record in which only rack values differ.
        if (parameters_.transpose_enabled != applied_enabled_ || parameters_.transpose_shift != applied_shift_) {
            // set_normalized can only produce -12 to 0, but apply_parameters copies a record whose
            // public shift field may hold something else, so the value is checked before it
            // reaches the transposer.
            if (!capo_live::check_live_shift(parameters_.transpose_shift)) {
                platform::fatal("validated compatibility shift", platform::to_text(int{parameters_.transpose_shift}));
            }
            applied_enabled_ = parameters_.transpose_enabled;
            applied_shift_ = parameters_.transpose_shift;
            live->apply_parameters(applied_enabled_, applied_shift_);
        }
    } else {
        // The caller's set_normalized still succeeds on a pass-through, yet parameters() goes on
        // showing the transposer off at shift 0, which is what is running.
        parameters_.transpose_enabled = false;
        parameters_.transpose_shift = 0;
    }
}

std::expected<void, FullFamilyEffectsParameterError> PreparedFullFamilyEffects::set_normalized(
    FullFamilyEffectsParameterId id, float value) noexcept {
    // The family record validates the value; on an error the function returns before the
    // transposer or the rack has seen it.
    const auto stored = parameters_.set_normalized(id, value);
    if (!stored) return stored;
    if (!id.is_rack()) {
        apply_transposer();
        return {};
    }
    // The rack's record takes what the family's copy of it took.
    const auto applied = rack_.set_normalized(id.rack_id(), value);
    // The value is stored twice, in parameters_.rack and in the rack itself. A refusal by the
    // second after the first accepted it would leave the two records different, so it is fatal.
    if (!applied) platform::fatal("the rack takes a value the family took", to_string(applied.error()));
    return {};
}

// Nothing is returned, and apart from a changed shift for the live transposer the values are not
// checked here, so the record should be one filled through set_normalized. The copy comes first
// because apply_transposer reads parameters_ and may correct it.
void PreparedFullFamilyEffects::apply_parameters(const FullFamilyEffectsParameters& parameters) noexcept {
    parameters_ = parameters;
    apply_transposer();
    rack_.apply_parameters(parameters_.rack);
}

void PreparedFullFamilyEffects::set_child_enables(std::uint32_t modulation, std::uint32_t delay,
                                                  std::uint32_t reverb) noexcept {
    // Goes straight to the rack without writing parameters_, so parameters() does not reflect
    // these three words.
    rack_.set_child_enables(modulation, delay, reverb);
}

// Counts the rack alone; the transposer's delay is reported separately by
// transpose_latency_frames.
std::uint64_t PreparedFullFamilyEffects::maximum_tail_frames() const noexcept { return rack_.maximum_tail_frames(); }

std::expected<void, capo_live::TransposeProcessError> PreparedFullFamilyEffects::process_pre_amp_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    // One generic call serves both variants, so the live unit and the pass-through must keep the
    // same process signature and error type.
    return std::visit([&](auto& t) { return t.process_planar_in_place(left, right); }, transposer_);
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullFamilyEffects::process_post_gallowmere_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    return rack_.process_planar_in_place(left, right);
}

// Clears the two units but leaves parameters_ and the applied pair alone, so the next
// apply_transposer still compares against what was last handed over.
void PreparedFullFamilyEffects::reset() noexcept {
    std::visit([](auto& t) { t.reset(); }, transposer_);
    rack_.reset();
}

std::uint64_t PreparedFullFamilyEffects::transpose_latency_frames() const noexcept {
    return std::visit([](const auto& t) { return t.latency_frames(); }, transposer_);
}

const capo_live::NonFiniteCounts& PreparedFullFamilyEffects::transpose_nonfinite_counts() const noexcept {
    // The explicit reference return type matters: a plain lambda would return a copy of the
    // counts, and the outer function would then refer to a temporary.
    return std::visit([](const auto& t) -> const capo_live::NonFiniteCounts& { return t.nonfinite_counts(); },
                      transposer_);
}

}  // namespace orvel_brisko_full
