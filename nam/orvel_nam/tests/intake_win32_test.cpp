// Windows: device names are refused before anything is opened (InvalidInput,
// code 20), and links are followed as on POSIX where the system makes them.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nam/orvel_nam/tests/test_files.hpp"
#include "platform/win32/wide_text.hpp"

namespace orvel_nam::testing {

constexpr std::uint8_t k_invalid_input = 20;

// NUL exists on the system without being created, so the directory goes unused.
SpecialPath special_path(const TempDir&) { return {"NUL", k_invalid_input}; }

namespace {

// value() throws when the text cannot be converted, which fails the test. The result is a
// temporary, so its c_str() may be used only within the same full expression.
std::wstring wide(const std::string& text) { return platform::win32::to_wide(text).value(); }

TEST(ModelIntakeWin32, DeviceNamesAreRefused) {
    TempDir dir;
    const std::string model_text = read_text(testdata("lstm_h1_l1.nam"));
    const std::string model = dir.write("model.nam", model_text);
    std::vector<PathCase> cases;
    for (const std::string& path : {std::string("NUL"), std::string("CON"), std::string("COM1"),
                                    std::string("\\\\.\\NUL"), dir.path("nul.nam"), dir.path("CON.nam")}) {
        cases.push_back({"device name", path, k_invalid_input, k_invalid_input});
    }
    expect_path_codes(model, model_text, cases);
}

TEST(ModelIntakeWin32, LinksAreFollowed) {
    TempDir dir;
    const std::string model_text = read_text(testdata("lstm_h1_l1.nam"));
    const std::string model = dir.write("model.nam", model_text);
    const std::string folder = dir.path("folder");
    std::filesystem::create_directory(folder);
    const std::string link = dir.path("link.nam");
    const std::string dangling = dir.path("dangling.nam");
    const std::string folder_link = dir.path("folder-link.nam");
    const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Wine 8 reports success and makes nothing: the cases run where links exist.
    if (!::CreateSymbolicLinkW(wide(link).c_str(), wide(model).c_str(), unprivileged) ||
        ::GetFileAttributesW(wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    ASSERT_TRUE(::CreateSymbolicLinkW(wide(dangling).c_str(), wide(dir.path("gone.nam")).c_str(), unprivileged));
    // Windows fixes a link's kind when it is created, so a link to a directory needs the directory
    // flag to resolve as one.
    ASSERT_TRUE(::CreateSymbolicLinkW(wide(folder_link).c_str(), wide(folder).c_str(),
                                      unprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY));
    expect_path_codes(model, model_text,
                      {
                          {"link to a model", link, k_passed, k_passed},
                          {"dangling link", dangling, 42, 42},
                          {"link to a directory", folder_link, 43, 43},
                      });
}

}  // namespace
}  // namespace orvel_nam::testing
