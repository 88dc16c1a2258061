/*
 * Opens a path as an owned descriptor and reads its bytes or metadata through POSIX calls, turning
 * a failed call's errno into an IoError. open hands the descriptor to a move-only object whose
 * native_ is -1 once it is moved from or closed, so the same descriptor is not closed twice.
 * Metadata and reads then go through that descriptor and not through the path, so a later rename
 * does not change which file they see.
 */
#include "platform/files/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

FileMetadata metadata_of(const struct stat& info) {
    FileMetadata out;
    if (S_ISREG(info.st_mode)) {
        out.type = FileType::Regular;
    } else if (S_ISDIR(info.st_mode)) {
        out.type = FileType::Directory;
    } else if (S_ISLNK(info.st_mode)) {
        out.type = FileType::SymbolicLink;
    } else {
        out.type = FileType::Other;
    }
    // st_size is signed: a negative value becomes 0 here and does not wrap to a huge length.
    out.length = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return out;
}

}  // namespace

std::expected<FileMetadata, IoError> path_metadata(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
    return metadata_of(info);
}

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(io_error_from_errno(errno));
    // The descriptor is owned before the checks below, so an early return closes it. The IoError
    // is built from errno first, before that close can change it.
    ReadOnlyFile file(static_cast<std::intptr_t>(fd));
    struct stat info {};
    // Anything but a regular file keeps O_NONBLOCK. F_SETFL replaces the status flags as a whole,
    // so the current ones are fetched and written back without that one bit.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return std::unexpected(io_error_from_errno(errno));
        }
    }
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() noexcept {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = -1;
}

std::expected<FileMetadata, IoError> ReadOnlyFile::metadata() const {
    struct stat info {};
    if (::fstat(static_cast<int>(native_), &info) != 0) return std::unexpected(io_error_from_errno(errno));
    return metadata_of(info);
}

std::expected<std::size_t, IoError> ReadOnlyFile::read_some(std::span<std::uint8_t> buffer) {
    const ssize_t n = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(n);
}

std::expected<std::vector<std::uint8_t>, IoError> ReadOnlyFile::read_up_to(std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    while (bytes.size() < limit) {
        // With a limit of 20000 the first pass asks for 16384 bytes and, if it gets them all, the
        // next asks for 3616, so the result never exceeds the limit. A limit of 0 returns an empty
        // vector without reading.
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, limit - bytes.size());
        const ssize_t n = ::read(static_cast<int>(native_), buffer, static_cast<std::size_t>(wanted));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error_from_errno(errno));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

}  // namespace platform
