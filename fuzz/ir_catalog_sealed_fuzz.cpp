// IR library catalog snapshots whose checksum is recomputed before reading,
// so the field readers behind it see every mutation: the reader never
// crashes, and every library it reads encodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    if (size < 32) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::size_t body = size - 32;
    const auto digest = orvel_cab::snapshot_checksum(std::span(bytes).first(body));
    std::memcpy(bytes.data() + body, digest.data(), digest.size());

    const auto decoded = orvel_cab::decode_logical_ir_library_snapshot(*ns, bytes);
    if (!decoded) return 0;
    const auto encoded = orvel_cab::encode_logical_ir_library_snapshot(*decoded);
    if (!encoded || *encoded != bytes) std::abort();
    return 0;
}
