#pragma once

// Where presets live and how a folder of them is listed. Paths hold UTF-8
// text (platform/utf8_path.hpp); files are reached through the platform's
// file layer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_data.hpp"
#include "plugin/state/preset_file.hpp"

namespace quorl_state {

// The environment a user root is derived from (values as the variables hold them).
using PresetEnvironment = platform::UserDataEnvironment;

// <APPDATA>/talvo/<safe vendor>/<safe product>/presets; where APPDATA is not
// set, $XDG_DATA_HOME (or ~/.local/share) stands in for it. None when none of
// them is set (or set empty). Not checked for existence.
std::optional<std::filesystem::path> user_preset_root(const PresetEnvironment& environment, std::string_view vendor,
                                                      std::string_view product);

// Beside the plug-in: <dir>/<stem>.presets for a file, Contents/Resources/Presets
// inside a bundle folder; only when it exists as a folder.
std::optional<std::filesystem::path> factory_preset_root(const std::filesystem::path& plugin_path);

struct PresetReference {
    PresetMetadata metadata;
    std::filesystem::path file;
    std::string category;  // the metadata's, else the holding folder's name (not the walked root's)
    std::string uri;
    std::optional<std::string> author;
    std::optional<std::string> comment;
};

inline constexpr int k_preset_walk_depth = 6;

// The presets of this plug-in at a location: a folder is walked in ascending
// byte order of names, pre-order, down to six levels below it, without
// following links to folders; a file is taken alone. Only files named
// *.talvopreset (exact case) that pass the preset check with a frame of this
// plug-in are listed; anything else is skipped silently. A folder or preset
// file whose name is not UTF-8 (possible on POSIX) is left out, its path
// added to `left_out` when given: hosts name presets by UTF-8 text, so they
// could not load it.
std::vector<PresetReference> list_presets(const std::filesystem::path& location, std::uint64_t plugin_hash,
                                          std::string_view vendor, std::string_view product,
                                          std::vector<std::string>* left_out = nullptr);

// Whether the path names a folder, links followed.
bool is_existing_folder(const std::filesystem::path& path);

// The file's bytes when it is a regular file of at most the preset limit.
std::optional<std::vector<std::uint8_t>> read_preset_bytes(const std::filesystem::path& file);

}  // namespace quorl_state
