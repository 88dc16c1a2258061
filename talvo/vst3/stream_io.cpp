/*
 * Moves whole byte blobs through an IBStream in as many calls as the stream needs. Both directions
 * trust neither the result code alone nor the count alone: each call's count is checked against
 * what was asked before it is used. Failures come back as a StreamError carrying the stream's own
 * answer.
 */
#include "talvo/vst3/stream_io.hpp"

#include <algorithm>
#include <limits>

#include "platform/text_form.hpp"

namespace talvo::vst3 {

std::string to_string(const StreamError& error) {
    const char* name = "NullStream";
    switch (error.kind) {
        case StreamErrorKind::NullStream: name = "NullStream"; break;
        case StreamErrorKind::ReadFailed: name = "ReadFailed"; break;
        case StreamErrorKind::TooLarge: name = "TooLarge"; break;
        case StreamErrorKind::WriteFailed: name = "WriteFailed"; break;
    }
    return platform::text_fields(name, {{"result", platform::to_text(error.result)}});
}

std::expected<std::vector<std::uint8_t>, StreamError> read_stream(IBStream* stream, std::size_t cap) {
    if (stream == nullptr) return std::unexpected(StreamError{StreamErrorKind::NullStream, kResultOk});
    std::vector<std::uint8_t> bytes;
    std::uint8_t piece[k_stream_piece_bytes];
    for (;;) {
        std::int32_t got = 0;
        const tresult result = stream->read(piece, k_stream_piece_bytes, &got);
        if (result != kResultOk && result != kResultFalse) {
            return std::unexpected(StreamError{StreamErrorKind::ReadFailed, result});
        }
        // A negative count would turn huge in the cast below, and one above the piece size would
        // read past the buffer.
        if (got < 0 || got > k_stream_piece_bytes) {
            return std::unexpected(StreamError{StreamErrorKind::ReadFailed, result});
        }
        const auto count = static_cast<std::size_t>(got);
        // Checked before the insert, so the vector never holds more than the cap; a blob of
        // exactly the cap still passes, since the closing empty read adds nothing.
        if (bytes.size() + count > cap) { return std::unexpected(StreamError{StreamErrorKind::TooLarge, result}); }
        bytes.insert(bytes.end(), piece, piece + count);
        if (count == 0 || result == kResultFalse) break;
    }
    return bytes;
}

std::expected<void, StreamError> write_stream(IBStream* stream, std::span<const std::uint8_t> bytes) {
    if (stream == nullptr) return std::unexpected(StreamError{StreamErrorKind::NullStream, kResultOk});
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        // The stream counts in int32, so a longer blob goes out in several calls.
        const auto ask = static_cast<std::int32_t>(
            std::min<std::size_t>(left, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
        std::int32_t written = 0;
        // IBStream::write takes a non-const pointer but does not modify the bytes.
        const tresult result = stream->write(const_cast<std::uint8_t*>(bytes.data() + done), ask, &written);
        // Unlike in reading, kResultFalse is a failure here. A zero count must be one too, or the
        // loop would never advance.
        if (result != kResultOk || written <= 0 || written > ask) {
            return std::unexpected(StreamError{StreamErrorKind::WriteFailed, result});
        }
        done += static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace talvo::vst3
