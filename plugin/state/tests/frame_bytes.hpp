/*
 * Builds little-endian byte sequences through chained calls that each append to one vector and
 * return the same object, so a test can spell out a frame field by field, with any length, count
 * or version it wants.
 */
#pragma once

// Hand-assembled frame bytes for tests, independent of the frame writer.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quorl_state::testing {

struct Bytes {
    std::vector<std::uint8_t> data;

    Bytes& u32(std::uint32_t v) {
        for (int s = 0; s < 32; s += 8) data.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Bytes& u64(std::uint64_t v) {
        for (int s = 0; s < 64; s += 8) data.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    // Appends the characters alone, with no length and no terminator; where the format has a
    // length field, the caller writes it first with u32 or u64.
    Bytes& text(std::string_view t) {
        data.insert(data.end(), t.begin(), t.end());
        return *this;
    }
    Bytes& raw(std::initializer_list<std::uint8_t> b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& b) {
        data.insert(data.end(), b.begin(), b.end());
        return *this;
    }
    // A frame head: magic, version, hash and entry count.
    Bytes& head(std::uint64_t hash, std::uint32_t n, std::uint32_t version = 1) {
        return text("OAST").u32(version).u64(hash).u32(n);
    }
};

}  // namespace quorl_state::testing
