// Product state envelopes resealed before reading: the embedded cab envelope
// first (with the checksum of the version it names), then the outer envelope
// (with the label of its own version), so both field readers see every
// mutation. Both readers never crash, every state they accept holds scalars
// in their ranges and toggles that are exactly 0 or 1, and a state the
// version 2 reader accepts writes to bytes that read back to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/brisko_full/product_state.hpp"
#include "engine/cab/format_labels.hpp"
#include "product_state_checks.hpp"
#include "sealing.hpp"

namespace {

constexpr std::size_t k_cab_offset = 92;

void seal(std::span<std::uint8_t> bytes) {
    if (bytes.size() < orvel_brisko_full::k_product_envelope_fixed_bytes) return;
    const std::size_t stated = fuzz_sealing::u32_at(bytes, 20);
    if (stated <= bytes.size() - orvel_brisko_full::k_product_envelope_fixed_bytes) {
        fuzz_sealing::seal_cab_envelope(bytes.subspan(k_cab_offset, stated));
    }
    const auto body = bytes.first(bytes.size() - 32);
    switch (fuzz_sealing::u16_at(bytes, 8)) {
        case 1:
            fuzz_sealing::put_digest(bytes, orvel_brisko_full::state_envelope_checksum_with_domain(
                                                orvel_cab::k_brisko_full_state_label_v1, body));
            break;
        case 2:
            fuzz_sealing::put_digest(bytes, orvel_brisko_full::state_envelope_checksum_with_domain(
                                                orvel_cab::k_brisko_full_state_label_v2, body));
            break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvel_brisko_full;
    std::vector<std::uint8_t> bytes(data, data + size);
    seal(bytes);
    if (const auto v1 = decode_brisko_full_control_state_envelope_v1(bytes)) product_state_checks::check(*v1);
    if (const auto v2 = decode_brisko_full_control_state_envelope_v2(bytes)) {
        product_state_checks::check(*v2);
        const auto encoded = encode_brisko_full_control_state_envelope_v2(*v2);
        if (!encoded) std::abort();
        const auto again = decode_brisko_full_control_state_envelope_v2(*encoded);
        if (!again || !(*again == *v2)) std::abort();
    }
    return 0;
}
