#pragma once

// The file steps under the view settings file, one source per platform
// (prefs_io_posix.cpp, prefs_io_win32.cpp). Error numbers are errno values.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::editor {

// The file's bytes when it is a regular file of at most
// prefs::k_max_file_bytes, opened without blocking (a FIFO never hangs the
// GUI thread); none for anything else.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path);

// Creates or truncates `file`, writes the whole text and flushes it to disk;
// 0 or the error number.
int write_synced(const std::filesystem::path& file, std::string_view text);

// Renames `from` over `to`, replacing it; 0 or the error number.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file if it is there (never a folder).
void remove_file(const std::filesystem::path& path);

// Makes a rename in `folder` durable. Best effort: some file systems cannot
// sync a folder, and the new file is in place either way.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quorl::editor
