/*
 * Checks where presets are looked for and which files a folder walk returns. Real preset files are
 * written into a temporary folder, and list_presets reads them back, filtered by plug-in hash and
 * labelled with category and URI. The root tests give user_preset_root its environment as plain
 * values, so the process environment plays no part, while factory_preset_root is tried against
 * files and folders created step by step. The order of those steps matters, since an expectation
 * holds for what exists on disk at that moment.
 */
#include "plugin/state/preset_folders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl_state {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
// Presets written with this hash are expected in the listing; k_hash + 1 plays another plug-in.
constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

// A fresh folder under the system temp folder, removed afterwards.
class TempFolder {
public:
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // folders within one process apart.
    TempFolder() {
        path_ = fs::temp_directory_path() /
                ("quorl-presets-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        // Process ids are reused, so a folder left behind by an aborted run could have the same
        // name; its files would show up in the listings.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    // Shared by the whole process, so a second TempFolder gets a new name even while the first
    // still exists.
    static inline int counter_ = 0;
    fs::path path_;
};

// Creates missing parent folders first, because opening an output stream does not create them.
void write_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    // Binary mode keeps Windows from expanding a 0x0A byte inside the preset to CR LF, which would
    // shift the lengths.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The name is derived from the uuid and the author is fixed, while the comment stays empty; the
// checks on presets[1] below rely on that.
std::vector<std::uint8_t> preset_bytes(const std::string& uuid, const std::string& category = "",
                                       std::uint64_t hash = k_hash) {
    const auto frame = Bytes{}.head(hash, 1).u32(103).f64(-5).u64(0).u64(0).data;
    return *write_preset(PresetMetadata{.uuid = uuid, .name = "n-" + uuid, .category = category, .author = "Ann"},
                         frame);
}

TEST(PresetFolders, WalkListsThisPluginsPresetsInNameOrder) {
    TempFolder root;
    const fs::path r = root.path();
    write_file(r / "b.talvopreset", preset_bytes("b"));
    // This preset names its own category, which wins over the folder; the one in b has none and
    // sits at the root, so its category stays empty.
    write_file(r / "a.talvopreset", preset_bytes("a", "Mine"));
    write_file(r / "Drops" / "c.talvopreset", preset_bytes("c"));
    write_file(r / "Drops" / "Deeper" / "d.talvopreset", preset_bytes("d"));
    write_file(r / "X.TALVOPRESET", preset_bytes("upper"));
    write_file(r / "other.talvopreset", preset_bytes("other", "", k_hash + 1));
    write_file(r / "broken.talvopreset", {'T', 'R', 'P', 'S', 1});
    write_file(r / "notes.txt", preset_bytes("txt"));
    fs::path deep = r;
    // One folder more than the walk descends: level6 is the deepest preset expected, level7 must
    // be missing.
    for (int level = 1; level <= 7; ++level) {
        deep /= "l" + std::to_string(level);
        write_file(deep / "p.talvopreset", preset_bytes("level" + std::to_string(level)));
    }
    // Windows' runtime (and Wine) make no folder links: there the walk is
    // checked without one.
    std::error_code link_error;
    // The overload with an error code does not throw, so a platform that cannot make the link
    // still runs the rest. If the link were followed, c and d would be listed twice.
    fs::create_directory_symlink(r / "Drops", r / "zz-link", link_error);
#ifndef _WIN32
    ASSERT_FALSE(link_error) << link_error.message();
#endif

    const auto presets = list_presets(r, k_hash, "Vantrel Audio", "The Quorl");
    std::vector<std::string> uuids, categories;
    for (const auto& p : presets) {
        uuids.push_back(p.metadata.uuid);
        categories.push_back(p.category);
    }
    // Byte order puts "Deeper" before "c.talvopreset" and "l2" before
    // "p.talvopreset"; a folder is walked where its name falls. Level 7, the
    // upper-case extension, other plug-ins' and broken files and the folder
    // link are left out.
    EXPECT_EQ(uuids, (std::vector<std::string>{"d", "c", "a", "b", "level6", "level5", "level4", "level3", "level2",
                                               "level1"}));
    EXPECT_EQ(categories,
              (std::vector<std::string>{"Deeper", "Drops", "Mine", "", "l6", "l5", "l4", "l3", "l2", "l1"}));
    // Stops the test on a wrong size, so the index 1 below cannot run past the end.
    ASSERT_EQ(presets.size(), 10u);
    EXPECT_EQ(presets[1].uri, "talvo-preset://Vantrel Audio/The Quorl/c");
    EXPECT_EQ(presets[1].author, "Ann");
    // An empty comment in the metadata is reported as absent, not as an empty string.
    EXPECT_EQ(presets[1].comment, std::nullopt);
    EXPECT_EQ(presets[1].file, r / "Drops" / "c.talvopreset");

    // A single file is listed alone; its folder gives the category.
    const auto single = list_presets(r / "Drops" / "c.talvopreset", k_hash, "Vantrel Audio", "The Quorl");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].category, "Drops");
    // Naming a file directly does not bypass the plug-in filter, and a path that does not exist
    // gives an empty list instead of an error.
    EXPECT_TRUE(list_presets(r / "other.talvopreset", k_hash, "Vantrel Audio", "The Quorl").empty());
    EXPECT_TRUE(list_presets(r / "missing", k_hash, "Vantrel Audio", "The Quorl").empty());
}

TEST(PresetFolders, Roots) {
    const struct {
        const char* name;
        PresetEnvironment environment;
        std::optional<fs::path> root;
    } cases[] = {
        {"APPDATA", {"/r/AppData", "/x", "/h"}, fs::path("/r/AppData/talvo/Vantrel Audio/The Quorl/presets")},
        {"XDG_DATA_HOME without APPDATA",
         {std::nullopt, "/x", "/h"},
         fs::path("/x/talvo/Vantrel Audio/The Quorl/presets")},
        {"HOME only",
         {std::nullopt, std::nullopt, "/h"},
         fs::path("/h/.local/share/talvo/Vantrel Audio/The Quorl/presets")},
        {"empty APPDATA counts as unset", {"", "/x", "/h"}, fs::path("/x/talvo/Vantrel Audio/The Quorl/presets")},
        {"nothing set", {}, std::nullopt},
    };
    // The environment values stand in the order APPDATA, XDG_DATA_HOME, HOME, and the first one
    // that is set and not empty decides. Only HOME gets ".local/share" added.
    for (const auto& c : cases) {
        EXPECT_EQ(user_preset_root(c.environment, "Vantrel Audio", "The Quorl"), c.root) << c.name;
    }
    // Vendor and plug-in names are cleaned before they become folders: "A/B" must not create two
    // levels, and " C. " loses its spaces and dot.
    EXPECT_EQ(user_preset_root({"/r", {}, {}}, "A/B", " C. "), fs::path("/r/talvo/A-B/C/presets"));

    TempFolder folder;
    const fs::path plugin = folder.path() / "Kelvane.clap";
    write_file(plugin, {0});
    // The plug-in file exists but its preset folder does not, so there is no root yet; creating
    // Kelvane.presets beside it changes the answer.
    EXPECT_EQ(factory_preset_root(plugin), std::nullopt);
    fs::create_directories(folder.path() / "Kelvane.presets");
    EXPECT_EQ(factory_preset_root(plugin), folder.path() / "Kelvane.presets");
    const fs::path bundle = folder.path() / "Kelvane.bundle";
    fs::create_directories(bundle);
    // Kelvane.presets still exists beside this bundle, yet the answer is empty: a plug-in that is
    // a folder is searched inside, not next to it.
    EXPECT_EQ(factory_preset_root(bundle), std::nullopt);
    fs::create_directories(bundle / "Contents" / "Resources" / "Presets");
    EXPECT_EQ(factory_preset_root(bundle), bundle / "Contents" / "Resources" / "Presets");
}

}  // namespace
}  // namespace quorl_state
