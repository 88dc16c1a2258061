#pragma once

// The VST3 binary interface as Linux hosts read it: result codes are small
// integers, and each of an id's four 32-bit words is stored most-significant
// byte first. CMake picks this file or its Windows twin for talvo/vst3/abi.hpp
// (TALVO_VST3_ABI_PLATFORM); include abi.hpp, not this file.

#include <array>
#include <cstddef>
#include <cstdint>

namespace talvo::vst3 {

inline constexpr std::int32_t kNoInterface = -1;
inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultTrue = 0;
inline constexpr std::int32_t kResultFalse = 1;
inline constexpr std::int32_t kInvalidArgument = 2;
inline constexpr std::int32_t kNotImplemented = 3;
inline constexpr std::int32_t kInternalError = 4;
inline constexpr std::int32_t kNotInitialized = 5;
inline constexpr std::int32_t kOutOfMemory = 6;

// The 16 bytes of an id made of the words w[0]..w[3].
constexpr std::array<char, 16> uid_bytes_from_words(const std::array<std::uint32_t, 4>& w) noexcept {
    std::array<char, 16> bytes{};
    for (std::size_t word = 0; word < 4; ++word) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[word * 4 + b] = static_cast<char>(static_cast<unsigned char>((w[word] >> (24 - 8 * b)) & 0xFFu));
        }
    }
    return bytes;
}

}  // namespace talvo::vst3
