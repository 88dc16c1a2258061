/*
 * Pins down the view settings file byte by byte: which texts the reader accepts, which kinds of
 * file it opens, what the writer leaves on disk and where the file lives. Flags that the reader
 * cannot establish come back as none, which is distinct from off. A save goes through a temporary
 * file beside the target, and the failure tests check that the old contents survive when a step
 * before the replacement fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "plugin/editor/prefs.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"

namespace quorl::editor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Short names for the three states a flag can have in the tables below; none means the file gave
// no usable value.
constexpr std::optional<bool> on = true, off = false, none = std::nullopt;
const std::string k_header_line = "kelvane-view v1\n";

// Each text is checked twice, as bytes through parse and as a file through load, so a difference
// between the two paths shows under the same case name.
TEST(ViewSettingsReaderTest, FollowsTheReadersRules) {
    struct Case {
        const char* name;
        std::string bytes;
        FileFlags expected;
    };
    // A wrong header or invalid UTF-8 anywhere voids the whole file, even flags read from earlier
    // lines. A bad value voids only its own flag: after "high_contrast=1", the line
    // "high_contrast=maybe" leaves none, not on. The split is at the first "=", so
    // "high_contrast=1=1" has the value "1=1", which is not recognised. A byte-order mark is not
    // trimmed as white space, so the header no longer matches.
    const Case cases[] = {
        {"header only", k_header_line, {none, none}},
        {"the writer's form", k_header_line + "high_contrast=1\nreduced_motion=0\n", {on, off}},
        {"spaces and CRLF", "  kelvane-view v1 \r\nhigh_contrast = true\r\nreduced_motion=0\r\n", {on, off}},
        {"Unicode whitespace around the header",
         "\xC2\xA0kelvane-view v1\xE3\x80\x80\nhigh_contrast=false\n",
         {off, none}},
        {"no LF after the last line", k_header_line + "reduced_motion=true", {none, on}},
        {"header in another case", "Kelvane-view v1\nhigh_contrast=1\n", {none, none}},
        {"another version", "kelvane-view v2\nhigh_contrast=1\n", {none, none}},
        {"byte-order mark", "\xEF\xBB\xBFkelvane-view v1\nhigh_contrast=1\n", {none, none}},
        {"empty file", "", {none, none}},
        {"header not on the first line", "\nkelvane-view v1\nhigh_contrast=1\n", {none, none}},
        {"invalid UTF-8 in a later line", k_header_line + "high_contrast=1\nnote=\xFF\n", {none, none}},
        {"invalid UTF-8 in the header", "kelvane-view v1\xC0\nhigh_contrast=1\n", {none, none}},
        {"yes", k_header_line + "high_contrast=yes\n", {none, none}},
        {"True", k_header_line + "high_contrast=True\n", {none, none}},
        {"01", k_header_line + "reduced_motion=01\n", {none, none}},
        {"a=b=c is another key", k_header_line + "a=b=c\nhigh_contrast=0\n", {off, none}},
        {"the value holds everything after the first =", k_header_line + "high_contrast=1=1\n", {none, none}},
        {"a line without = is skipped", k_header_line + "high_contrast\nreduced_motion=1\n", {none, on}},
        {"a later unrecognised value removes the earlier",
         k_header_line + "high_contrast=1\nhigh_contrast=maybe\n",
         {none, none}},
        {"a later value replaces the earlier", k_header_line + "reduced_motion=1\nreduced_motion=false\n", {none, off}},
        {"keys are exact", k_header_line + "High_Contrast=1\nreduced-motion=1\n", {none, none}},
    };
    TempFolder folder("reader");
    for (const Case& c : cases) {
        EXPECT_EQ(prefs::parse(c.bytes), c.expected) << c.name;
        // One path serves all the cases, so each write has to replace the previous text
        // completely.
        const fs::path file = folder.path() / "kelvane-view-v1.txt";
        write_file(file, c.bytes);
        EXPECT_EQ(prefs::load(file), c.expected) << c.name << " (from a file)";
    }
}

TEST(ViewSettingsReaderTest, OnlyASmallRegularFileIsRead) {
    TempFolder folder("reader_kinds");
    const std::string valid = k_header_line + "high_contrast=1\nreduced_motion=1\n";

    EXPECT_EQ(prefs::load(folder.path() / "missing.txt"), FileFlags{}) << "missing file";
    EXPECT_EQ(prefs::load(folder.path()), FileFlags{}) << "a folder";

    const fs::path fifo = folder.path() / "fifo.txt";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain
    // blocking open in load would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(prefs::load(fifo), FileFlags{}) << "a FIFO";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the FIFO must not block";

    // Exactly 64 KiB is read (the padding is a line without "="); 65 KiB is not.
    std::string at_limit = valid;
    // The valid text is 49 bytes and ends with LF, so the 65487 padding bytes form a line of their
    // own and leave both flags intact.
    at_limit.append(prefs::k_max_file_bytes - at_limit.size(), 'x');
    write_file(folder.path() / "limit.txt", at_limit);
    EXPECT_EQ(prefs::load(folder.path() / "limit.txt"), (FileFlags{on, on}));
    std::string too_big = valid;
    // The same valid lines stand at the front, so reading just the first part of an oversized file
    // would wrongly give both flags; none shows that the file is refused as a whole.
    too_big.append(65 * 1024 - too_big.size(), 'x');
    write_file(folder.path() / "big.txt", too_big);
    EXPECT_EQ(prefs::load(folder.path() / "big.txt"), FileFlags{}) << "a 65 KiB file";

    // A link to a good file is followed like the file itself.
    write_file(folder.path() / "real.txt", valid);
    fs::create_symlink(folder.path() / "real.txt", folder.path() / "link.txt");
    EXPECT_EQ(prefs::load(folder.path() / "link.txt"), (FileFlags{on, on}));
}

TEST(ViewSettingsWriterTest, WritesExactlyTheThreeLinesAndReplacesTheFile) {
    TempFolder folder("writer");
    // Neither of the two inner folders exists yet, so the first save has to create them.
    const fs::path file = folder.path() / "Vantrel Audio" / "The Quorl" / "kelvane-view-v1.txt";
    ASSERT_TRUE(prefs::save(file, true, false).has_value());
    EXPECT_EQ(read_file(file), "kelvane-view v1\nhigh_contrast=1\nreduced_motion=0\n");
    // 16 bytes for the header, 16 for high_contrast and 17 for reduced_motion, each with a single
    // LF; CRLF line ends would make it 52.
    EXPECT_EQ(read_file(file).size(), 49u);
    EXPECT_FALSE(fs::exists(prefs::temporary_path(file)));
    // The suffix is added after .txt and does not replace it.
    EXPECT_EQ(prefs::temporary_path(file).filename(), "kelvane-view-v1.txt.tmp");

    // A leftover temporary file is overwritten; the new values replace the old.
    write_file(prefs::temporary_path(file), "stale and much longer than the settings text itself");
    ASSERT_TRUE(prefs::save(file, false, true).has_value());
    EXPECT_EQ(read_file(file), "kelvane-view v1\nhigh_contrast=0\nreduced_motion=1\n");
    EXPECT_FALSE(fs::exists(prefs::temporary_path(file)));
    EXPECT_EQ(prefs::load(file), (FileFlags{off, on})) << "the reader reads what the writer writes";
}

TEST(ViewSettingsWriterTest, AFailedSaveLeavesTheSettingsAlone) {
    TempFolder folder("writer_fail");
    // A plain file where the folder should be.
    const fs::path blocker = folder.path() / "Vantrel Audio";
    // A folder cannot be created below a plain file, so the save fails in its first step.
    write_file(blocker, "not a folder");
    auto r = prefs::save(blocker / "The Quorl" / "kelvane-view-v1.txt", true, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, SaveError::Kind::CreateFolder) << to_string(r.error());
    EXPECT_EQ(read_file(blocker), "not a folder");

    // An existing settings file, and a folder where the temporary file goes.
    const fs::path file = folder.path() / "ok" / "kelvane-view-v1.txt";
    const std::string old_text = "kelvane-view v1\nhigh_contrast=0\nreduced_motion=0\n";
    write_file(file, old_text);
    // A folder at the temporary path cannot be opened for writing. The save therefore stops before
    // the replacement, and the old settings must still be there in full.
    fs::create_directories(prefs::temporary_path(file));
    r = prefs::save(file, true, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, SaveError::Kind::WriteTemporary) << to_string(r.error());
    EXPECT_EQ(read_file(file), old_text);
}

// The variables are tried in the order LOCALAPPDATA, APPDATA, XDG_CONFIG_HOME, HOME, and the first
// absolute path wins. Only HOME gets an extra .config, so "/h" gives "/h/.config" before the
// common tail. An unusable value passes the choice on: with APPDATA "b/c" and XDG_CONFIG_HOME
// "/x", the result starts at "/x".
TEST(ViewSettingsPathTest, TheFirstUsableVariableGivesTheFolder) {
    const std::string tail = "/Vantrel Audio/The Quorl/kelvane-view-v1.txt";
    struct Case {
        const char* name;
        ViewEnvironment environment;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"LOCALAPPDATA first", {"/a", "/b", "/x", "/h"}, "/a" + tail},
        {"only APPDATA", {std::nullopt, "/b", std::nullopt, std::nullopt}, "/b" + tail},
        {"only XDG_CONFIG_HOME", {std::nullopt, std::nullopt, "/x", std::nullopt}, "/x" + tail},
        {"only HOME", {std::nullopt, std::nullopt, std::nullopt, "/h"}, "/h/.config" + tail},
        {"empty and relative values count as unset", {"", std::nullopt, "rel", "/h"}, "/h/.config" + tail},
        {"a relative APPDATA is skipped", {std::nullopt, "b/c", "/x", "/h"}, "/x" + tail},
        {"nothing usable", {"", "", "", "home"}, std::nullopt},
        {"nothing set", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto path = prefs::default_path(c.environment);
        // Both sides must agree on having a value before the next line dereferences them.
        ASSERT_EQ(path.has_value(), c.expected.has_value()) << c.name;
        if (path) { EXPECT_EQ(path->string(), *c.expected) << c.name; }
    }
}

}  // namespace
}  // namespace quorl::editor
