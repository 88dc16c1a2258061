/*
 * Opens a path as an owned HANDLE and reads its bytes or metadata through Win32 calls. Both
 * path_metadata and ReadOnlyFile::open go through open_followed, which refuses device names,
 * widens the path and opens it; they differ in the access they ask for. Failures travel from
 * GetLastError through an errno value into an IoError, so callers see the same kinds as on POSIX.
 * The handle is stored in native_, where -1 means none.
 */
#include "platform/files/read_only_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/win32/error_number.hpp"
#include "platform/win32/wide_text.hpp"

namespace platform {

namespace {

// Call it straight after the failed call: a further Win32 call may overwrite the value
// GetLastError returns.
IoError win32_io_error() { return io_error_from_errno(win32::errno_from_win32(::GetLastError())); }

IoError device_refused() { return IoError{IoErrorKind::InvalidInput, "a device name, not a file"}; }

// Opens what the path names, links followed; device names are refused.
std::expected<HANDLE, IoError> open_followed(const std::string& path, DWORD access) {
    if (win32::names_a_device(path)) return std::unexpected(device_refused());
    const auto wide = win32::to_wide(path);
    if (!wide) return std::unexpected(io_error_from_errno(wide.error()));
    // Full sharing keeps this handle from blocking others that write, rename or delete the file.
    // FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a directory, which metadata_of
    // then reports as one.
    const HANDLE handle = ::CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32_io_error());
    return handle;
}

std::expected<FileMetadata, IoError> metadata_of(HANDLE handle) {
    // Pipes and consoles have no file information to query, so they are answered as Other before
    // the call that would fail on them.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return FileMetadata{FileType::Other, 0};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(win32_io_error());
    FileMetadata out;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.type = FileType::Directory;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        out.type = FileType::Other;
    } else {
        out.type = FileType::Regular;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301 bytes.
        out.length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    }
    return out;
}

HANDLE handle_of(std::intptr_t native) noexcept { return reinterpret_cast<HANDLE>(native); }

}  // namespace

std::expected<FileMetadata, IoError> path_metadata(const std::string& path) {
    // Access 0 is enough to query metadata, so this also works on a file the caller may not read.
    const auto handle = open_followed(path, 0);
    if (!handle) return std::unexpected(handle.error());
    auto metadata = metadata_of(*handle);
    ::CloseHandle(*handle);
    return metadata;
}

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::string& path) {
    const auto handle = open_followed(path, GENERIC_READ);
    if (!handle) return std::unexpected(handle.error());
    return ReadOnlyFile(reinterpret_cast<std::intptr_t>(*handle));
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
    // Compared with -1 exactly, the value of INVALID_HANDLE_VALUE, because a HANDLE is not a small
    // non-negative number like a descriptor.
    if (native_ != -1) ::CloseHandle(handle_of(native_));
    native_ = -1;
}

std::expected<FileMetadata, IoError> ReadOnlyFile::metadata() const { return metadata_of(handle_of(native_)); }

std::expected<std::size_t, IoError> ReadOnlyFile::read_some(std::span<std::uint8_t> buffer) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count. Without the cap a 4 GiB buffer would be cast to 0, and the
    // resulting empty read would look like the end of the file.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::size_t{1} << 30));
    if (!::ReadFile(handle_of(native_), buffer.data(), want, &got, nullptr)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(win32_io_error());
    }
    return got;
}

std::expected<std::vector<std::uint8_t>, IoError> ReadOnlyFile::read_up_to(std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    while (bytes.size() < limit) {
        const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, limit - bytes.size());
        // Going through read_some gives this loop its end-of-file handling: ERROR_HANDLE_EOF
        // arrives as 0 bytes and ends the loop, not as an error.
        const auto n = read_some(std::span(buffer, static_cast<std::size_t>(wanted)));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + *n);
    }
    return bytes;
}

}  // namespace platform
