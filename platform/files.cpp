#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/files/io_error.hpp"
#include "platform/text_form.hpp"

namespace platform {

namespace {

EntryInfo info_of(const struct stat& st) noexcept {
    EntryKind kind = EntryKind::Other;
    if (S_ISREG(st.st_mode)) kind = EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) kind = EntryKind::Directory;
    return EntryInfo{kind, static_cast<std::uint64_t>(st.st_size)};
}

std::unexpected<int> last_error() noexcept { return std::unexpected(errno); }

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<EntryInfo, int> PosixFileSystem::entry_info(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
}

std::expected<FileHandle, int> PosixFileSystem::open_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return last_error();
    return FileHandle(fd);
}

std::expected<EntryInfo, int> PosixFileSystem::handle_info(const FileHandle& file) {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) return last_error();
    return info_of(st);
}

std::expected<std::size_t, int> PosixFileSystem::read(const FileHandle& file, std::span<std::uint8_t> into) {
    const ssize_t n = ::read(file.fd(), into.data(), into.size());
    if (n < 0) return last_error();
    return static_cast<std::size_t>(n);
}

std::expected<FileHandle, int> PosixFileSystem::create_exclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return last_error();
    return FileHandle(fd);
}

std::expected<std::size_t, int> PosixFileSystem::write(const FileHandle& file, std::span<const std::uint8_t> bytes) {
    const ssize_t n = ::write(file.fd(), bytes.data(), bytes.size());
    if (n < 0) return last_error();
    return static_cast<std::size_t>(n);
}

std::expected<void, int> PosixFileSystem::sync(const FileHandle& file) {
    if (::fsync(file.fd()) != 0) return last_error();
    return {};
}

std::expected<void, int> PosixFileSystem::sync_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return last_error();
    const FileHandle directory(fd);
    if (::fsync(directory.fd()) != 0) return last_error();
    return {};
}

std::expected<void, int> rename_by_link(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) return last_error();
    return {};
}

std::expected<void, int> PosixFileSystem::rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    if (error == EINVAL || error == ENOSYS) return rename_by_link(from, to);
    return std::unexpected(error);
}

std::expected<void, int> PosixFileSystem::rename_replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::expected<std::vector<std::string>, int> PosixFileSystem::list(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return last_error();
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(error);
    return names;
}

std::expected<void, int> PosixFileSystem::make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return last_error();
    return {};
}

std::expected<void, int> PosixFileSystem::remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

std::uint32_t PosixFileSystem::process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::string, int> PosixFileSystem::real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_error();
    std::string out(resolved);
    ::free(resolved);
    return out;
}

std::expected<FileHandle, int> PosixFileSystem::lock_directory(const std::string& path, DirectoryLock mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return last_error();
    FileHandle directory(fd);
    const int operation = mode == DirectoryLock::SharedWait ? LOCK_SH : LOCK_EX | LOCK_NB;
    while (::flock(directory.fd(), operation) != 0) {
        if (errno != EINTR) return last_error();
    }
    return directory;
}

FileSystem& posix_file_system() {
    static PosixFileSystem fs;
    return fs;
}

std::expected<void, int> write_all(FileSystem& fs, const FileHandle& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto written = fs.write(file, bytes);
        if (!written) {
            if (written.error() == EINTR) continue;
            return std::unexpected(written.error());
        }
        if (*written == 0) return std::unexpected(EIO);
        bytes = bytes.subspan(*written);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, int> read_bounded(FileSystem& fs, const FileHandle& file, std::size_t limit) {
    std::vector<std::uint8_t> out;
    try {
        out.reserve(limit + 1);
    } catch (const std::bad_alloc&) { return std::unexpected(ENOMEM); } catch (const std::length_error&) {
        return std::unexpected(ENOMEM);
    }
    std::uint8_t chunk[65536];
    while (out.size() <= limit) {
        const std::size_t want = std::min(sizeof chunk, limit + 1 - out.size());
        const auto got = fs.read(file, std::span(chunk, want));
        if (!got) {
            if (got.error() == EINTR) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) break;
        out.insert(out.end(), chunk, chunk + *got);  // within the reserved capacity
    }
    return out;
}

std::string to_string(const ReadRegularFileError& error) {
    switch (error.kind) {
        case ReadRegularFileError::Kind::Io: return text_single("Io", std::strerror(error.error));
        case ReadRegularFileError::Kind::NotRegular: return "NotRegular";
        case ReadRegularFileError::Kind::TooLarge: return "TooLarge";
    }
    return "ReadRegularFileError";
}

std::string to_string(const WriteFileError& error) {
    return "cannot write " + error.path + ": " + io_error_from_errno(error.error).text;
}

namespace {

std::atomic<std::uint64_t> next_partial_id{0};

std::pair<std::string, std::string> folder_and_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::expected<void, WriteFileError> write_file_durably(FileSystem& fs, const std::string& path,
                                                       std::span<const std::uint8_t> bytes) {
    const auto [folder, name] = folder_and_name(path);
    if (name.empty() || name == "." || name == "..") return std::unexpected(WriteFileError{path, EISDIR});
    std::string temporary;
    std::optional<FileHandle> file;
    for (int attempt = 0; attempt < 128 && !file; ++attempt) {
        temporary = (folder == "/" ? "" : folder) + "/." + name + ".partial-" + to_text(fs.process_id()) + "-" +
                    to_text(next_partial_id.fetch_add(1, std::memory_order_relaxed));
        auto created = fs.create_exclusive(temporary);
        if (created) {
            file = std::move(*created);
        } else if (created.error() != EEXIST) {
            return std::unexpected(WriteFileError{temporary, created.error()});
        }
    }
    if (!file) return std::unexpected(WriteFileError{temporary, EEXIST});
    const auto fail = [&](int error) {
        file.reset();
        (void)fs.remove_file(temporary);
        return std::unexpected(WriteFileError{temporary, error});
    };
    if (auto written = write_all(fs, *file, bytes); !written) return fail(written.error());
    if (auto synced = fs.sync(*file); !synced) return fail(synced.error());
    file.reset();
    if (auto renamed = fs.rename_replace(temporary, path); !renamed) {
        (void)fs.remove_file(temporary);
        return std::unexpected(WriteFileError{path, renamed.error()});
    }
    if (auto synced = fs.sync_directory(folder); !synced)
        return std::unexpected(WriteFileError{folder, synced.error()});
    return {};
}

std::expected<std::vector<std::uint8_t>, ReadRegularFileError> read_regular_file(FileSystem& fs,
                                                                                 const std::string& path,
                                                                                 std::size_t limit) {
    using K = ReadRegularFileError::Kind;
    const auto file = fs.open_read(path);
    if (!file) return std::unexpected(ReadRegularFileError{K::Io, file.error()});
    const auto info = fs.handle_info(*file);
    if (!info) return std::unexpected(ReadRegularFileError{K::Io, info.error()});
    if (info->kind != EntryKind::Regular) return std::unexpected(ReadRegularFileError{K::NotRegular});
    if (info->size > limit) return std::unexpected(ReadRegularFileError{K::TooLarge});
    auto bytes = read_bounded(fs, *file, limit);
    if (!bytes) return std::unexpected(ReadRegularFileError{K::Io, bytes.error()});
    if (bytes->size() > limit) return std::unexpected(ReadRegularFileError{K::TooLarge});
    return std::move(*bytes);
}

}  // namespace platform
