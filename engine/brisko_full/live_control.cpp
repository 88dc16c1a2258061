/*
 * Translates a host's flat parameter id and normalised value into one typed control, and a control
 * back into its host id. The master id is tested first, then the scalar range, and what remains is
 * looked up in a table inverted at compile time from the rack's own list. Family values pass
 * through a scratch parameter record, so the control carries the value as that record would hold
 * it. Refusals come back as typed errors with a numeric code.
 */
#include "engine/brisko_full/live_control.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "effects/suite/param_table.hpp"
#include "effects/suite/params.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

// This is both the length of the scalar table and the bound that picks the scalar branch, so a
// host id that passes the test is a valid index.
constexpr std::uint32_t k_scalar_host_ids = 16;
// Host id k < 16 is this scalar control id (id 9 names no control).
constexpr std::array<BriskoFullScalarControlId, k_scalar_host_ids> k_scalar_control_ids = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};

constexpr std::uint32_t k_transpose_enabled_host_id = 16;
constexpr std::uint32_t k_transpose_shift_host_id = 17;

// The rack's host ids, from the rack's parameter table.
constexpr std::array<std::uint32_t, orvel_full_effects_suite::k_parameter_count> k_rack_host_ids = {
#define QUORL_RACK_HOST_ROW(name, symbol, default_value, kind, steps, host_id) host_id,
    QUORL_RACK_PARAMETERS(QUORL_RACK_HOST_ROW)
#undef QUORL_RACK_HOST_ROW
};

// One past the highest host id in use, 174.
constexpr std::uint32_t k_host_id_end = 175;
// Rack ids end at 128, so 255 cannot be mistaken for one.
constexpr std::uint8_t k_no_rack_id = 0xff;

// Rack id of each host id below k_host_id_end, or k_no_rack_id.
constexpr std::array<std::uint8_t, k_host_id_end> k_rack_id_of_host = [] {
    std::array<std::uint8_t, k_host_id_end> out{};
    out.fill(k_no_rack_id);
    // A rack row with a host id of 175 or more would index past the array and stop the build. Two
    // rows with the same host id would still build, and the later one would win.
    for (std::size_t rack = 0; rack < k_rack_host_ids.size(); ++rack)
        out[k_rack_host_ids[rack]] = static_cast<std::uint8_t>(rack);
    return out;
}();

// A host id's family id, when it names one.
std::optional<std::uint32_t> family_id_of_host(std::uint32_t host) noexcept {
    if (host == k_transpose_enabled_host_id) return FullFamilyEffectsParameterId::k_transpose_enabled;
    if (host == k_transpose_shift_host_id) return FullFamilyEffectsParameterId::k_transpose_shift;
    // The range test must come first, because it protects the table lookup. Host id 18 gives rack
    // id 0, while 103 finds the marker and gives nothing.
    if (host >= k_host_id_end || k_rack_id_of_host[host] == k_no_rack_id) return std::nullopt;
    return k_rack_id_of_host[host];
}

// Expects a valid family id. The transpose ids, 129 and 130, lie past the end of the rack table,
// so they must be handled before the lookup.
std::uint32_t host_of_family_id(std::uint32_t family) noexcept {
    if (family == FullFamilyEffectsParameterId::k_transpose_enabled) return k_transpose_enabled_host_id;
    if (family == FullFamilyEffectsParameterId::k_transpose_shift) return k_transpose_shift_host_id;
    return k_rack_host_ids[family];
}

BriskoFullLiveControlError family_failure(const FullFamilyEffectsParameterError& e) noexcept {
    BriskoFullLiveControlError out{BriskoFullLiveControlError::Kind::FamilyEffect};
    out.family = e;
    return out;
}

// The canonical value a family id carries: the enable as 0 or 1, the shift
// as k / 12, a rack value as the rack record stores it.
std::expected<float, FullFamilyEffectsParameterError> canonical_family_value(FullFamilyEffectsParameterId id,
                                                                             float x) noexcept {
    // Writing to a throwaway record and reading it back applies the record's own checks and
    // conversions, so they need no second copy here.
    FullFamilyEffectsParameters record;
    const auto stored = record.set_normalized(id, x);
    if (!stored) return std::unexpected(stored.error());
    if (id == FullFamilyEffectsParameterId::transpose_enabled()) return record.transpose_enabled ? 1.0f : 0.0f;
    if (id == FullFamilyEffectsParameterId::transpose_shift()) {
        // A shift k of 6 becomes 0.5, so all inputs that land on the same step yield the same
        // value.
        return static_cast<float>(transpose_steps_for(x)) / 12.0f;
    }
    return record.rack.get(id.rack_id());
}

}  // namespace

std::uint8_t BriskoFullLiveControlError::code() const noexcept {
    // The family kind has no code of its own: the nested error supplies 0 to 6, which is why the
    // other kinds are numbered from 7.
    if (kind == Kind::FamilyEffect) return family.code();
    return static_cast<std::uint8_t>(kind);
}

std::string to_string(const BriskoFullLiveControlError& error) {
    switch (error.kind) {
        case BriskoFullLiveControlError::Kind::FamilyEffect: return to_string(error.family);
        case BriskoFullLiveControlError::Kind::UnknownParameterId:
            return platform::text_fields("UnknownParameterId", {{"id", platform::to_text(error.id)}});
        case BriskoFullLiveControlError::Kind::MasterRequiresExactToggle: return "MasterRequiresExactToggle";
        case BriskoFullLiveControlError::Kind::Scalar: return platform::text_single("Scalar", to_string(error.scalar));
    }
    return "BriskoFullLiveControlError";
}

std::expected<BriskoFullLiveControl, BriskoFullLiveControlError> BriskoFullLiveControl::from_parameter_id(
    std::uint32_t host_id, float normalized) noexcept {
    using ErrorKind = BriskoFullLiveControlError::Kind;
    if (host_id == k_gallowmere_master_host_id) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(normalized);
        // The bit test refuses -0.0, which would compare equal to 0. Values such as 0.5 and NaN
        // fail both tests. 1.0 has a single bit pattern, so an ordinary comparison is enough for
        // it.
        if (bits != std::bit_cast<std::uint32_t>(0.0f) && normalized != 1.0f) {
            return std::unexpected(BriskoFullLiveControlError{ErrorKind::MasterRequiresExactToggle});
        }
        BriskoFullLiveControl control;
        control.kind = Kind::GallowmereMaster;
        control.master = normalized == 1.0f;
        return control;
    }
    if (host_id < k_scalar_host_ids) {
        const auto scalar = BriskoFullScalarControl::from_normalized(k_scalar_control_ids[host_id], normalized);
        if (!scalar) {
            BriskoFullLiveControlError e{ErrorKind::Scalar};
            e.scalar = scalar.error();
            return std::unexpected(e);
        }
        BriskoFullLiveControl control;
        control.kind = Kind::Scalar;
        control.scalar = *scalar;
        return control;
    }
    const auto family = family_id_of_host(host_id);
    if (!family) {
        BriskoFullLiveControlError e{ErrorKind::UnknownParameterId};
        e.id = host_id;
        return std::unexpected(e);
    }
    // The result is dereferenced unchecked, which relies on family_id_of_host returning only rack
    // ids from the table or the two transpose ids.
    const FullFamilyEffectsParameterId id = *FullFamilyEffectsParameterId::from_u32(*family);
    const auto value = canonical_family_value(id, normalized);
    if (!value) return std::unexpected(family_failure(value.error()));
    BriskoFullLiveControl control;
    control.kind = Kind::FamilyEffect;
    control.family_id = id;
    control.value = *value;
    return control;
}

std::expected<BriskoFullLiveControl, BriskoFullLiveControlError>
BriskoFullLiveControl::from_parameter_id_with_legacy_field(std::uint32_t host_id, std::uint32_t legacy_field,
                                                           float normalized) noexcept {
    (void)legacy_field;
    auto control = from_parameter_id(host_id, normalized);
    // Only a successful result is held to the legacy rule; a refused value
    // (NaN, -0.0 on a toggle, out of range) is an input error of the host and
    // is returned as it is.
    if (control && host_id < k_scalar_host_ids && control->kind != Kind::Scalar) {
        // from_parameter_id returns a scalar or an error for these ids, so this stops the process
        // only if a later change routes one of them elsewhere.
        platform::fatal("a legacy numeric ID must construct a legacy control", platform::to_text(host_id));
    }
    return control;
}

std::uint32_t BriskoFullLiveControl::parameter_id() const noexcept {
    switch (kind) {
        // Closes the gap at control id 9: 8 stays 8, 10 becomes 9 and 16 becomes 15. An id of 9
        // would collide with 8, but the scalar table never supplies it.
        case Kind::Scalar: return scalar.id < 9 ? scalar.id : scalar.id - 1u;
        case Kind::FamilyEffect: return host_of_family_id(family_id.value());
        case Kind::GallowmereMaster: return k_gallowmere_master_host_id;
    }
    return k_gallowmere_master_host_id;
}

}  // namespace orvel_brisko_full
