/*
 * Reads a regular file in one call: open, check the type on the open descriptor, then read until a
 * read returns 0. Because the check and the reads use the same descriptor, the path cannot be
 * switched to another file between them. A small owner class closes the descriptor on every
 * return.
 */
#include "platform/files/read_whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(io_error_from_errno(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
    // Opening a directory with O_RDONLY succeeds, so it has to be caught here; tested first, it
    // gets its own kind and not the general InvalidInput below.
    if (S_ISDIR(info.st_mode)) return std::unexpected(IoError{IoErrorKind::IsADirectory, "is a directory"});
    if (!S_ISREG(info.st_mode)) return std::unexpected(IoError{IoErrorKind::InvalidInput, "not a regular file"});

    std::vector<std::uint8_t> bytes;
    // The size only saves reallocations. The loop still reads to the end, so a file that grows or
    // reports size 0 is read in full.
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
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
