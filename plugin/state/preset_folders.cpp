#include "plugin/state/preset_folders.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quorl_state {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void take_file(const fs::path& file, const std::optional<fs::path>& walked_root, std::uint64_t plugin_hash,
               std::string_view vendor, std::string_view product, std::vector<PresetReference>& out) {
    if (file.extension() != std::string(".") + std::string(k_preset_extension)) return;
    auto bytes = read_preset_bytes(file);
    if (!bytes || !check_preset(*bytes, plugin_hash)) return;
    auto preset = parse_preset(*bytes);
    if (!preset) return;
    auto owner = check_state_frame(preset->state, plugin_hash);
    if (!owner || *owner != FrameOwner::ThisPlugin) return;
    PresetReference ref;
    ref.category = preset->metadata.category;
    const fs::path holder = file.parent_path();
    if (ref.category.empty() && !(walked_root && holder == *walked_root)) ref.category = holder.filename().string();
    ref.uri = preset_uri(vendor, product, preset->metadata.uuid);
    if (!preset->metadata.author.empty()) ref.author = preset->metadata.author;
    if (!preset->metadata.comment.empty()) ref.comment = preset->metadata.comment;
    ref.metadata = std::move(preset->metadata);
    ref.file = file;
    out.push_back(std::move(ref));
}

void walk(const fs::path& folder, const fs::path& root, int depth, std::uint64_t plugin_hash, std::string_view vendor,
          std::string_view product, std::vector<PresetReference>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    for (const auto& entry : entries) {
        std::error_code kind_ec;
        if (entry.is_symlink(kind_ec)) {
            // Links to files are read; links to folders are not followed.
            if (entry.is_regular_file(kind_ec)) take_file(entry.path(), root, plugin_hash, vendor, product, out);
        } else if (entry.is_directory(kind_ec)) {
            if (depth < k_preset_walk_depth) walk(entry.path(), root, depth + 1, plugin_hash, vendor, product, out);
        } else if (entry.is_regular_file(kind_ec)) {
            take_file(entry.path(), root, plugin_hash, vendor, product, out);
        }
    }
}

}  // namespace

std::optional<fs::path> user_preset_root(const PresetEnvironment& environment, std::string_view vendor,
                                         std::string_view product) {
    const auto base = platform::user_data_base(environment);
    if (!base) return std::nullopt;
    return fs::path(*base) / "talvo" / safe_name(vendor) / safe_name(product) / "presets";
}

std::optional<fs::path> factory_preset_root(const fs::path& plugin_path) {
    fs::path root;
    if (is_folder(plugin_path)) {
        root = plugin_path / "Contents" / "Resources" / "Presets";
    } else {
        root = plugin_path.parent_path() / (plugin_path.stem().string() + ".presets");
    }
    if (!is_folder(root)) return std::nullopt;
    return root;
}

std::optional<std::vector<std::uint8_t>> read_preset_bytes(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > k_max_preset_bytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    // A file that grew meanwhile is refused rather than cut.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return bytes;
}

std::vector<PresetReference> list_presets(const fs::path& location, std::uint64_t plugin_hash, std::string_view vendor,
                                          std::string_view product) {
    std::vector<PresetReference> out;
    if (is_folder(location)) {
        walk(location, location, 0, plugin_hash, vendor, product, out);
    } else {
        take_file(location, std::nullopt, plugin_hash, vendor, product, out);
    }
    return out;
}

}  // namespace quorl_state
