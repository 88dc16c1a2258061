#pragma once

// Moving whole state blobs through a host's IBStream. Hosts' streams may hand
// over fewer bytes than asked for at any read, so reading loops until the
// stream reports its end; a blob above the cap is refused instead of grown.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "talvo/vst3/abi.hpp"

namespace talvo::vst3 {

// The largest state a host can hand us: 64 MiB.
inline constexpr std::size_t k_max_state_bytes = std::size_t{64} << 20;
// Bytes asked for per read call.
inline constexpr std::int32_t k_stream_piece_bytes = 4096;

enum class StreamErrorKind { NullStream, ReadFailed, TooLarge, WriteFailed };

struct StreamError {
    StreamErrorKind kind;
    tresult result;  // what the stream answered (kResultOk where it did not fail)

    friend bool operator==(const StreamError&, const StreamError&) = default;
};

std::string to_string(const StreamError& error);

// Reads the stream until a read returns no bytes. kResultFalse from a read is
// taken as the end of the stream after the bytes it delivered (some hosts
// answer so at the end); any other failure, or a count outside 0..asked, is
// ReadFailed. More than `cap` bytes in total is TooLarge.
std::expected<std::vector<std::uint8_t>, StreamError> read_stream(IBStream* stream,
                                                                  std::size_t cap = k_max_state_bytes);

// Writes all bytes, continuing after partial writes. A write that fails or
// takes nothing is WriteFailed.
std::expected<void, StreamError> write_stream(IBStream* stream, std::span<const std::uint8_t> bytes);

}  // namespace talvo::vst3
