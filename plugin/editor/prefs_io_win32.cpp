/*
 * Windows side of the settings file steps: each path is turned into UTF-8 text and handed to the
 * platform's file layer, whose results become the plain values save() and load() work with, 0
 * standing for success.
 */
#include <span>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/editor/prefs.hpp"
#include "plugin/editor/prefs_io.hpp"

namespace quorl::editor {
namespace fs = std::filesystem;

std::optional<std::string> read_small_regular_file(const fs::path& path) {
    auto bytes = platform::read_regular_file(platform::system_file_system(), platform::utf8_from_path(path),
                                             prefs::k_max_file_bytes);
    if (!bytes) return std::nullopt;
    // Empty contents give an empty string, not none; parse() finds no header in it, so load() ends
    // with no values either way.
    return std::string(bytes->begin(), bytes->end());
}

int write_synced(const fs::path& file, std::string_view text) {
    platform::FileSystem& files = platform::system_file_system();
    const std::string name = platform::utf8_from_path(file);
    // The file is created exclusively: a temporary left by an earlier
    // failure goes first.
    (void)files.remove_file(name);
    auto handle = files.create_exclusive(name);
    if (!handle) return handle.error();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The sync comes after the last byte, and 0 is returned only when both succeed; on any other
    // value save() removes the temporary file.
    if (auto written = platform::write_all(files, *handle, bytes); !written) return written.error();
    if (auto synced = files.sync(*handle); !synced) return synced.error();
    return 0;
}

int replace_file(const fs::path& from, const fs::path& to) {
    auto renamed =
        platform::system_file_system().rename_replace(platform::utf8_from_path(from), platform::utf8_from_path(to));
    return renamed ? 0 : renamed.error();
}

// The result is dropped because save() calls this after a failure and reports that earlier error.
void remove_file(const fs::path& path) {
    (void)platform::system_file_system().remove_file(platform::utf8_from_path(path));
}

// A settings path that is a bare file name has an empty parent, so "." stands for the current
// folder.
void sync_folder(const fs::path& folder) {
    (void)platform::system_file_system().sync_directory(folder.empty() ? std::string(".")
                                                                       : platform::utf8_from_path(folder));
}

}  // namespace quorl::editor
