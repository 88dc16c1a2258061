/*
 * Exercises an object store that keeps WAV bytes in one folder, each under a file name made from
 * their SHA-256 id. Most tests open a store on a fresh temporary folder, import generated noise,
 * then compare both the returned error kind and the files left on disk. An import goes through a
 * stage file that is renamed to the object name, so tests also look for leftover stages. Where
 * failures or call order matter, a FaultyFileSystem passed to open records operations and injects
 * errors; its log and faults cover the opening too unless cleared or armed afterwards.
 */
#include "engine/cab/managed_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cab/tests/store_fixtures.hpp"
#include "platform/test_support/faulty_file_system.hpp"

namespace {

using namespace orvel_cab;
using platform_testing::FaultyFileSystem;
using platform_testing::FsOp;
using Bytes = std::vector<std::uint8_t>;
using K = ManagedIrError::Kind;
namespace fs = std::filesystem;
using namespace store_testing;

TEST(ManagedObjectStore, ImportsOnceAndReadsBack) {
    TempDir dir;
    const auto store = ManagedIrObjectStore::open(dir / "objects");
    ASSERT_TRUE(store.has_value());
    const Bytes a = decaying_noise(480, 1);
    const auto first = store->import_wav_snapshot(a);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->already_present);
    EXPECT_EQ(first->frames, 480u);
    EXPECT_EQ(first->sample_rate_hz, 48000u);
    EXPECT_FALSE(first->stereo);
    EXPECT_EQ(first->id, sha256_id(a));
    const auto second = store->import_wav_snapshot(a);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->already_present);
    EXPECT_EQ(second->id, first->id);
    // The listing must match exactly, so this also proves that no stage file stays behind and that
    // the second import added no file.
    EXPECT_EQ(names_in(dir / "objects"), std::vector<std::string>{object_file_name(first->id)});
    EXPECT_EQ(read_file(store->object_path(first->id)), a);
    EXPECT_EQ(store->read_wav_snapshot(first->id), a);
    EXPECT_EQ(object_file_name(first->id).size(), 68u);
}

TEST(ManagedObjectStore, SourceLimitAndDecoding) {
    TempDir dir;
    const auto store = ManagedIrObjectStore::open(dir.path());
    // Pad a valid WAV with a JUNK chunk to exactly the limit.
    const Bytes core = decaying_noise(100, 2);
    // A RIFF chunk costs 8 bytes besides its payload, four for the name and four for the length,
    // so those come off the padding. The core only serves to measure a WAV of 100 frames; the
    // assertion on the final size confirms that the WAV built below has the same overhead.
    const std::size_t pad = k_managed_ir_source_limit - core.size() - 8;
    const Bytes at_limit = wav_testing::wav({.tag = 3, .channels = 1, .rate = 48000, .bits = 32},
                                            wav_testing::float32(std::vector<float>(100, 0.25f)),
                                            {wav_testing::chunk("JUNK", Bytes(pad, 0))});
    ASSERT_EQ(at_limit.size(), k_managed_ir_source_limit);
    EXPECT_TRUE(store->import_wav_snapshot(at_limit).has_value());
    Bytes over = at_limit;
    over.push_back(0);
    // One byte past the limit is enough. The kind shows that the size is what gets reported, not a
    // decoding error.
    EXPECT_EQ(store->import_wav_snapshot(over).error(), (ManagedIrError{K::SourceTooLarge, 1048576}));
    // Small enough to pass the size limit but without a RIFF header, so it can only fail in
    // decoding.
    const auto garbage = store->import_wav_snapshot(Bytes(64, 7));
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().kind, K::SourceDecoding);
}

TEST(ManagedObjectStore, MissingAndTamperedObjects) {
    TempDir dir;
    const auto store = ManagedIrObjectStore::open(dir.path());
    const Bytes a = decaying_noise(300, 3);
    const auto id = store->import_wav_snapshot(a)->id;
    // The id is well formed but nothing was stored under it, which must read as unavailable rather
    // than as a conflict.
    EXPECT_EQ(store->read_wav_snapshot(sha256_id(Bytes{1})).error().kind, K::ObjectUnavailable);

    Bytes changed = a;
    // Flipping one bit keeps the length, so a check of the file size alone would miss the change;
    // the content itself has to be compared.
    changed.back() ^= 1;
    write_file(store->object_path(id), changed);  // same length, other bytes
    EXPECT_EQ(store->read_wav_snapshot(id).error().kind, K::ObjectConflict);
    EXPECT_EQ(store->import_wav_snapshot(a).error().kind, K::ObjectConflict);
    write_file(store->object_path(id), Bytes(a.begin(), a.end() - 1));  // shorter
    EXPECT_EQ(store->read_wav_snapshot(id).error().kind, K::ObjectConflict);
    EXPECT_EQ(store->import_wav_snapshot(a).error().kind, K::ObjectConflict);
    // A conflicting import must not repair or replace the file: it stays one byte short until
    // someone removes it.
    EXPECT_EQ(read_file(store->object_path(id)).size(), a.size() - 1);  // left as it was

    fs::remove(store->object_path(id));
    EXPECT_EQ(store->read_wav_snapshot(id).error().kind, K::ObjectUnavailable);
    // With the conflicting file gone the name is free again, so the import writes the object anew
    // and reports it as not already present.
    EXPECT_FALSE(store->import_wav_snapshot(a)->already_present);  // restored
    EXPECT_EQ(store->read_wav_snapshot(id), a);
}

TEST(ManagedObjectStore, AFolderUnderAnObjectNameIsAConflict) {
    const Bytes a = decaying_noise(200, 4);
    TempDir dir;
    const auto store = ManagedIrObjectStore::open(dir.path());
    // The name exists but is no regular file. Treating mere existence as success would report a
    // stored object that can't be read.
    fs::create_directory(dir / object_file_name(sha256_id(a)));
    EXPECT_EQ(store->import_wav_snapshot(a).error().kind, K::ObjectConflict);
    EXPECT_EQ(store->read_wav_snapshot(sha256_id(a)).error().kind, K::ObjectConflict);
    EXPECT_FALSE(has_stage(dir.path()));
}

TEST(ManagedObjectStore, DurableStepsInOrder) {
    TempDir dir;
    FaultyFileSystem faulty;
    const auto store = ManagedIrObjectStore::open(dir.path(), faulty);
    // Opening the store may log operations of its own; dropping them leaves just those of the
    // import.
    faulty.clear_log();
    ASSERT_TRUE(store->import_wav_snapshot(decaying_noise(100, 5)).has_value());
    std::vector<FsOp> steps;
    for (const auto& [op, path] : faulty.log()) {
        if (op == FsOp::CreateExclusive || op == FsOp::Write || op == FsOp::Sync || op == FsOp::Rename ||
            op == FsOp::SyncDirectory) {
            // Runs of the same operation collapse into one entry, so Write, Write, Sync becomes
            // Write, Sync. The test thus fixes the order without depending on how many writes the
            // data takes.
            if (steps.empty() || steps.back() != op) steps.push_back(op);
        }
    }
    // The bytes are flushed before the rename, so the final name can't outlive a crash that loses
    // its contents. The folder is flushed after it, because the rename itself is durable only
    // then.
    EXPECT_EQ(steps,
              (std::vector<FsOp>{FsOp::CreateExclusive, FsOp::Write, FsOp::Sync, FsOp::Rename, FsOp::SyncDirectory}));
    // Checked on the unfiltered log: the flush must hit the store's own folder, and no operation
    // of any kind may follow it.
    EXPECT_EQ(faulty.log().back(), std::make_pair(FsOp::SyncDirectory, dir.path()));
}

TEST(ManagedObjectStore, FailureInjection) {
    struct Case {
        const char* name;
        FsOp op;
        int error;
        int skip;
        // Makes removing files fail as well. The expected kind then becomes StagingCleanup,
        // whatever error came first, and the stage stays on disk.
        bool remove_fails;
        K expected;
        // Whether the object's final name exists after the failed import. It does only when the
        // folder flush fails, since the rename is already done by then; the caller still gets an
        // error because that name might not survive a crash.
        bool object_published;
    };
    const Case cases[] = {
        {"create refused", FsOp::CreateExclusive, EACCES, 0, false, K::StagingUnavailable, false},
        {"write fails", FsOp::Write, ENOSPC, 0, false, K::ObjectPersistence, false},
        {"file fsync fails", FsOp::Sync, EIO, 0, false, K::ObjectPersistence, false},
        {"write fails, removal too", FsOp::Write, ENOSPC, 0, true, K::StagingCleanup, false},
        {"reading back fails", FsOp::OpenRead, EIO, 0, false, K::ObjectPersistence, false},
        {"rename fails", FsOp::Rename, EXDEV, 0, false, K::PublicationStatusUnknown, false},
        {"rename fails, removal too", FsOp::Rename, EXDEV, 0, true, K::StagingCleanup, false},
        {"directory fsync fails", FsOp::SyncDirectory, EIO, 0, false, K::PublicationStatusUnknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FaultyFileSystem faulty;
        const auto store = ManagedIrObjectStore::open(dir.path(), faulty);
        ASSERT_TRUE(store.has_value());
        // Armed only after the open has succeeded, so the fault strikes the import and not the
        // creation or flushing of the root.
        faulty.fail(c.op, c.error, c.skip);
        if (c.remove_fails) faulty.fail(FsOp::RemoveFile, EACCES);
        const Bytes a = decaying_noise(100, 6);
        const auto result = store->import_wav_snapshot(a);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.expected);
        // A stage may remain exactly when its removal was made to fail; otherwise the failed
        // import has to clean up after itself.
        EXPECT_EQ(has_stage(dir.path()), c.remove_fails);
        EXPECT_EQ(fs::exists(store->object_path(sha256_id(a))), c.object_published);
        faulty.clear();
        // Afterwards the same import succeeds.
        EXPECT_TRUE(store->import_wav_snapshot(a).has_value());
        // Holds for each starting point: nothing stored, a stage left over, or an object already
        // in place from the import whose folder flush failed.
        EXPECT_EQ(store->read_wav_snapshot(sha256_id(a)), a);
    }
}

TEST(ManagedObjectStore, TakenStageNames) {
    TempDir dir;
    FaultyFileSystem faulty;
    // The process id is part of the stage name, so fixing it lets the test predict the names.
    faulty.pid = 4242;
    const auto store = ManagedIrObjectStore::open(dir.path(), faulty);
    const std::uint64_t next = NEXT_STAGE_ID.load();
    // The counter is shared by the whole process and earlier tests have moved it, so the range
    // starts at its present value. If that is 5, the names ending in 5 to 132 are taken and 133 is
    // the first free one.
    for (std::uint64_t n = next; n < next + 128; ++n) {
        write_file(dir / (".managed-ir-stage-4242-" + std::to_string(n)), {});
    }
    EXPECT_EQ(store->import_wav_snapshot(decaying_noise(100, 7)).error().kind, K::StagingUnavailable);
    // Each taken name costs one exclusive create, and the import gives up after 128 of them. The
    // counter has moved past those names, which is why the next import gets through.
    EXPECT_EQ(faulty.count(FsOp::CreateExclusive), 128);
    // The 129th name is free.
    const auto imported = store->import_wav_snapshot(decaying_noise(100, 7));
    ASSERT_TRUE(imported.has_value());
}

TEST(ManagedObjectStore, Roots) {
    TempDir dir;
    EXPECT_EQ(ManagedIrObjectStore::open("relative/objects").error().kind, K::InvalidRoot);
    // Refused as written, although the path would lead to a plain folder name once the dots were
    // resolved.
    EXPECT_EQ(ManagedIrObjectStore::open(dir / "a/../b").error().kind, K::InvalidRoot);

    // Missing levels are created, each parent flushed after.
    FaultyFileSystem faulty;
    const auto deep = ManagedIrObjectStore::open(dir / "x/y/z", faulty);
    ASSERT_TRUE(deep.has_value());
    EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
    // One each for x, y and z; the temporary folder above them exists already.
    EXPECT_EQ(faulty.count(FsOp::MakeDirectory), 3);
    EXPECT_EQ(faulty.count(FsOp::SyncDirectory), 3);

    FaultyFileSystem no_mkdir;
    no_mkdir.fail(FsOp::MakeDirectory, EACCES);
    EXPECT_EQ(ManagedIrObjectStore::open(dir / "m", no_mkdir).error().kind, K::RootPersistence);
    FaultyFileSystem no_sync;
    // Here the folder can be created but not flushed. The open must fail all the same, since a
    // root that may vanish after a crash can't hold durable objects.
    no_sync.fail(FsOp::SyncDirectory, EIO);
    EXPECT_EQ(ManagedIrObjectStore::open(dir / "n", no_sync).error().kind, K::RootPersistence);
    write_file(dir / "file", {});
    EXPECT_EQ(ManagedIrObjectStore::open(dir / "file/o").error().kind, K::RootPersistence);

    fs::create_directory(dir / "real");
    EXPECT_FALSE(path_has_only_real_directory_components(platform::system_file_system(), dir / "real/./objects"));
    // Resolved, this is the same existing folder that passes below, so the dots alone cause the
    // refusal.
    EXPECT_FALSE(path_has_only_real_directory_components(platform::system_file_system(), dir / "real/../real"));
    EXPECT_TRUE(path_has_only_real_directory_components(platform::system_file_system(), dir / "real"));
}

TEST(ManagedObjectStore, DisplayTexts) {
    const std::pair<K, const char*> texts[] = {
        {K::InvalidRoot, "invalid managed IR store root"},
        {K::RootPersistence, "managed IR store root persistence failed"},
        {K::SourceTooLarge, "managed IR source exceeds the byte limit"},
        {K::SourceDecoding, "managed IR source decoding failed"},
        {K::StagingUnavailable, "managed IR staging is unavailable"},
        {K::ObjectPersistence, "managed IR object persistence failed"},
        {K::ObjectConflict, "managed IR object conflicts with existing storage"},
        {K::ObjectUnavailable, "managed IR object is unavailable"},
        {K::StagingCleanup, "managed IR staging cleanup failed"},
        {K::PublicationStatusUnknown, "managed IR publication status is unknown"},
    };
    for (const auto& [kind, text] : texts) EXPECT_EQ(display_text(ManagedIrError{kind}), text);
    // Unlike the display text, this form gives the enumerator's name with the error's number in
    // parentheses.
    EXPECT_EQ(to_string(ManagedIrError{K::SourceTooLarge, 1048576}), "SourceTooLarge(1048576)");
}

}  // namespace
