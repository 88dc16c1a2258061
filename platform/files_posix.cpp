// The file layer on POSIX: descriptors, lstat, renameat2.

#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

namespace {

// Other is the starting value and stays for links, FIFOs, sockets and devices. A link can only
// show up here through lstat, as fstat sees what was opened.
EntryInfo info_of(const struct stat& st) noexcept {
    EntryKind kind = EntryKind::Other;
    if (S_ISREG(st.st_mode)) kind = EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) kind = EntryKind::Directory;
    return EntryInfo{kind, static_cast<std::uint64_t>(st.st_size)};
}

// Must run before anything else that can set errno. In a return statement it is evaluated before
// local handles are closed, so their close cannot replace the error.
std::unexpected<int> last_error() noexcept { return std::unexpected(errno); }

int fd_of(const FileHandle& file) noexcept { return static_cast<int>(file.native()); }

}  // namespace

void FileHandle::close() noexcept {
    if (native_ != k_none) ::close(static_cast<int>(native_));
    native_ = k_none;
}

std::expected<EntryInfo, int> SystemFileSystem::entry_info(const std::string& path) {
    struct stat st;
    // lstat does not follow a final link, so a link is reported as Other, whatever it points to.
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
}

std::expected<FileHandle, int> SystemFileSystem::open_read(const std::string& path) {
    // O_NOFOLLOW makes a final link fail with ELOOP; links in earlier parts of the path are still
    // followed. O_NONBLOCK keeps a FIFO without a writer from hanging the open. Directories and
    // FIFOs do open, so a caller that wants a regular file checks handle_info.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return last_error();
    return FileHandle(static_cast<FileHandle::Native>(fd));
}

std::expected<EntryInfo, int> SystemFileSystem::handle_info(const FileHandle& file) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) return last_error();
    return info_of(st);
}

std::expected<std::size_t, int> SystemFileSystem::read(const FileHandle& file, std::span<std::uint8_t> into) {
    // One read, which may return fewer bytes than asked for. 0 means the end, or an empty buffer,
    // and an interrupted read comes back as EINTR.
    const ssize_t n = ::read(fd_of(file), into.data(), into.size());
    if (n < 0) return last_error();
    return static_cast<std::size_t>(n);
}

std::expected<FileHandle, int> SystemFileSystem::create_exclusive(const std::string& path) {
    // O_CREAT with O_EXCL makes the existence check and the creation one step: an existing name,
    // even a dangling link, fails with EEXIST. The umask can take bits away from 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return last_error();
    return FileHandle(static_cast<FileHandle::Native>(fd));
}

std::expected<std::size_t, int> SystemFileSystem::write(const FileHandle& file, std::span<const std::uint8_t> bytes) {
    // May write only part of the bytes; the caller goes on from the returned count.
    const ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
    if (n < 0) return last_error();
    return static_cast<std::size_t>(n);
}

std::expected<void, int> SystemFileSystem::sync(const FileHandle& file) {
    if (::fsync(fd_of(file)) != 0) return last_error();
    return {};
}

std::expected<void, int> SystemFileSystem::sync_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return last_error();
    const FileHandle directory(static_cast<FileHandle::Native>(fd));
    // Syncing a file does not necessarily put its name on disk; syncing the directory that holds
    // it covers entries created or renamed there.
    if (::fsync(fd_of(directory)) != 0) return last_error();
    return {};
}

std::expected<void, int> rename_by_link(const std::string& from, const std::string& to) {
    // link fails with EEXIST if the target exists, which gives the no-replace guarantee. Linking
    // before unlinking means the file always has a name; if unlink fails, both names remain and
    // the error is returned.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) return last_error();
    return {};
}

std::expected<void, int> SystemFileSystem::rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int error = errno;
    // ENOSYS means the kernel lacks renameat2, EINVAL that the file system does not support the
    // flag. Other errors, such as EEXIST for a taken target, are final and must not reach the
    // fallback.
    if (error == EINVAL || error == ENOSYS) return rename_by_link(from, to);
    return std::unexpected(error);
}

std::expected<void, int> SystemFileSystem::rename_replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::expected<std::vector<std::string>, int> SystemFileSystem::list(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return last_error();
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each pass because the work in between may set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(error);
    return names;
}

std::expected<void, int> SystemFileSystem::make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return last_error();
    return {};
}

std::expected<void, int> SystemFileSystem::remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

std::uint32_t SystemFileSystem::process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::string, int> SystemFileSystem::real_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which is copied and then freed here. The
    // path has to exist, or the call fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_error();
    std::string out(resolved);
    ::free(resolved);
    return out;
}

std::expected<FileHandle, int> SystemFileSystem::lock_directory(const std::string& path, DirectoryLock mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return last_error();
    FileHandle directory(static_cast<FileHandle::Native>(fd));
    // SharedWait blocks until the shared lock is granted; otherwise an exclusive lock is tried
    // once and fails with EWOULDBLOCK if someone else holds the lock.
    const int operation = mode == DirectoryLock::SharedWait ? LOCK_SH : LOCK_EX | LOCK_NB;
    while (::flock(fd_of(directory), operation) != 0) {
        if (errno != EINTR) return last_error();
    }
    // The lock belongs to this open descriptor: it lasts as long as the returned handle and is
    // released when that is closed.
    return directory;
}

// The lock is on the directory itself here, so no entry in a listing stands for it.
bool is_directory_lock_entry(std::string_view) noexcept { return false; }

FileSystem& system_file_system() {
    static SystemFileSystem fs;
    return fs;
}

}  // namespace platform
