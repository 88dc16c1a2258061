/*
 * Reads a regular file in one call on top of ReadOnlyFile: open, check the type on the open
 * handle, then read until a read returns 0. The file object closes the handle on every return.
 */
#include "platform/files/read_whole_file.hpp"

#include "platform/files/read_only_file.hpp"

namespace platform {

// Device names are refused by ReadOnlyFile::open as InvalidInput, as a FIFO
// or device is on POSIX.
std::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::string& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::unexpected(file.error());
    const auto metadata = file->metadata();
    if (!metadata) return std::unexpected(metadata.error());
    // ReadOnlyFile::open accepts directories, so they are turned away here, with the same kind and
    // text as on POSIX.
    if (metadata->type == FileType::Directory) {
        return std::unexpected(IoError{IoErrorKind::IsADirectory, "is a directory"});
    }
    if (metadata->type != FileType::Regular) {
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "not a regular file"});
    }
    std::vector<std::uint8_t> bytes;
    // A reservation only: the loop below decides how many bytes are returned, even if the file
    // changes size meanwhile.
    bytes.reserve(static_cast<std::size_t>(metadata->length));
    std::uint8_t buffer[16384];
    for (;;) {
        const auto n = file->read_some(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + *n);
    }
    return bytes;
}

}  // namespace platform
