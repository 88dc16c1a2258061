// Cab state envelopes resealed with the checksum of the version they name:
// the three readers never crash, and a version 3 envelope that the version 3
// reader accepts writes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/full_route_state.hpp"
#include "engine/cab/state_envelope.hpp"
#include "sealing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    static const auto owner = orvel_cab::CabStateOwner::create(orvel_cab::k_brisko_full_cab_state_owner, *ns);
    std::vector<std::uint8_t> bytes(data, data + size);
    fuzz_sealing::seal_cab_envelope(bytes);

    (void)orvel_cab::decode_cab_state_envelope(*owner, bytes);
    (void)orvel_cab::decode_cab_route_state_envelope(*owner, bytes);
    const auto full = orvel_cab::decode_full_cab_route_state_envelope(*owner, bytes);
    if (!full || fuzz_sealing::u16_at(bytes, 8) != 3) return 0;
    const auto encoded = orvel_cab::encode_full_cab_route_state_envelope_v3(*owner, *full);
    if (!encoded || *encoded != bytes) std::abort();
    return 0;
}
