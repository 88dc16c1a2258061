#pragma once

#include <cstdint>
#include <string_view>

namespace quorl_state {

// FNV-1a, 64-bit: the hash under which a state frame names its plug-in.
constexpr std::uint64_t fnv1a64(std::string_view text) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace quorl_state
