// Product state envelopes from untrusted bytes: both readers never crash,
// and every state they accept holds scalars in their ranges and toggles
// that are exactly 0 or 1.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/brisko_full/product_state.hpp"
#include "product_state_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvel_brisko_full;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto v1 = decode_brisko_full_control_state_envelope_v1(bytes)) product_state_checks::check(*v1);
    if (const auto v2 = decode_brisko_full_control_state_envelope_v2(bytes)) product_state_checks::check(*v2);
    return 0;
}
