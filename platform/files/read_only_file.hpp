#pragma once

// A file opened for reading on a control thread, and the metadata of a path
// or of an open handle. Opening never blocks: on POSIX the file is opened
// with O_NONBLOCK (a FIFO without a writer would otherwise hang the caller),
// and the flag is cleared once the handle is known to be a regular file; on
// Windows device names (CON, NUL, COM1, \\.\...) are refused as
// InvalidInput before anything is opened.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/files/io_error.hpp"

namespace platform {

enum class FileType : std::uint8_t { Regular, Directory, SymbolicLink, Other };

struct FileMetadata {
    FileType type = FileType::Other;
    std::uint64_t length = 0;  // bytes; meaningful for a regular file

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// The metadata of what the path names, links followed.
std::expected<FileMetadata, IoError> path_metadata(const std::string& path);

class ReadOnlyFile {
public:
    static std::expected<ReadOnlyFile, IoError> open(const std::string& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The metadata of the open handle.
    std::expected<FileMetadata, IoError> metadata() const;

    // One read into the caller's buffer: the byte count, 0 at the end. An
    // interrupted read is reported as Interrupted, not retried.
    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer);

    // Reads until the end or until limit bytes have been read, whichever
    // comes first (interrupted reads are retried). Callers that must tell a
    // file longer than n bytes pass n + 1.
    std::expected<std::vector<std::uint8_t>, IoError> read_up_to(std::uint64_t limit);

private:
    // A descriptor on POSIX, a HANDLE on Windows.
    explicit ReadOnlyFile(std::intptr_t native) noexcept : native_(native) {}
    void close() noexcept;
    std::intptr_t native_ = -1;
};

}  // namespace platform
