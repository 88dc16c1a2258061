#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "plugin/editor/prefs.hpp"
#include "plugin/editor/prefs_io.hpp"

namespace quorl::editor {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> read_small_regular_file(const fs::path& path) {
    // Non-blocking, so a FIFO at the path cannot hold the GUI thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || std::uint64_t(info.st_size) > prefs::k_max_file_bytes) return std::nullopt;
    // Read one byte more than allowed, in case the file grew since fstat.
    std::string bytes(prefs::k_max_file_bytes + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += std::size_t(n);
    }
    if (total > prefs::k_max_file_bytes) return std::nullopt;
    bytes.resize(total);
    return bytes;
}

// Writes and syncs the whole text; errno on failure.
int write_synced(const fs::path& file, std::string_view text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return errno;
    int error = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Makes the rename itself durable. Best effort: some file systems cannot sync
// a folder, and the new file is in place either way.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int replace_file(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

void remove_file(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace quorl::editor
