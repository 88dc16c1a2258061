// The parts of the file layer that are the same on every platform.

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/text_form.hpp"

namespace platform {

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

namespace {

// The folder a path's last component lives in ("." for a bare name), by the
// platform's separators.
std::string folder_of(const std::string& path) {
    const std::u8string folder =
        std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path().u8string();
    if (folder.empty()) return ".";
    return std::string(folder.begin(), folder.end());
}

std::expected<void, int> write_and_flush(FileSystem& fs, const std::string& path, std::span<const std::uint8_t> bytes) {
    const auto file = fs.create_exclusive(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = write_all(fs, *file, bytes); !written) return written;
    return fs.sync(*file);
}

}  // namespace

std::expected<void, int> replace_file(FileSystem& fs, const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::string temporary = path + "." + to_text(fs.process_id()) + ".tmp";
    auto written = write_and_flush(fs, temporary, bytes);
    if (!written && written.error() == EEXIST) {
        // Left by an earlier process of the same id that ended mid-write.
        (void)fs.remove_file(temporary);
        written = write_and_flush(fs, temporary, bytes);
    }
    if (!written) {
        if (written.error() != EEXIST) (void)fs.remove_file(temporary);
        return written;
    }
    if (auto renamed = fs.rename_replace(temporary, path); !renamed) {
        (void)fs.remove_file(temporary);
        return renamed;
    }
    return fs.sync_directory(folder_of(path));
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
