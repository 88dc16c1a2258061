// The settings file's round trip through the platform's file steps: the
// folders made, an existing file replaced, a temporary left by an earlier
// failure overwritten, and files the reader refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.hpp"
#include "plugin/editor/prefs.hpp"

namespace quorl::editor {
namespace {
namespace fs = std::filesystem;

// Gives each test its own folder and a settings path inside it that does not exist yet; a test
// creates the folders itself or leaves that to save.
class PrefsFileIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests running at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("kelvane_prefs_io_" + std::string(test->name()) + "_" +
                                               std::to_string(platform::system_file_system().process_id()));
        // A run that ended early may have left a folder under a reused process id; the tests count
        // on starting with nothing there.
        fs::remove_all(folder_);
        file_ = folder_ / prefs::k_vendor_folder / prefs::k_product_folder / prefs::k_file_name;
    }
    void TearDown() override {
        // The error_code overload reports a failed removal without throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    static void write(const fs::path& path, const std::string& bytes) {
        // Binary mode keeps LF as one byte on Windows too, which the exact size checks rely on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    fs::path folder_;
    fs::path file_;
};

TEST_F(PrefsFileIoTest, SaveMakesTheFoldersAndReplacesTheFile) {
    ASSERT_TRUE(prefs::save(file_, true, false).has_value());
    EXPECT_EQ(prefs::load(file_), (FileFlags{true, false}));
    // Both flags are the reverse of the first save, so leftovers of the old file cannot pass the
    // next check.
    ASSERT_TRUE(prefs::save(file_, false, true).has_value()) << "over an existing file";
    EXPECT_EQ(prefs::load(file_), (FileFlags{false, true}));
    EXPECT_FALSE(fs::exists(prefs::temporary_path(file_))) << "no temporary left";
}

TEST_F(PrefsFileIoTest, ALeftoverTemporaryDoesNotBlockASave) {
    fs::create_directories(file_.parent_path());
    write(prefs::temporary_path(file_), "half a file");
    ASSERT_TRUE(prefs::save(file_, true, true).has_value());
    EXPECT_EQ(prefs::load(file_), (FileFlags{true, true}));
    EXPECT_FALSE(fs::exists(prefs::temporary_path(file_)));
}

TEST_F(PrefsFileIoTest, TheReaderRefusesWhatIsNotASmallRegularFile) {
    EXPECT_EQ(prefs::load(file_), FileFlags{}) << "missing";
    // Makes a folder at the settings file's own path. Removing it below leaves its parents, which
    // the later writes need.
    fs::create_directories(file_);
    EXPECT_EQ(prefs::load(file_), FileFlags{}) << "a folder";
    fs::remove(file_);
    std::string large = prefs::file_text(true, true);
    // Pads with line feeds, so the extra lines are empty and carry no key; only the size can make
    // the reader refuse.
    large.resize(prefs::k_max_file_bytes + 1, '\n');
    write(file_, large);
    EXPECT_EQ(prefs::load(file_), FileFlags{}) << "one byte too large";
    // Drops a single line feed, which brings the same text to the largest accepted size.
    large.resize(prefs::k_max_file_bytes);
    write(file_, large);
    EXPECT_EQ(prefs::load(file_), (FileFlags{true, true})) << "at the limit";
}

TEST_F(PrefsFileIoTest, AFolderNamedInUtf8KeepsItsName) {
    const std::u8string folder = folder_.u8string();
    // The name is given as UTF-8 bytes: C3 B6 is U+00F6 and E6 97 A5 is U+65E5.
    const std::string base = std::string(folder.begin(), folder.end()) + "/Bj\xC3\xB6rk \xE6\x97\xA5";
    const std::optional<fs::path> path =
        prefs::default_path(ViewEnvironment{base, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(prefs::save(*path, true, false).has_value());
    // The u8 literal is converted to a path as UTF-8 on every platform, so this looks for the real
    // name on disk. Loading through the same path alone would also succeed if the name had been
    // garbled alike both times.
    EXPECT_TRUE(fs::is_regular_file(folder_ / u8"Bj\u00F6rk \u65E5" / prefs::k_vendor_folder / prefs::k_product_folder /
                                    prefs::k_file_name));
    EXPECT_EQ(prefs::load(*path), (FileFlags{true, false}));
}

}  // namespace
}  // namespace quorl::editor
