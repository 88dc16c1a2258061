#pragma once

#include <string>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/logical_library.hpp"
#include "platform/sha256.hpp"

namespace ir_testing {

// A distinct id per name: the SHA-256 of the name.
inline orvel_cab::ManagedIrId id_of(const std::string& name) {
    return orvel_cab::ManagedIrId::from_digest(platform::sha256(name));
}

inline orvel_cab::IrLibraryNamespace product_namespace() {
    return *orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
}

}  // namespace ir_testing
