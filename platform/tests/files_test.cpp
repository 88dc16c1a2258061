/*
 * Checks how errno numbers become IoErrorKind values and how files are read, either whole or
 * through an open ReadOnlyFile. Each reading test writes its own files into a temporary folder and
 * closes them before the code under test opens them. Failures are compared by kind, so the same
 * expectations can hold on each platform.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/files/io_error.hpp"
#include "platform/files/read_only_file.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/test_support/temp_dir.hpp"

// What each platform refuses or follows (FIFOs and links; device names and
// reparse points) is in files_posix_test.cpp and files_win32_test.cpp.

namespace {

using platform::IoErrorKind;
using platform_testing::TempDir;

TEST(IoErrorKinds, ErrnoTableAndNames) {
    // The kinds are written as plain integers, which pins the enum's numeric values as well as the
    // mapping. Several numbers may share a kind: EACCES and EPERM both give 1, ENOSYS and
    // EOPNOTSUPP both give 36. Zero and -5 are no real errors, but they must still yield a kind,
    // the same 41 as EIO.
    const struct {
        int number;
        int kind;
    } cases[] = {
        {ENOENT, 0},        {EACCES, 1},       {EPERM, 1},    {ECONNREFUSED, 2}, {ECONNRESET, 3},    {EHOSTUNREACH, 4},
        {ENETUNREACH, 5},   {ECONNABORTED, 6}, {ENOTCONN, 7}, {EADDRINUSE, 8},   {EADDRNOTAVAIL, 9}, {ENETDOWN, 10},
        {EPIPE, 11},        {EEXIST, 12},      {EAGAIN, 13},  {ENOTDIR, 14},     {EISDIR, 15},       {ENOTEMPTY, 16},
        {EROFS, 17},        {ELOOP, 18},       {EINVAL, 20},  {ETIMEDOUT, 22},   {ENOSPC, 24},       {ESPIPE, 25},
        {EFBIG, 27},        {EBUSY, 28},       {ETXTBSY, 29}, {EDEADLK, 30},     {EXDEV, 31},        {EMLINK, 32},
        {ENAMETOOLONG, 33}, {E2BIG, 34},       {EINTR, 35},   {ENOSYS, 36},      {EOPNOTSUPP, 36},   {ENOMEM, 38},
        {EINPROGRESS, 39},  {EIO, 41},         {ENXIO, 41},   {0, 41},           {-5, 41},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(platform::io_error_kind_from_errno(c.number)), c.kind) << c.number;
    }
    EXPECT_EQ(platform::to_string(IoErrorKind::NotFound), "NotFound");
    EXPECT_EQ(platform::to_string(IoErrorKind::InvalidData), "InvalidData");
    EXPECT_EQ(platform::to_string(IoErrorKind::Uncategorized), "Uncategorized");
    // Ties the count to the last enumerator: a kind added after Uncategorized would fail here.
    EXPECT_EQ(static_cast<int>(IoErrorKind::Uncategorized), platform::k_io_error_kind_count - 1);
}

TEST(ReadWholeFile, BytesOrTheKind) {
    TempDir dir;
    const std::string path = dir.file("model.nam");
    {
        // The stream has to be closed by the end of this scope, or its buffered bytes might not be
        // in the file yet.
        std::ofstream out(path, std::ios::binary);
        // The length is given because the text holds a NUL: without it the string would stop after
        // 7 of the 9 bytes. The 0xFF byte shows that nothing is checked or converted as text.
        out << std::string("{\"a\":\xFF}\0x", 9);
    }
    const auto bytes = platform::read_whole_file(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("{\"a\":\xFF}\0x", 9));

    const auto empty_path = dir.file("empty");
    { std::ofstream out(empty_path); }
    // An empty file is a success with no bytes, not an error.
    ASSERT_TRUE(platform::read_whole_file(empty_path).has_value());
    EXPECT_TRUE(platform::read_whole_file(empty_path)->empty());

    const auto missing = platform::read_whole_file(dir.file("missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_NE(missing.error().text.find("os error"), std::string::npos);

    // An empty name stands for the folder itself.
    const auto directory = platform::read_whole_file(dir.file(""));
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind, IoErrorKind::IsADirectory);
}

TEST(ReadOnlyFile, MetadataPiecesAndBoundedReads) {
    using platform::FileType;
    TempDir dir;
    const std::string path = dir.file("data");
    const std::string content(40000, 'q');
    { std::ofstream(path, std::ios::binary) << content; }

    EXPECT_EQ(platform::path_metadata(path), (platform::FileMetadata{FileType::Regular, 40000}));
    EXPECT_EQ(platform::path_metadata(dir.file(""))->type, FileType::Directory);
    EXPECT_EQ(platform::path_metadata(dir.file("missing")).error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(platform::ReadOnlyFile::open(dir.file("missing")).error().kind, IoErrorKind::NotFound);

    // Pieces into the caller's buffer, then the end.
    auto file = platform::ReadOnlyFile::open(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->metadata(), (platform::FileMetadata{FileType::Regular, 40000}));
    std::uint8_t buffer[16384];
    std::uint64_t total = 0;
    // Only a count of 0 means the end, since a read may return less than the buffer holds. With
    // full reads the 40000 bytes come as 16384, 16384 and 7232.
    for (;;) {
        const auto n = file->read_some(buffer);
        ASSERT_TRUE(n.has_value());
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_EQ(total, 40000u);

    // Bounded reads stop at the limit or at the end.
    struct Case {
        std::uint64_t limit;
        std::size_t expected;
    };
    // The limit is exact, with no extra byte to signal a longer file. 16385 is one more than the
    // buffer size used above, and the largest 64-bit value must be cut to the file's size without
    // overflowing or reserving that much.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{16385, 16385}, Case{39999, 39999}, Case{40001, 40000},
                         Case{~std::uint64_t{0}, 40000}}) {
        // Reading moves the file position, so each case opens the file anew.
        auto again = platform::ReadOnlyFile::open(path);
        ASSERT_TRUE(again.has_value());
        const auto bytes = again->read_up_to(c.limit);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), c.expected) << c.limit;
    }
}

}  // namespace
