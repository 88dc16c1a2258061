// IR library catalog snapshots from untrusted bytes: the reader never
// crashes, and every library it reads encodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    const std::span<const std::uint8_t> bytes(data, size);
    const auto decoded = orvel_cab::decode_logical_ir_library_snapshot(*ns, bytes);
    if (!decoded) return 0;
    const auto encoded = orvel_cab::encode_logical_ir_library_snapshot(*decoded);
    if (!encoded || encoded->size() != size || std::memcmp(encoded->data(), data, size) != 0) std::abort();
    return 0;
}
