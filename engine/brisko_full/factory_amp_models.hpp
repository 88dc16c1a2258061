#pragma once

// The three Halvorn factory amp models (clean, crunch, lead), embedded from
// assets/amp_models (written by tools/factory_models), and the identity
// table the amp bank checks them against.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvel_brisko_full::amp_model {

inline constexpr std::size_t k_halvorn_channel_count = 3;

// The product label of every factory model identity.
inline constexpr std::string_view k_factory_model_label = "brisko-full";

// The embedded model file of a channel (0 clean, 1 crunch, 2 lead); empty
// for any other index.
std::span<const std::uint8_t> factory_halvorn_model_nam(std::size_t channel) noexcept;

// A file's byte length and SHA-256, as 64 hexadecimal digits.
struct HalvornFileIdentity {
    std::string_view sha256_hex;
    std::uint64_t byte_length = 0;
};

// Per channel: the generator's annotated file (with metadata), carried but
// not compared, and the embedded file, which the bank checks.
struct HalvornFactoryIdentity {
    HalvornFileIdentity annotated;
    HalvornFileIdentity embedded;
};

using HalvornIdentityTable = std::array<HalvornFactoryIdentity, k_halvorn_channel_count>;

inline constexpr HalvornIdentityTable k_halvorn_factory_identities = {{
    {{"e958bacfe3e0f88ccc2c44c2334ac225b44cf76f36f3f6bb20452d19dd207ea2", 6885},
     {"d53807594cd29b53c062a04d24695d96ddf50836e2b6788fa80dc74cd8071204", 2208}},
    {{"e6120b75bfd3d94bcab75360191043c891ba3eb2c7ab1a4f423e9cd273432187", 6874},
     {"e6789ebd887c80ec7b9efbafc4897fbb1e4f0cf2b0a5abf6fcbd27299ce9bcdd", 2187}},
    {{"3ded04bac8f8f630bfca58873393a75bf9b16f3a02fd675daa96ffa902da1ff2", 6885},
     {"272b2b325b015d147931fb41f18214efce1452cc66165e74a44c30f034848a76", 2214}},
}};

}  // namespace orvel_brisko_full::amp_model
