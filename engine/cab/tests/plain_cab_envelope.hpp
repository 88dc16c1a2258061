/*
 * Builds cab state envelopes of versions 1 to 3 as expected bytes and as faulty input for tests. A
 * caller sets fields and calls bytes(), which lays out a 32-byte header, the owner, the namespace
 * and a 32-byte id, then appends the SHA-256 of label, zero byte and body. The digest comes last,
 * so a wrong field still has a matching checksum and reaches the check meant for it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/managed_ir_id.hpp"
#include "platform/sha256.hpp"

namespace ir_testing {

inline const std::string k_owner(orvel_cab::k_brisko_full_cab_state_owner);
inline const std::string k_ns(orvel_cab::k_product_ir_library_namespace);

// A deliberately plain writer: every field placed at its offset by hand,
// with fields that can be set wrong on purpose.
struct PlainCabEnvelope {
    std::uint16_t version = 3;
    std::uint16_t bypass = 0;
    std::string owner = k_owner;
    std::string ns = k_ns;
    std::uint8_t code = 1;
    std::uint64_t ordinal = 0;
    orvel_cab::ManagedIrId id{};
    std::uint8_t reserved = 0;  // written to byte 17 + reserved_at
    // 0 to 6 reaches the bytes 17 to 23; from 7 on it would land in the ordinal at 24, which is
    // written afterwards.
    std::size_t reserved_at = 0;

    // Versions without a label of their own, such as 4, are sealed with the version 3 label.
    std::string_view label() const {
        switch (version) {
            case 1: return orvel_cab::k_cab_state_label_v1;
            case 2: return orvel_cab::k_cab_route_state_label_v2;
            default: return orvel_cab::k_full_cab_route_state_label_v3;
        }
    }

    std::vector<std::uint8_t> bytes() const {
        const std::size_t body = 64 + owner.size() + ns.size();
        std::vector<std::uint8_t> b(body, 0);
        const char magic[8] = {'O', 'L', 'C', 'B', 'S', 'T', 'A', 'T'};
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(magic[i]);
        // Lowest byte first: an owner of 28 characters is stored at 12 as 28, 0.
        auto put = [&b](std::size_t at, std::uint64_t v, int width) {
            for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(8, version, 2);
        put(10, bypass, 2);
        put(12, owner.size(), 2);
        put(14, ns.size(), 2);
        b[16] = code;
        b[17 + reserved_at] = reserved;
        put(24, ordinal, 8);
        for (std::size_t i = 0; i < owner.size(); ++i) b[32 + i] = static_cast<std::uint8_t>(owner[i]);
        for (std::size_t i = 0; i < ns.size(); ++i) b[32 + owner.size() + i] = static_cast<std::uint8_t>(ns[i]);
        for (int k = 0; k < 32; ++k) b[32 + owner.size() + ns.size() + k] = id.bytes[k];
        std::vector<std::uint8_t> domain(label().begin(), label().end());
        domain.push_back(0);
        domain.insert(domain.end(), b.begin(), b.end());
        const auto digest = platform::sha256(domain);
        b.insert(b.end(), digest.begin(), digest.end());
        return b;
    }
};

}  // namespace ir_testing
