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

}  // namespace orvel_cab
