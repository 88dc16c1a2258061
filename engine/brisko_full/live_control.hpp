#pragma once

// The product's flat host parameter ids (u32, with normalised values) and
// the engine's typed controls: the sixteen scalar controls, a family-effects
// parameter, or the Gallowmere master switch. 148 ids are in use:
//   0..15    scalar controls (control ids 0..8, 10..16)
//   16, 17   transpose enable and shift (family ids 129, 130)
//   18..64   rack ids 0..46
//   84       the Gallowmere master
//   92..102  rack ids 47..57 (the child enables)
//   104..174 rack ids 58..128
// Every other id is unknown.

#include <cstdint>
#include <expected>
#include <string>

#include "engine/brisko_full/effects_platform.hpp"
#include "engine/brisko_full/product_state.hpp"

namespace orvel_brisko_full {

struct BriskoFullLiveControlError {
    enum class Kind : std::uint8_t {
        FamilyEffect = 0,  // codes 0..6: the family error with the family id
        UnknownParameterId = 7,
        MasterRequiresExactToggle = 8,
        Scalar = 9,
    };
    Kind kind;
    FullFamilyEffectsParameterError family{FullFamilyEffectsParameterError::Kind::NonFinite};  // FamilyEffect
    std::uint32_t id = 0;                                                                      // UnknownParameterId
    BriskoFullScalarControlError scalar{BriskoFullScalarControlError::Kind::NoSuchControl};    // Scalar

    std::uint8_t code() const noexcept;
    bool operator==(const BriskoFullLiveControlError&) const = default;
};
// The family error's text, "UnknownParameterId { id: 103 }",
// "MasterRequiresExactToggle", or "Scalar(...)" around the scalar error.
std::string to_string(const BriskoFullLiveControlError& error);

inline constexpr std::uint32_t k_gallowmere_master_host_id = 84;

struct BriskoFullLiveControl {
    enum class Kind : std::uint8_t { Scalar, FamilyEffect, GallowmereMaster };
    Kind kind = Kind::GallowmereMaster;
    BriskoFullScalarControl scalar{};                                                            // Scalar
    FullFamilyEffectsParameterId family_id = FullFamilyEffectsParameterId::transpose_enabled();  // FamilyEffect
    float value = 0.0f;   // FamilyEffect: the canonical normalised value
    bool master = false;  // GallowmereMaster

    static std::expected<BriskoFullLiveControl, BriskoFullLiveControlError> from_parameter_id(
        std::uint32_t host_id, float normalized) noexcept;
    // The same; the legacy field is not used. A successful result for a host
    // id below 16 is always a Scalar (anything else is a fatal internal
    // error). Errors come back unchanged: a host may send NaN or an
    // out-of-range value on those ids, and that must not stop the process.
    static std::expected<BriskoFullLiveControl, BriskoFullLiveControlError> from_parameter_id_with_legacy_field(
        std::uint32_t host_id, std::uint32_t legacy_field, float normalized) noexcept;

    // The host id (the inverse of the table).
    std::uint32_t parameter_id() const noexcept;

    bool operator==(const BriskoFullLiveControl&) const = default;
};

}  // namespace orvel_brisko_full
