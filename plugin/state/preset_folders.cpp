/*
 * Works out the user and factory preset folders, reads preset files within a size limit, and lists
 * the presets that belong to one plug-in. list_presets either walks a folder through Walk or takes
 * a single file, and both ways end in take_file, which decides whether the file is listed. Results
 * collect in one vector in the order of the walk. A file or folder that cannot be read is passed
 * over, so one bad entry does not stop the listing.
 */
#include "plugin/state/preset_folders.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "platform/files/read_only_file.hpp"
#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"

namespace quorl_state {
namespace fs = std::filesystem;
namespace {

// What the path names, links followed.
std::optional<platform::FileType> followed_type(const std::string& path) {
    const auto metadata = platform::path_metadata(path);
    // An empty result compares unequal to every file type, so callers can compare directly without
    // testing it first.
    if (!metadata) return std::nullopt;
    return metadata->type;
}

bool has_preset_extension(std::string_view name) {
    // The extra one is for the dot, and the strict comparison requires a name before it:
    // ".talvopreset" has 12 characters and is refused, while "a.talvopreset" has 13 and passes.
    return name.size() > k_preset_extension.size() + 1 && name.ends_with(k_preset_extension) &&
           name[name.size() - k_preset_extension.size() - 1] == '.';
}

// `category_folder`: the name of the folder holding the file, empty for a
// file directly in the walked root.
void take_file(const std::string& file, const std::string& category_folder, std::uint64_t plugin_hash,
               std::string_view vendor, std::string_view product, std::vector<PresetReference>& out) {
    auto bytes = read_preset_bytes(platform::path_from_utf8(file));
    if (!bytes || !check_preset(*bytes, plugin_hash)) return;
    auto preset = parse_preset(*bytes);
    if (!preset) return;
    // check_preset also accepts states that belong to another plug-in or are no frame at all, so
    // the owner has to be asked for here.
    auto owner = check_state_frame(preset->state, plugin_hash);
    if (!owner || *owner != FrameOwner::ThisPlugin) return;
    PresetReference ref;
    ref.category = preset->metadata.category;
    if (ref.category.empty()) ref.category = category_folder;
    ref.uri = preset_uri(vendor, product, preset->metadata.uuid);
    if (!preset->metadata.author.empty()) ref.author = preset->metadata.author;
    if (!preset->metadata.comment.empty()) ref.comment = preset->metadata.comment;
    // Comes after the URI, author, comment and category have been copied out, since the move
    // empties the metadata they are read from.
    ref.metadata = std::move(preset->metadata);
    ref.file = platform::path_from_utf8(file);
    out.push_back(std::move(ref));
}

// Holds what stays the same during the recursion. The views and references are borrowed from the
// caller of list_presets, so a Walk must not outlive that call.
struct Walk {
    std::uint64_t plugin_hash;
    std::string_view vendor;
    std::string_view product;
    std::vector<PresetReference>& out;
    std::vector<std::string>* left_out;

    void folder(const std::string& path, const std::string& name, int depth) {
        auto names = platform::system_file_system().list(path);
        if (!names) return;
        // Fixes the order whatever the file system returns. Folders and files are sorted together,
        // so a folder's contents appear at the place of its name.
        std::sort(names->begin(), names->end());
        for (const std::string& entry_name : *names) {
            const std::string entry = path + "/" + entry_name;
            const auto info = platform::system_file_system().entry_info(entry);
            if (!info) continue;
            const bool folder_entry = info->kind == platform::EntryKind::Directory;
            // Tested before the UTF-8 check, so `left_out` names only folders and files that look
            // like presets, not unrelated files.
            if (!folder_entry && !has_preset_extension(entry_name)) continue;
            // A host names a preset by UTF-8 text: one it could not name is
            // left out rather than offered and then refused.
            if (!platform::is_valid_utf8(entry_name)) {
                if (left_out != nullptr) left_out->push_back(entry);
                continue;
            }
            if (folder_entry) {
                // The root has depth 0, so a folder at depth 6 is still listed but its subfolders
                // are not entered.
                if (depth < k_preset_walk_depth) folder(entry, entry_name, depth + 1);
            } else if (info->kind == platform::EntryKind::Regular) {
                take_file(entry, name, plugin_hash, vendor, product, out);
            } else if (followed_type(entry) == platform::FileType::Regular) {
                // Links to files are read; links to folders are not followed.
                take_file(entry, name, plugin_hash, vendor, product, out);
            }
        }
    }
};

}  // namespace

bool is_existing_folder(const fs::path& path) {
    return followed_type(platform::utf8_from_path(path)) == platform::FileType::Directory;
}

std::optional<fs::path> user_preset_root(const PresetEnvironment& environment, std::string_view vendor,
                                         std::string_view product) {
    const auto base = platform::user_data_base(environment);
    if (!base) return std::nullopt;
    // Making the names safe first keeps each to one folder level: a vendor "A/B" gives the folder
    // "A-B", not B inside A.
    return platform::path_from_utf8(*base) / u8"talvo" / platform::path_from_utf8(safe_name(vendor)) /
           platform::path_from_utf8(safe_name(product)) / u8"presets";
}

std::optional<fs::path> factory_preset_root(const fs::path& plugin_path) {
    fs::path root;
    if (is_existing_folder(plugin_path)) {
        root = plugin_path / u8"Contents" / u8"Resources" / u8"Presets";
    } else {
        // stem() drops the last extension, so /p/Synth.clap looks for /p/Synth.presets.
        root = plugin_path.parent_path() / (plugin_path.stem() += u8".presets");
    }
    if (!is_existing_folder(root)) return std::nullopt;
    return root;
}

std::optional<std::vector<std::uint8_t>> read_preset_bytes(const fs::path& file) {
    auto opened = platform::ReadOnlyFile::open(platform::utf8_from_path(file));
    if (!opened) return std::nullopt;
    // Asked of the opened file rather than of the path, so the type and length describe the file
    // that is then read. The length test comes before the read, so an oversized file is not loaded
    // into memory.
    const auto metadata = opened->metadata();
    if (!metadata || metadata->type != platform::FileType::Regular || metadata->length > k_max_preset_bytes)
        return std::nullopt;
    // The extra byte lets a file that was exactly at the limit show that it has grown.
    auto bytes = opened->read_up_to(k_max_preset_bytes + 1);
    // A file that grew or shrank meanwhile is refused rather than cut.
    if (!bytes || bytes->size() != metadata->length) return std::nullopt;
    return std::move(*bytes);
}

std::vector<PresetReference> list_presets(const fs::path& location, std::uint64_t plugin_hash, std::string_view vendor,
                                          std::string_view product, std::vector<std::string>* left_out) {
    std::vector<PresetReference> out;
    const std::string text = platform::utf8_from_path(location);
    if (is_existing_folder(location)) {
        // The empty name means that files directly in the root get no category from their folder;
        // the walk passes real names only for subfolders.
        Walk{plugin_hash, vendor, product, out, left_out}.folder(text, "", 0);
    } else if (has_preset_extension(platform::utf8_from_path(location.filename()))) {
        // A missing file also arrives here when its name fits; take_file then fails to read it and
        // the list stays empty.
        take_file(text, platform::utf8_from_path(location.parent_path().filename()), plugin_hash, vendor, product, out);
    }
    return out;
}

}  // namespace quorl_state
