#pragma once

// Every fixed label of the engine's persisted formats, in one place.
// Persisted bytes are only exchanged with builds that use the same texts.

#include <string_view>

namespace orvel_cab {

// Prefix of every IR library namespace: a reverse-domain name ending in a dot.
inline constexpr std::string_view k_ir_library_namespace_prefix = "com.vantrel-audio.irlibrary.";
static_assert(k_ir_library_namespace_prefix.size() == 28);

// The IR library namespace of this product.
inline constexpr std::string_view k_product_ir_library_namespace = "com.vantrel-audio.irlibrary.brisko-full";
static_assert(k_product_ir_library_namespace.size() == 39);

// Domain label of the IR library catalog snapshot's checksum.
inline constexpr std::string_view k_ir_catalog_checksum_label = "vantrel.ir-library.olirlib.v0001";
static_assert(k_ir_catalog_checksum_label.size() == 32);

// Domain labels of the cab state envelope checksums, one per version.
inline constexpr std::string_view k_cab_state_label_v1 = "vantrel.cab-state.olcb.v001";
inline constexpr std::string_view k_cab_route_state_label_v2 = "vantrel.cab-route-state.olcb.v002";
inline constexpr std::string_view k_full_cab_route_state_label_v3 = "vantrel.full-cab-route-state.olcb.v003";
static_assert(k_cab_state_label_v1.size() == 27);
static_assert(k_cab_route_state_label_v2.size() == 33);
static_assert(k_full_cab_route_state_label_v3.size() == 38);

// Domain labels of the product state envelope checksums, one per version.
inline constexpr std::string_view k_brisko_full_state_label_v1 = "vantrel.brisko-full.state.olbk.v001";
inline constexpr std::string_view k_brisko_full_state_label_v2 = "vantrel.brisko-full.state.olbk.v002";
static_assert(k_brisko_full_state_label_v1.size() == 35);
static_assert(k_brisko_full_state_label_v2.size() == 35);

// The owner that binds this product's cab state envelopes to its namespace.
inline constexpr std::string_view k_brisko_full_cab_state_owner = "vantrel_brisko_full_state_v1";
static_assert(k_brisko_full_cab_state_owner.size() == 28);

}  // namespace orvel_cab
