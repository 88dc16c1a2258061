// The file layer on Windows: UTF-16 paths, CreateFileW without following a
// final reparse point, MoveFileExW with write-through.

#include "platform/files.hpp"

#include <windows.h>

#include <cerrno>

#include "platform/win32/error_number.hpp"
#include "platform/win32/wide_text.hpp"

namespace platform {

namespace {

using win32::last_error;

HANDLE handle_of(const FileHandle& file) noexcept { return reinterpret_cast<HANDLE>(file.native()); }

FileHandle adopt(HANDLE handle) noexcept { return FileHandle(reinterpret_cast<FileHandle::Native>(handle)); }

// The wide form of a path a user's file may live at; EINVAL for device
// names and text that is not UTF-8.
std::expected<std::wstring, int> file_path(const std::string& path) {
    // Checked before widening, so a device name never reaches a Win32 call from the methods that
    // use this helper.
    if (win32::names_a_device(path)) return std::unexpected(EINVAL);
    return win32::to_wide(path);
}

bool is_reparse_point(DWORD attributes) noexcept { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

EntryKind kind_of(DWORD attributes) noexcept {
    // Tested first because a junction or directory link carries the directory bit as well. As
    // Other it matches what lstat gives for a link on POSIX, and a caller walking directories does
    // not descend into it.
    if (is_reparse_point(attributes)) return EntryKind::Other;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
    return EntryKind::Regular;
}

// Joins the two halves of a 64-bit size, widening the high one before the shift. High 2 and low 10
// give 8589934602.
std::uint64_t size_of(DWORD high, DWORD low) noexcept { return (std::uint64_t{high} << 32) | low; }

// The file in a folder whose lock is the folder's lock.
constexpr const wchar_t* k_directory_lock_name = L".lock";

// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t k_max_transfer = std::size_t{1} << 30;

}  // namespace

void FileHandle::close() noexcept {
    if (native_ != k_none) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = k_none;
}

std::expected<EntryInfo, int> SystemFileSystem::entry_info(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Describes the entry itself and does not follow a final link, which kind_of then reports as
    // Other.
    if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return last_error();
    return EntryInfo{kind_of(data.dwFileAttributes), size_of(data.nFileSizeHigh, data.nFileSizeLow)};
}

std::expected<FileHandle, int> SystemFileSystem::open_read(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    const HANDLE handle =
        ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    // Adopted before the checks, so both error returns below close the handle.
    FileHandle file = adopt(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return last_error();
    // FILE_FLAG_OPEN_REPARSE_POINT opened the link itself, not its target. Refusing it with ELOOP
    // gives callers the error that O_NOFOLLOW gives on POSIX. Folders pass, since
    // FILE_FLAG_BACKUP_SEMANTICS lets them open.
    if (is_reparse_point(info.dwFileAttributes)) return std::unexpected(ELOOP);
    return file;
}

std::expected<EntryInfo, int> SystemFileSystem::handle_info(const FileHandle& file) {
    // A pipe or console has no file information, so it is answered as Other with size 0 and not as
    // an error.
    if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return EntryInfo{EntryKind::Other, 0};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_of(file), &info)) return last_error();
    return EntryInfo{kind_of(info.dwFileAttributes), size_of(info.nFileSizeHigh, info.nFileSizeLow)};
}

std::expected<std::size_t, int> SystemFileSystem::read(const FileHandle& file, std::span<std::uint8_t> into) {
    DWORD got = 0;
    // The count has to fit a DWORD. A buffer of exactly 4 GiB would otherwise become 0 and look
    // like the end of the file; capped, it gets at most 1 GiB and the caller asks again.
    const auto want = static_cast<DWORD>(std::min(into.size(), k_max_transfer));
    if (!::ReadFile(handle_of(file), into.data(), want, &got, nullptr)) {
        // An end reported as an error becomes 0 bytes, the same answer as an ordinary read at the
        // end.
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        return last_error();
    }
    return got;
}

std::expected<FileHandle, int> SystemFileSystem::create_exclusive(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    // CREATE_NEW fails if the name exists, so nothing is overwritten. Sharing only reads means
    // that others can neither write nor delete the file while the handle is open, and a rename
    // fails too: close the handle before renaming.
    const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    return adopt(handle);
}

std::expected<std::size_t, int> SystemFileSystem::write(const FileHandle& file, std::span<const std::uint8_t> bytes) {
    DWORD written = 0;
    // Capped like a read, so a span over 1 GiB is written only in part and the caller continues
    // from the returned count.
    const auto want = static_cast<DWORD>(std::min(bytes.size(), k_max_transfer));
    if (!::WriteFile(handle_of(file), bytes.data(), want, &written, nullptr)) return last_error();
    return written;
}

std::expected<void, int> SystemFileSystem::sync(const FileHandle& file) {
    // FlushFileBuffers needs a handle with write access, such as one from create_exclusive; one
    // from open_read is refused, although fsync accepts such a descriptor on POSIX.
    if (!::FlushFileBuffers(handle_of(file))) return last_error();
    return {};
}

// Windows offers no flush of a folder's entries: a rename with
// MOVEFILE_WRITE_THROUGH returns once it is on disk. The folder is still
// checked, so a missing one is reported as on POSIX.
std::expected<void, int> SystemFileSystem::sync_directory(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    // The error that O_DIRECTORY gives on POSIX for a path that is not a directory.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(ENOTDIR);
    return {};
}

std::expected<void, int> rename_by_link(const std::string& from, const std::string& to) {
    const auto wide_from = file_path(from);
    if (!wide_from) return std::unexpected(wide_from.error());
    const auto wide_to = file_path(to);
    if (!wide_to) return std::unexpected(wide_to.error());
    // CreateHardLinkW fails if the target exists, so nothing is replaced. The old name goes only
    // after the new one is there; if the delete fails, both names remain and the error is
    // returned. Hard links work only within one volume.
    if (!::CreateHardLinkW(wide_to->c_str(), wide_from->c_str(), nullptr)) return last_error();
    if (!::DeleteFileW(wide_from->c_str())) return last_error();
    return {};
}

std::expected<void, int> SystemFileSystem::rename_no_replace(const std::string& from, const std::string& to) {
    const auto wide_from = file_path(from);
    if (!wide_from) return std::unexpected(wide_from.error());
    const auto wide_to = file_path(to);
    if (!wide_to) return std::unexpected(wide_to.error());
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail.
    // MOVEFILE_COPY_ALLOWED is not given either, so moving a file to another volume fails and is
    // not turned into a copy. The write-through flag is what sync_directory relies on.
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
}

std::expected<void, int> SystemFileSystem::rename_replace(const std::string& from, const std::string& to) {
    const auto wide_from = file_path(from);
    if (!wide_from) return std::unexpected(wide_from.error());
    const auto wide_to = file_path(to);
    if (!wide_to) return std::unexpected(wide_to.error());
    // Same as rename_no_replace except that an existing target file is replaced. Keep
    // MOVEFILE_WRITE_THROUGH here: sync_directory flushes nothing itself.
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

std::expected<std::vector<std::string>, int> SystemFileSystem::list(const std::string& directory) {
    const auto wide = file_path(directory);
    if (!wide) return std::unexpected(wide.error());
    // The search takes a pattern, not a folder: for C:\data it is C:\data\*, which matches each
    // entry.
    const std::wstring pattern = *wide + L"\\*";
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder that is there but empty has no entries at all only at a
        // drive's root; anything else missing is an error.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
        return last_error();
    }
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
    // The body runs before the first FindNextFileW because opening the search has already filled
    // entry with the first result.
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") names.push_back(win32::from_wide(name));
    } while (::FindNextFileW(find, &entry));
    // FindNextFileW returns false both at the end and on failure; only the error code tells them
    // apart. It is read before FindClose, which may overwrite it. Anything but ERROR_NO_MORE_FILES
    // drops the names collected so far, so a partial list is not returned as complete.
    error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return std::unexpected(win32::errno_from_win32(error));
    return names;
}

std::expected<void, int> SystemFileSystem::make_directory(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (!::CreateDirectoryW(wide->c_str(), nullptr)) return last_error();
    return {};
}

std::expected<void, int> SystemFileSystem::remove_file(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    // DeleteFileW refuses folders, so this removes files only.
    if (!::DeleteFileW(wide->c_str())) return last_error();
    return {};
}

std::uint32_t SystemFileSystem::process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::expected<std::string, int> SystemFileSystem::real_path(const std::string& path) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    // Access 0 is enough to ask for the name. FILE_FLAG_OPEN_REPARSE_POINT is left out, unlike in
    // open_read, so links are followed and the name is that of the target.
    const HANDLE handle = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    const FileHandle file = adopt(handle);
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, out.data(), static_cast<DWORD>(out.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return last_error();
        // On success the length excludes the terminating null, so it is smaller than the buffer.
        // If the buffer is too small, the length is the size needed, null included. A
        // 300-character path first gives 301 against a buffer of 260; after the resize to 301 the
        // call returns 300, and the string is cut to that.
        if (length < out.size()) {
            out.resize(length);
            break;
        }
        out.resize(length);
    }
    // The verbatim prefix the call adds: \\?\C:\... and \\?\UNC\server\...
    if (out.starts_with(LR"(\\?\UNC\)")) {
        // Tested before the shorter prefix, which matches these names as well and would leave
        // UNC\server\share. Dropping 8 characters and putting two backslashes in front turns
        // \\?\UNC\server\share into \\server\share.
        out = LR"(\\)" + out.substr(8);
    } else if (out.starts_with(LR"(\\?\)")) {
        out = out.substr(4);
    }
    return win32::from_wide(out);
}

std::expected<FileHandle, int> SystemFileSystem::lock_directory(const std::string& path, DirectoryLock mode) {
    const auto wide = file_path(path);
    if (!wide) return std::unexpected(wide.error());
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    // The folder has to be a real one, not a link: ELOOP and ENOTDIR correspond to O_NOFOLLOW and
    // O_DIRECTORY in the POSIX version.
    if (is_reparse_point(attributes)) return std::unexpected(ELOOP);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(ENOTDIR);
    // A folder takes no byte-range lock, so the lock is on a hidden file in
    // it, made once and never removed (no FILE_SHARE_DELETE while held).
    const std::wstring lock_file = *wide + L"\\" + k_directory_lock_name;
    // OPEN_ALWAYS creates the file on first use and opens it afterwards. Sharing reads and writes
    // lets other processes open it too, so that they compete for the lock and do not fail at the
    // open.
    const HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    FileHandle lock = adopt(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return last_error();
    // Because of FILE_FLAG_OPEN_REPARSE_POINT, a link under the lock's name is opened as itself
    // and rejected here, so a file elsewhere is never locked in its place.
    if (kind_of(info.dwFileAttributes) != EntryKind::Regular) return std::unexpected(ELOOP);
    // With no flags LockFileEx takes a shared lock and waits for it. The other mode asks for an
    // exclusive lock and returns at once if it cannot have it.
    const DWORD flags = mode == DirectoryLock::SharedWait ? 0 : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    // The zeroed offset and the two MAXDWORD halves of the length give each holder the same range,
    // from byte 0 up, so their locks conflict. The range may lie past the end, so an empty file
    // works.
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD error = ::GetLastError();
        // A lock held elsewhere is reported as EWOULDBLOCK, as flock with LOCK_NB does, so callers
        // can tell a busy folder from a real failure.
        if (error == ERROR_LOCK_VIOLATION) return std::unexpected(EWOULDBLOCK);
        return std::unexpected(win32::errno_from_win32(error));
    }
    // The handle is the lock: closing it releases the lock, so the caller keeps it for as long as
    // the folder must stay locked.
    return lock;
}

// Has to match k_directory_lock_name. list does not leave the lock file out, so this is how a
// caller recognises it among the names; the comparison is exact, case included.
bool is_directory_lock_entry(std::string_view name) noexcept { return name == ".lock"; }

FileSystem& system_file_system() {
    // Built on the first call and shared by all callers; the language makes that first
    // initialisation safe across threads.
    static SystemFileSystem fs;
    return fs;
}

}  // namespace platform
