// POSIX: a FIFO never blocks an open, links are followed to the file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/files/io_error.hpp"
#include "platform/files/read_only_file.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

using platform::FileType;
using platform::IoErrorKind;
using platform_testing::TempDir;

TEST(IoErrorKinds, PosixOnlyNumbers) {
    EXPECT_EQ(platform::io_error_kind_from_errno(ESTALE), IoErrorKind::StaleNetworkFileHandle);
    EXPECT_EQ(platform::io_error_kind_from_errno(EDQUOT), IoErrorKind::QuotaExceeded);
}

TEST(ReadWholeFile, FifosAreRefusedAndLinksFollowed) {
    TempDir dir;
    const std::string path = dir.file("model.nam");
    { std::ofstream(path, std::ios::binary) << "abc"; }

    // A FIFO without a writer would block a plain open; it is refused at once.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto from_fifo = platform::read_whole_file(fifo);
    ASSERT_FALSE(from_fifo.has_value());
    EXPECT_EQ(from_fifo.error().kind, IoErrorKind::InvalidInput);

    // A link to the regular file reads the file.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::read_whole_file(link), platform::read_whole_file(path));
}

TEST(ReadOnlyFile, LinksAreFollowedAndFifosOpenAtOnce) {
    TempDir dir;
    const std::string path = dir.file("data");
    { std::ofstream(path, std::ios::binary) << std::string(40000, 'q'); }
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_EQ(platform::path_metadata(link), (platform::FileMetadata{FileType::Regular, 40000}));
    EXPECT_EQ(platform::path_metadata(fifo)->type, FileType::Other);
    EXPECT_EQ(platform::path_metadata(dangling).error().kind, IoErrorKind::NotFound);

    // Opening a FIFO without a writer returns at once; its handle says Other.
    auto fifo_file = platform::ReadOnlyFile::open(fifo);
    ASSERT_TRUE(fifo_file.has_value());
    EXPECT_EQ(fifo_file->metadata()->type, FileType::Other);

    auto file = platform::ReadOnlyFile::open(link);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->metadata(), (platform::FileMetadata{FileType::Regular, 40000}));
    EXPECT_EQ(file->read_up_to(100000)->size(), 40000u);
}

}  // namespace
