#pragma once

// The file layer under the managed IR store and the tools. Entries are looked
// at without following links; files are opened without following a final
// link and without blocking (a FIFO never hangs an open), and new files are
// created exclusively. Errors are errno values. Control threads only.
//
// One source per platform: files_posix.cpp (links, FIFOs, sockets and devices
// are Other and never followed) and files_win32.cpp (UTF-8 paths as UTF-16;
// reparse points (links, junctions) are Other and never followed; device
// names such as CON, NUL, COM1 and paths in the \\.\ and \\?\ namespaces
// are refused with EINVAL by every call; Win32 errors become the errno values
// of the same meaning).
//
// The store reaches the layer through the FileSystem interface, so a test can
// put a double in between (platform/test_support/faulty_file_system.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Regular file, directory, or anything else (link, FIFO, socket, device).
enum class EntryKind : std::uint8_t { Regular, Directory, Other };

// How a directory lock is taken: shared, waiting for an exclusive holder to
// let go; or exclusive, failing at once (EWOULDBLOCK) while anyone holds it.
enum class DirectoryLock : std::uint8_t { SharedWait, ExclusiveTry };

struct EntryInfo {
    EntryKind kind;
    std::uint64_t size;
};

// An open file (a descriptor on POSIX, a HANDLE on Windows), closed when the
// handle goes.
class FileHandle {
public:
    using Native = std::intptr_t;
    static constexpr Native k_none = -1;  // also INVALID_HANDLE_VALUE

    FileHandle() = default;
    explicit FileHandle(Native native) noexcept : native_(native) {}
    FileHandle(FileHandle&& other) noexcept : native_(other.native_) { other.native_ = k_none; }
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            close();
            native_ = other.native_;
            other.native_ = k_none;
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    Native native() const noexcept { return native_; }

private:
    void close() noexcept;
    Native native_ = k_none;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // lstat: the entry itself, never what a link points to.
    virtual std::expected<EntryInfo, int> entry_info(const std::string& path) = 0;
    // O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK.
    virtual std::expected<FileHandle, int> open_read(const std::string& path) = 0;
    // fstat of an open handle.
    virtual std::expected<EntryInfo, int> handle_info(const FileHandle& file) = 0;
    // One read(2); 0 at the end of the file.
    virtual std::expected<std::size_t, int> read(const FileHandle& file, std::span<std::uint8_t> into) = 0;
    // O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode 0644.
    virtual std::expected<FileHandle, int> create_exclusive(const std::string& path) = 0;
    // One write(2).
    virtual std::expected<std::size_t, int> write(const FileHandle& file, std::span<const std::uint8_t> bytes) = 0;
    virtual std::expected<void, int> sync(const FileHandle& file) = 0;
    virtual std::expected<void, int> sync_directory(const std::string& path) = 0;
    // Refuses to replace: EEXIST when the target exists.
    virtual std::expected<void, int> rename_no_replace(const std::string& from, const std::string& to) = 0;
    // Replaces the target when it is there, the rename written through to
    // disk where the platform offers that (rename(2); MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
    virtual std::expected<void, int> rename_replace(const std::string& from, const std::string& to) = 0;
    // Names of a directory's entries as bytes, without "." and "..".
    virtual std::expected<std::vector<std::string>, int> list(const std::string& directory) = 0;
    virtual std::expected<void, int> make_directory(const std::string& path) = 0;
    virtual std::expected<void, int> remove_file(const std::string& path) = 0;
    virtual std::uint32_t process_id() = 0;
    virtual std::expected<std::string, int> real_path(const std::string& path) = 0;
    // An advisory lock on a directory, held until the handle closes; the
    // system drops it when the holder dies, however it dies. flock on the
    // folder; on Windows LockFileEx on the hidden file ".lock" in the folder
    // (made on first use and left there), since a folder takes no lock.
    virtual std::expected<FileHandle, int> lock_directory(const std::string& path, DirectoryLock mode) = 0;
};

// The real file system.
class SystemFileSystem final : public FileSystem {
public:
    std::expected<EntryInfo, int> entry_info(const std::string& path) override;
    std::expected<FileHandle, int> open_read(const std::string& path) override;
    std::expected<EntryInfo, int> handle_info(const FileHandle& file) override;
    std::expected<std::size_t, int> read(const FileHandle& file, std::span<std::uint8_t> into) override;
    std::expected<FileHandle, int> create_exclusive(const std::string& path) override;
    std::expected<std::size_t, int> write(const FileHandle& file, std::span<const std::uint8_t> bytes) override;
    std::expected<void, int> sync(const FileHandle& file) override;
    std::expected<void, int> sync_directory(const std::string& path) override;
    std::expected<void, int> rename_no_replace(const std::string& from, const std::string& to) override;
    std::expected<void, int> rename_replace(const std::string& from, const std::string& to) override;
    std::expected<std::vector<std::string>, int> list(const std::string& directory) override;
    std::expected<void, int> make_directory(const std::string& path) override;
    std::expected<void, int> remove_file(const std::string& path) override;
    std::uint32_t process_id() override;
    std::expected<std::string, int> real_path(const std::string& path) override;
    std::expected<FileHandle, int> lock_directory(const std::string& path, DirectoryLock mode) override;
};

// The process's real file system.
FileSystem& system_file_system();

// Whether an entry of a listed folder is the file lock_directory keeps there
// (".lock" on Windows; POSIX locks the folder itself and keeps none), so a
// reader of the folder can pass over it.
bool is_directory_lock_entry(std::string_view name) noexcept;

// The no-replace rename of kernels or file systems without RENAME_NOREPLACE:
// link, then unlink the source. EEXIST when the target exists. (On Windows
// the rename itself never replaces; this is the same rename.)
std::expected<void, int> rename_by_link(const std::string& from, const std::string& to);

// Writes every byte, repeating interrupted writes; a write that accepts no
// bytes fails with EIO.
std::expected<void, int> write_all(FileSystem& fs, const FileHandle& file, std::span<const std::uint8_t> bytes);

// Reads to the end of the file but at most limit + 1 bytes, so a caller sees
// a file that grew; the buffer is reserved for limit + 1 bytes up front, so
// reading never reallocates. ENOMEM when the reservation fails.
std::expected<std::vector<std::uint8_t>, int> read_bounded(FileSystem& fs, const FileHandle& file, std::size_t limit);

// One regular file of at most limit bytes, for bringing a user's file in.
struct ReadRegularFileError {
    enum class Kind : std::uint8_t { Io, NotRegular, TooLarge };
    Kind kind;
    int error = 0;  // Io: errno
    bool operator==(const ReadRegularFileError&) const = default;
};
std::string to_string(const ReadRegularFileError& error);

// A failed durable write: the step's file and the system's error number.
struct WriteFileError {
    std::string path;
    int error = 0;
    bool operator==(const WriteFileError&) const = default;
};
// "cannot write /a/b.bin: No space left on device (os error 28)".
std::string to_string(const WriteFileError& error);

// Replaces path with bytes so that a crash leaves either the old file or the
// new one whole: a temporary file beside it (".{name}.partial-{pid}-{n}",
// created exclusively), every byte written and flushed to disk, a rename over
// path, then the folder flushed. The temporary is removed on failure.
std::expected<void, WriteFileError> write_file_durably(FileSystem& fs, const std::string& path,
                                                       std::span<const std::uint8_t> bytes);

std::expected<std::vector<std::uint8_t>, ReadRegularFileError> read_regular_file(FileSystem& fs,
                                                                                 const std::string& path,
                                                                                 std::size_t limit);

}  // namespace platform
