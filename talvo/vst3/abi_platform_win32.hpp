#pragma once

// The VST3 binary interface as Windows hosts read it: VST3 there is COM, so
// result codes are HRESULTs and an id is a GUID laid out from the same four
// 32-bit words that name it on every platform (the first word, then the
// second word's two halves, least-significant byte first; the last two words
// most-significant byte first). CMake picks this file or its Linux twin for
// talvo/vst3/abi.hpp (TALVO_VST3_ABI_PLATFORM); include abi.hpp, not this file.

#include <array>
#include <cstddef>
#include <cstdint>

namespace talvo::vst3 {

inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultTrue = 0;
inline constexpr std::int32_t kResultFalse = 1;
inline constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t kInternalError = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0x8000FFFFu);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);

// The 16 bytes of the GUID made of the words w[0]..w[3].
constexpr std::array<char, 16> uid_bytes_from_words(const std::array<std::uint32_t, 4>& w) noexcept {
    const auto byte = [](std::uint32_t word, int shift) {
        return static_cast<char>(static_cast<unsigned char>((word >> shift) & 0xFFu));
    };
    std::array<char, 16> bytes{};
    // Data1: a 32-bit field; Data2 and Data3: the second word's 16-bit halves.
    const int little_endian_fields[][2] = {{0, 0}, {0, 8}, {0, 16}, {0, 24}, {1, 16}, {1, 24}, {1, 0}, {1, 8}};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = byte(w[static_cast<std::size_t>(little_endian_fields[i][0])], little_endian_fields[i][1]);
    }
    // Data4: eight single bytes in order.
    for (std::size_t b = 0; b < 4; ++b) {
        bytes[8 + b] = byte(w[2], static_cast<int>(24 - 8 * b));
        bytes[12 + b] = byte(w[3], static_cast<int>(24 - 8 * b));
    }
    return bytes;
}

}  // namespace talvo::vst3
