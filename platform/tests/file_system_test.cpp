/*
 * Checks the file layer against real files in a fresh temporary folder for each test, judging it
 * by errno numbers and by bytes read back from disk. Some tests drive the system file system
 * directly. Others hand a FaultyFileSystem to the helper functions, which injects errors, shortens
 * writes and records the operations, so that paths a healthy disk rarely takes can be reached.
 * That wrapper keeps its state between calls, so the order of limiting, failing and clearing
 * within a test matters.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/test_support/faulty_file_system.hpp"
#include "platform/test_support/temp_dir.hpp"

// The file layer's behaviour that is the same on every platform. What each
// platform refuses (links, FIFOs and devices; reparse points and device
// names) is in file_system_posix_test.cpp and file_system_win32_test.cpp.

namespace {

using platform::EntryKind;
using platform_testing::FaultyFileSystem;
using platform_testing::FsOp;
using platform_testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

void write_file(const std::string& path, const Bytes& bytes) { platform_testing::write_bytes(path, bytes); }
Bytes read_file(const std::string& path) { return platform_testing::read_bytes(path); }

TEST(Files, EntryKindsOfFilesAndFolders) {
    TempDir dir;
    write_file(dir / "target", {1, 2, 3});
    auto& files = platform::system_file_system();
    ASSERT_TRUE(files.make_directory(dir / "sub").has_value());
    EXPECT_EQ(files.entry_info(dir / "target")->kind, EntryKind::Regular);
    EXPECT_EQ(files.entry_info(dir / "target")->size, 3u);
    EXPECT_EQ(files.entry_info(dir / "sub")->kind, EntryKind::Directory);
    EXPECT_EQ(files.entry_info(dir / "absent").error(), ENOENT);
    // A missing parent must give the same ENOENT as a missing name. Windows has separate error
    // codes for the two, so both have to map to one number.
    EXPECT_EQ(files.entry_info(dir / "absent/deeper").error(), ENOENT);
}

TEST(Files, ExclusiveCreationAndNoReplaceRename) {
    TempDir dir;
    write_file(dir / "target", {1, 2, 3});
    auto& posix = platform::system_file_system();
    EXPECT_EQ(posix.create_exclusive(dir / "target").error(), EEXIST);
    // The refused creation must not have truncated the file it found.
    EXPECT_EQ(read_file(dir / "target"), (Bytes{1, 2, 3}));
    {
        // The inner scope ends the handle's life before the file is read back by path.
        auto file = posix.create_exclusive(dir / "new");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(platform::write_all(posix, *file, Bytes{7, 8}).has_value());
        ASSERT_TRUE(posix.sync(*file).has_value());
    }
    EXPECT_EQ(read_file(dir / "new"), (Bytes{7, 8}));
    EXPECT_TRUE(posix.sync_directory(dir.path()).has_value());
    // The folder is named by path here, so a wrong name has to surface as an error instead of
    // passing as a flush with nothing to do.
    EXPECT_EQ(posix.sync_directory(dir / "absent").error(), ENOENT);

    // The rename and its link fallback refuse to replace alike.
    using Rename = std::expected<void, int> (*)(const std::string&, const std::string&);
    // The lambda captures nothing, so it converts to the same plain function pointer type as
    // rename_by_link, and one loop can hold both to the same rules.
    const Rename renames[] = {[](const std::string& a, const std::string& b) {
                                  return platform::system_file_system().rename_no_replace(a, b);
                              },
                              platform::rename_by_link};
    for (Rename rename : renames) {
        // Each round needs its own stage file, because the successful rename further down uses it
        // up.
        write_file(dir / "stage", {9});
        EXPECT_EQ(rename(dir / "stage", dir / "target").error(), EEXIST);
        EXPECT_EQ(read_file(dir / "target"), (Bytes{1, 2, 3}));
        // A refusal leaves both sides as they were: the source still exists and can be renamed
        // elsewhere, as the next step does.
        EXPECT_EQ(read_file(dir / "stage"), (Bytes{9}));
        ASSERT_TRUE(rename(dir / "stage", dir / "final").has_value());
        EXPECT_EQ(read_file(dir / "final"), (Bytes{9}));
        EXPECT_EQ(posix.entry_info(dir / "stage").error(), ENOENT);
        // Frees the name for the next round. If "final" stayed, the second function would rightly
        // answer EEXIST where success is expected.
        ASSERT_TRUE(posix.remove_file(dir / "final").has_value());
    }
}

TEST(Files, ListingDirectoriesAndPaths) {
    TempDir dir;
    auto& posix = platform::system_file_system();
    ASSERT_TRUE(posix.make_directory(dir / "a").has_value());
    EXPECT_EQ(posix.make_directory(dir / "a").error(), EEXIST);
    write_file(dir / "b", {});
    auto names = posix.list(dir.path());
    ASSERT_TRUE(names.has_value());
    // A directory listing has no promised order, so the names are sorted before they are compared.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(posix.list(dir / "absent").error(), ENOENT);
    EXPECT_EQ(posix.remove_file(dir / "absent").error(), ENOENT);
    // Both sides go through real_path, because the temporary folder's own path need not be in
    // resolved form.
    EXPECT_EQ(posix.real_path(dir / "a/../a").value(), posix.real_path(dir / "a").value());
    EXPECT_EQ(posix.real_path(dir / "absent").error(), ENOENT);
}

TEST(Files, WriteAllRepeatsInterruptedAndShortWrites) {
    TempDir dir;
    FaultyFileSystem faulty;
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
    {
        auto file = faulty.create_exclusive(dir / "f");
        ASSERT_TRUE(file.has_value());
        // Each write now takes at most 2 of the 7 bytes, so write_all has to carry on from where
        // the last one stopped: 2 + 2 + 2 + 1.
        faulty.limit_writes(2);
        faulty.fail(FsOp::Write, EINTR, 1, 2);
        ASSERT_TRUE(platform::write_all(faulty, *file, bytes).has_value());
    }
    EXPECT_EQ(read_file(dir / "f"), bytes);
    // Failed calls count as well as accepted ones, and an interrupted write must be repeated
    // without skipping any bytes.
    EXPECT_EQ(faulty.count(FsOp::Write), 6);  // 2 interrupted, 4 short writes

    auto file = faulty.create_exclusive(dir / "g");
    faulty.limit_writes(0);
    // The write limit of 0 has to outlast clear(), as the next expectation rests on it.
    faulty.clear();
    // A write that succeeds with 0 bytes makes no progress. Repeating it as a short write would
    // loop forever, so write_all ends with EIO.
    EXPECT_EQ(platform::write_all(faulty, *file, bytes).error(), EIO);  // accepts nothing
    faulty.fail(FsOp::Write, ENOSPC);
    // Errors other than EINTR are not retried here: the number reaches the caller unchanged.
    EXPECT_EQ(platform::write_all(faulty, *file, bytes).error(), ENOSPC);
}

// The first write creates state.bin and the second replaces it. Each failing case below must then
// still find the 4 bytes of the second write.
TEST(Files, DurableWritesReplaceWholeOrNotAtAll) {
    TempDir dir;
    FaultyFileSystem faulty;
    const std::string path = dir / "state.bin";
    const Bytes first = {1, 2, 3}, second = {4, 5, 6, 7};
    ASSERT_TRUE(platform::write_file_durably(faulty, path, first).has_value());
    EXPECT_EQ(read_file(path), first);

    // Temporary beside the file, written, flushed, renamed over, folder flushed.
    faulty.clear_log();
    ASSERT_TRUE(platform::write_file_durably(faulty, path, second).has_value());
    EXPECT_EQ(read_file(path), second);
    std::vector<FsOp> steps;
    for (const auto& [op, p] : faulty.log()) steps.push_back(op);
    // The flush has to come before the rename. Otherwise a crash could leave the final name on a
    // file whose bytes never reached the disk.
    EXPECT_EQ(steps, (std::vector<FsOp>{FsOp::CreateExclusive, FsOp::Write, FsOp::Sync, FsOp::RenameReplace,
                                        FsOp::SyncDirectory}));
    EXPECT_TRUE(faulty.log()[0].second.starts_with(dir / ".state.bin.partial-")) << faulty.log()[0].second;
    // The rename changes the folder, not the file, so the folder itself is flushed last to make
    // the new name durable.
    EXPECT_EQ(faulty.log()[4].second, dir.path());

    // A failure at any step before the rename leaves the old file and no temporary.
    struct Case {
        FsOp op;
        int error;
        // Whether the reported path is the temporary's. Creating, writing and flushing work on the
        // temporary, while a failed rename is not reported under its name.
        bool names_the_temporary;
    };
    for (const Case c : {Case{FsOp::CreateExclusive, EACCES, true}, Case{FsOp::Write, ENOSPC, true},
                         Case{FsOp::Sync, EIO, true}, Case{FsOp::RenameReplace, EXDEV, false}}) {
        SCOPED_TRACE(static_cast<int>(c.op));
        faulty.clear();
        faulty.fail(c.op, c.error);
        const auto failed = platform::write_file_durably(faulty, path, Bytes{9});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().error, c.error);
        EXPECT_EQ(failed.error().path.starts_with(dir / ".state.bin.partial-"), c.names_the_temporary);
        EXPECT_EQ(read_file(path), second);
        // Listed through the system file system, outside the fault injection. Exactly one name
        // proves that the temporary was removed after the failure.
        EXPECT_EQ(platform::system_file_system().list(dir.path()).value(), std::vector<std::string>{"state.bin"});
    }
    faulty.clear();
    faulty.fail(FsOp::Write, ENOSPC);
    const auto full = platform::write_file_durably(faulty, path, Bytes{9});
    EXPECT_NE(to_string(full.error()).find("No space left on device (os error 28)"), std::string::npos);
    // The slash binds tighter than the plus, so the full path is built first and the words are put
    // in front of it.
    EXPECT_TRUE(to_string(full.error()).starts_with("cannot write " + dir / ".state.bin.partial-"));

    // A new file is made the same way, an empty one too.
    faulty.clear();
    // Having nothing to write is a success, unlike the EIO for a write that accepts nothing.
    ASSERT_TRUE(platform::write_file_durably(faulty, dir / "fresh", Bytes{}).has_value());
    EXPECT_EQ(read_file(dir / "fresh"), Bytes{});
}

TEST(Files, DirectoryLocksSharedOrExclusive) {
    TempDir dir;
    auto& posix = platform::system_file_system();
    {
        const auto a = posix.lock_directory(dir.path(), platform::DirectoryLock::SharedWait);
        const auto b = posix.lock_directory(dir.path(), platform::DirectoryLock::SharedWait);
        ASSERT_TRUE(a.has_value() && b.has_value());
        // Locks belong to the handle, not to the process: two shared ones coexist, yet an
        // exclusive attempt from this same process is turned away without waiting.
        EXPECT_EQ(posix.lock_directory(dir.path(), platform::DirectoryLock::ExclusiveTry).error(), EWOULDBLOCK);
    }
    // Works only because both shared locks ended with the scope above.
    const auto exclusive = posix.lock_directory(dir.path(), platform::DirectoryLock::ExclusiveTry);
    ASSERT_TRUE(exclusive.has_value());
    EXPECT_EQ(posix.lock_directory(dir.path(), platform::DirectoryLock::ExclusiveTry).error(), EWOULDBLOCK);
    EXPECT_EQ(posix.lock_directory(dir / "missing", platform::DirectoryLock::SharedWait).error(), ENOENT);
}

TEST(Files, ReadBoundedSeesGrowthWithoutReallocating) {
    TempDir dir;
    auto& posix = platform::system_file_system();
    Bytes big(100005);
    // The pattern repeats only every 256 bytes, so bytes shifted by a smaller distance would fail
    // the comparison below.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    write_file(dir / "big", big);
    struct Case {
        std::size_t limit;
        std::size_t expected;
    };
    // read_bounded returns up to limit + 1 bytes, and the extra byte tells the caller that the
    // file is larger than allowed. For the 100005-byte file, a limit of 1000 gives 1001 bytes and
    // 0 gives 1, while 200000 gives only the 100005 that exist.
    for (const Case c :
         {Case{100005, 100005}, Case{100004, 100005}, Case{1000, 1001}, Case{0, 1}, Case{200000, 100005}}) {
        const auto file = posix.open_read(dir / "big");
        const auto read = platform::read_bounded(posix, *file, c.limit);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->size(), c.expected) << c.limit;
        // An exact capacity shows that the buffer was reserved once, extra byte included, and
        // never grew.
        EXPECT_EQ(read->capacity(), c.limit + 1) << c.limit;
        EXPECT_TRUE(std::equal(read->begin(), read->end(), big.begin()));
    }
    FaultyFileSystem faulty;
    const auto file = faulty.open_read(dir / "big");
    faulty.fail(FsOp::Read, EINTR, 0, 3);
    // The interrupted reads are repeated unseen by the caller, and 10 + 1 bytes still arrive.
    EXPECT_EQ(platform::read_bounded(faulty, *file, 10)->size(), 11u);
    faulty.fail(FsOp::Read, EIO);
    EXPECT_EQ(platform::read_bounded(faulty, *file, 10).error(), EIO);
    // This limit plus one is the largest std::size_t: it does not wrap to 0, but no vector can be
    // that big. The failed reservation must come back as ENOMEM and not as an exception.
    EXPECT_EQ(platform::read_bounded(posix, *file, std::size_t(-2)).error(), ENOMEM);
}

TEST(Files, ReadRegularFileLimits) {
    TempDir dir;
    auto& posix = platform::system_file_system();
    write_file(dir / "ok", Bytes(1024, 1));
    write_file(dir / "over", Bytes(1025, 1));
    // The limit is inclusive: 1024 bytes pass and 1025 are TooLarge.
    EXPECT_EQ(platform::read_regular_file(posix, dir / "ok", 1024)->size(), 1024u);
    EXPECT_EQ(platform::read_regular_file(posix, dir / "over", 1024).error().kind,
              platform::ReadRegularFileError::Kind::TooLarge);
    ASSERT_TRUE(posix.make_directory(dir / "sub").has_value());
    EXPECT_EQ(platform::read_regular_file(posix, dir / "sub", 1024).error().kind,
              platform::ReadRegularFileError::Kind::NotRegular);
    const auto absent = platform::read_regular_file(posix, dir / "absent", 1024);
    // Io is the kind that carries an errno, and its text form prints the system's message for that
    // number.
    EXPECT_EQ(absent.error(), (platform::ReadRegularFileError{platform::ReadRegularFileError::Kind::Io, ENOENT}));
    EXPECT_EQ(to_string(absent.error()), "Io(No such file or directory)");
}

}  // namespace
