#pragma once

// The identity table of the three stand-in factory models (the sanitized
// forms in nam/testdata), held as the amp bank holds its own: a product
// label, the digest as 64 hexadecimal digits and the byte length. A test
// recomputes them from the files and the manifest.

#include <array>
#include <cstdint>
#include <string_view>

namespace orvel_nam::testing {

struct StandinIdentity {
    std::string_view file;
    std::string_view sha256_hex;
    std::uint64_t byte_length;
};

inline constexpr std::string_view k_standin_label = "quorl-standin";

inline constexpr std::array<StandinIdentity, 3> k_standin_identities = {{
    {"standin_amp_a.nam", "3934ee376b1795f6ce6d8aa6d38405645e8dc1daf882682d021da47467756c69", 22700},
    {"standin_amp_b.nam", "4458103a963937e0a82549088f8a4c4df0c9b3cb603cd56d84744ae6d74883e4", 27544},
    {"standin_amp_c.nam", "4fda534794900f19ed78770b0a0723e31a11f1d605d23bb872cb7944db6119c9", 27509},
}};

}  // namespace orvel_nam::testing
