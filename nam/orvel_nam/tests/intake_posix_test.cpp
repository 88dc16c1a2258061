// POSIX: links are followed; FIFOs and devices are refused before a byte is
// read; a file this user may not read is an I/O error.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nam/orvel_nam/tests/test_files.hpp"

namespace orvel_nam::testing {

// The FIFO is made on each call, so a second call on the same directory fails with EEXIST and is
// reported. The function stays outside the unnamed namespace because the header's declaration
// needs external linkage.
SpecialPath special_path(const TempDir& dir) {
    const std::string fifo = dir.path("fifo.nam");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return {fifo, 43};
}

namespace {

TEST(ModelIntakePosix, FileSystemCodes) {
    TempDir dir;
    const std::string model_text = read_text(testdata("lstm_h1_l1.nam"));
    const std::string model = dir.write("model.nam", model_text);
    const std::string link = dir.path("link.nam");
    ASSERT_EQ(::symlink(model.c_str(), link.c_str()), 0);
    const std::string dangling = dir.path("dangling.nam");
    // symlink does not check its target, so this succeeds although gone.nam does not exist; the
    // failure comes when the link is followed.
    ASSERT_EQ(::symlink(dir.path("gone.nam").c_str(), dangling.c_str()), 0);
    const std::string fifo = dir.path("fifo.nam");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.path("folder.nam");
    std::filesystem::create_directory(folder);
    const std::string dir_link = dir.path("folder_link.nam");
    ASSERT_EQ(::symlink(folder.c_str(), dir_link.c_str()), 0);
    const std::string locked = dir.write("locked", model_text);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

    std::vector<PathCase> cases = {
        {"link to a model", link, k_passed, k_passed}, {"dangling link", dangling, 42, 42},
        {"link to a directory", dir_link, 43, 43},     {"FIFO", fifo, 43, 43},
        {"character device", "/dev/zero", 43, 43},
    };
    // Root reads a file whatever its mode, so under root this case would not see the I/O error 1.
    // For other users the two expected codes differ: k_passed, then 1.
    if (::geteuid() != 0) cases.push_back({"mode 000", locked, k_passed, 1});
    expect_path_codes(model, model_text, cases);
}

}  // namespace
}  // namespace orvel_nam::testing
