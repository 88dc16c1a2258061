// The parts of the file layer that are the same on every platform.

#include "platform/files.hpp"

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

// Drops from the front of the span what each write accepted: if 4 of 10 bytes go out, the next
// call gets the other 6. Empty input succeeds without a write.
std::expected<void, int> write_all(FileSystem& fs, const FileHandle& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto written = fs.write(file, bytes);
        if (!written) {
            if (written.error() == EINTR) continue;
            return std::unexpected(written.error());
        }
        // Without this, a write that keeps accepting nothing would loop here forever.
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
        // Never asks for more than the one byte past limit. With limit 100000 and full reads, the
        // first asks for 65536 and the second for 100001 - 65536 = 34465, after which the size
        // exceeds limit and the loop ends.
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
        // Only Io carries an errno; the other kinds leave error at 0, so their text is the bare
        // name.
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

// Shared by all threads of the process. Relaxed order is enough because only the uniqueness of
// each number matters, and it orders no other memory.
std::atomic<std::uint64_t> next_partial_id{0};

// The folder a path's last component lives in ("." for a bare name) and that
// component, by the platform's separators.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) return {".", path};
    // "/x" gives "/" and "x", since cutting at 0 would leave an empty folder; "a/b" gives "a" and
    // "b"; "a/" gives an empty name, which write_file_durably refuses.
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::expected<void, WriteFileError> write_file_durably(FileSystem& fs, const std::string& path,
                                                       std::span<const std::uint8_t> bytes) {
    const auto [folder, name] = folder_and_name(path);
    if (name.empty() || name == "." || name == "..") return std::unexpected(WriteFileError{path, EISDIR});
    std::string temporary;
    std::optional<FileHandle> file;
    // A name can already be taken, for instance by a leftover of an earlier process with the same
    // id. EEXIST then moves on to the next counter value, and any other error ends the search at
    // once.
    for (int attempt = 0; attempt < 128 && !file; ++attempt) {
        // For "/a/b.bin" with process id 42 and counter 7 this is "/a/.b.bin.partial-42-7". It
        // sits in the target's own folder so that the rename does not cross file systems. The root
        // folder is blanked to avoid a doubled slash.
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
    // Closes the handle before removing, since Windows can refuse to delete an open file. The
    // result of the removal is dropped so that the caller sees the error that came first.
    const auto fail = [&](int error) {
        file.reset();
        (void)fs.remove_file(temporary);
        return std::unexpected(WriteFileError{temporary, error});
    };
    if (auto written = write_all(fs, *file, bytes); !written) return fail(written.error());
    // Must come before the rename: otherwise a crash could leave path naming a file whose bytes
    // never reached the disk.
    if (auto synced = fs.sync(*file); !synced) return fail(synced.error());
    // Closed before the rename for the same reason as in fail, which is not used from here on.
    file.reset();
    if (auto renamed = fs.rename_replace(temporary, path); !renamed) {
        (void)fs.remove_file(temporary);
        return std::unexpected(WriteFileError{path, renamed.error()});
    }
    // By now path already has the new contents and nothing is rolled back; an error here means
    // that the rename may not survive a crash.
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
    // Asks the open handle, not the path, so the file examined is the one that is read even if the
    // path is replaced meanwhile.
    const auto info = fs.handle_info(*file);
    if (!info) return std::unexpected(ReadRegularFileError{K::Io, info.error()});
    if (info->kind != EntryKind::Regular) return std::unexpected(ReadRegularFileError{K::NotRegular});
    // Turns away a file already too large before read_bounded reserves its buffer.
    if (info->size > limit) return std::unexpected(ReadRegularFileError{K::TooLarge});
    auto bytes = read_bounded(fs, *file, limit);
    if (!bytes) return std::unexpected(ReadRegularFileError{K::Io, bytes.error()});
    // The file can grow after its size was taken; read_bounded then returns limit + 1 bytes, which
    // shows up here.
    if (bytes->size() > limit) return std::unexpected(ReadRegularFileError{K::TooLarge});
    return std::move(*bytes);
}

}  // namespace platform
