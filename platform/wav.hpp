#pragma once

// An in-memory RIFF/WAVE reader. It walks the chunks up to "data" (honouring
// the pad byte after odd-sized chunks and skipping unknown ones), reads
// "fmt " chunks of 16, 18 and 40 bytes with the PCM, IEEE float and
// extensible format tags, and delivers samples in file order. Nothing is
// repaired: a data chunk that ends before its declared size is found when
// the missing samples are read. The RIFF size field is not trusted beyond
// the bytes present. The reader borrows the bytes; it never allocates.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct WavReadError {
    // UnsupportedFormat: a well-formed header of a format this reader does
    // not handle. Invalid: anything else.
    enum class Kind : std::uint8_t { Invalid, UnsupportedFormat };
    Kind kind;
    std::string_view detail;  // a fixed text naming the rule

    bool operator==(const WavReadError&) const = default;
};
std::string to_string(const WavReadError& error);

enum class WavSampleKind : std::uint8_t { Integer, Float };

struct WavFormat {
    std::uint16_t channels;
    std::uint32_t sample_rate_hz;
    std::uint16_t bits_per_sample;  // container bits: 8, 16, 24 or 32 integer; 32 or 64 float
    WavSampleKind kind;
    std::uint64_t declared_samples;  // data size / bytes per sample, all channels

    bool operator==(const WavFormat&) const = default;
};

class WavReader {
public:
    static std::expected<WavReader, WavReadError> open(std::span<const std::uint8_t> bytes) noexcept;

    const WavFormat& format() const noexcept { return format_; }

    // Sample `index` (file order) of an integer file, sign-extended; 8-bit
    // samples are moved from offset binary to signed. None when the data ends
    // before it, the index is past the declared count, or the file holds floats.
    std::optional<std::int32_t> integer_sample(std::uint64_t index) const noexcept;
    // The bit pattern of sample `index` of a 32-bit float file; none as above.
    std::optional<std::uint32_t> float32_bits(std::uint64_t index) const noexcept;

private:
    WavReader(std::span<const std::uint8_t> data, WavFormat format) noexcept : data_(data), format_(format) {}
    const std::uint8_t* sample_bytes(std::uint64_t index) const noexcept;

    std::span<const std::uint8_t> data_;  // the data chunk's bytes that are present
    WavFormat format_;
};

}  // namespace platform
