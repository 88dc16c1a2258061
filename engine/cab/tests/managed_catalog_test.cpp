/*
 * Runs the on-disk IR store in temporary directories, mostly through a file system that can log
 * calls, fail them or run a hook before one. An import stores the WAV as an object first and then
 * publishes a new numbered catalog generation by way of a stage file, a rename and a directory
 * sync. Loading takes the newest intact generation and reports the entries it passes over. Faults
 * are aimed by counting calls of one operation, so the object's own calls have to be skipped to
 * reach those of the catalog.
 */
#include "engine/cab/managed_catalog.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"
#include "platform/test_support/faulty_file_system.hpp"

namespace {

using namespace orvel_cab;
using namespace store_testing;
using platform_testing::FaultyFileSystem;
using platform_testing::FsOp;
using K = ManagedIrLibraryError::Kind;
using ir_testing::product_namespace;

// One store over a fresh directory. Members are destroyed in reverse order, so the store goes
// before the file system it was opened with, and the directory goes last.
struct Store {
    TempDir dir;
    FaultyFileSystem faulty;
    std::optional<ManagedIrLibraryStore> store;
    Store() { store = *ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects", faulty); }
    std::string catalog(const std::string& name) const { return dir / ("catalog/" + name); }
    // Lists all names in the directory, leftover stages included, so the result is not purely a
    // list of generations.
    std::vector<std::string> catalogs() const { return names_in(dir / "catalog"); }
};

TEST(ManagedCatalog, FirstImportsAndRepeats) {
    Store s;
    // A new store has no catalog file yet; that reads as generation 0 with no members, not as an
    // error.
    const auto empty = s.store->load_catalog();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->first, 0u);
    EXPECT_TRUE(empty->second.memberships().empty());

    const Bytes a = decaying_noise(300, 11), b = decaying_noise(400, 12);
    const auto first = s.store->import_wav_snapshot(a);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->membership.ordinal, 1u);
    EXPECT_FALSE(first->already_present);
    EXPECT_EQ(s.catalogs(), std::vector<std::string>{"catalog-00000000000000000001.ollib"});

    // The same bytes give the same id, so a repeat finds its member and returns the earlier
    // membership.
    const auto again = s.store->import_wav_snapshot(a);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->membership, first->membership);
    EXPECT_TRUE(again->already_present);
    EXPECT_EQ(s.catalogs().size(), 1u);  // no second catalog

    EXPECT_EQ(s.store->import_wav_snapshot(b)->membership.ordinal, 2u);
    const auto loaded = s.store->load_catalog();
    EXPECT_EQ(loaded->first, 2u);
    EXPECT_EQ(loaded->second.memberships().size(), 2u);

    // A member whose object went missing is restored without a catalog.
    fs::remove(s.store->objects().object_path(first->membership.id));
    // The catalog still lists the member, so its ordinal stays and no generation is added. The
    // flag is false because the object had to be written again.
    const auto restored = s.store->import_wav_snapshot(a);
    ASSERT_TRUE(restored.has_value());
    EXPECT_FALSE(restored->already_present);
    EXPECT_EQ(restored->membership, first->membership);
    EXPECT_EQ(s.catalogs().size(), 2u);
    EXPECT_EQ(s.store->objects().read_wav_snapshot(first->membership.id), a);
}

TEST(ManagedCatalog, NewestGenerationWins) {
    Store s;
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 13)).has_value());
    // Generation 10 now holds one member, while generation 2, written later, holds none. Loading
    // must go by the number in the name, not by which file was written last.
    fs::rename(s.catalog("catalog-00000000000000000001.ollib"), s.catalog("catalog-00000000000000000010.ollib"));
    auto two = LogicalIrLibrary::create(product_namespace());
    write_file(s.catalog("catalog-00000000000000000002.ollib"), *encode_logical_ir_library_snapshot(two));
    EXPECT_EQ(s.store->load_catalog()->first, 10u);
    EXPECT_EQ(s.store->load_catalog()->second.memberships().size(), 1u);
    // The next number is the highest present plus one, so 11; the free numbers between 2 and 10
    // are not filled.
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 14)).has_value());
    EXPECT_TRUE(fs::exists(s.catalog("catalog-00000000000000000011.ollib")));
}

// Entries that are not intact catalog files are named and passed over; the
// library opens from the intact generation, the next import publishes above
// every generation name present, and the entry stays as it was.
TEST(ManagedCatalog, EntriesOfTheCatalogDirectory) {
    using N = CatalogNotice::Kind;
    // next_generation is the number the following import must publish: one above the highest
    // generation name present, whether or not that file can be read.
    struct Case {
        const char* name;
        bool directory;
        std::optional<N> notice;  // none: a stage, tolerated silently
        std::uint64_t next_generation;
    };
    // A generation name needs twenty digits that form a nonzero number within 64 bits; a name that
    // fails this is stray and does not affect numbering. A directory or an empty file under a
    // proper name still claims its number. In a stage name both numbers are plain decimals without
    // sign, leading zero or trailing character, the first is not zero, and the entry must be a
    // file.
    const Case cases[] = {
        {"catalog-00000000000000000000.ollib", false, N::StrayEntry, 2},
        {"catalog-1.ollib", false, N::StrayEntry, 2},
        {"catalog-0000000000000000000x.ollib", false, N::StrayEntry, 2},
        {"catalog-99999999999999999999.ollib", false, N::StrayEntry, 2},  // overflows u64
        {"notes.txt", false, N::StrayEntry, 2},
        {"sub", true, N::StrayEntry, 2},
        {"catalog-00000000000000000003.ollib", true, N::DamagedGeneration, 4},
        {"catalog-00000000000000000005.ollib", false, N::DamagedGeneration, 6},  // empty
        {".managed-ir-catalog-stage-0-7", false, N::StrayEntry, 2},
        {".managed-ir-catalog-stage-4242-07", false, N::StrayEntry, 2},
        {".managed-ir-catalog-stage-4242-7x", false, N::StrayEntry, 2},
        {".managed-ir-catalog-stage-+4242-7", false, N::StrayEntry, 2},
        {".managed-ir-catalog-stage-4242-7", true, N::StrayEntry, 2},
        {".managed-ir-catalog-stage-4242-7", false, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        const auto first = s.store->import_wav_snapshot(decaying_noise(100, 14));
        ASSERT_TRUE(first.has_value());
        if (c.directory) {
            fs::create_directory(s.catalog(c.name));
        } else {
            // No bytes are written, so a file with a proper generation name fails to decode and
            // counts as damaged.
            write_file(s.catalog(c.name), {});
        }
        std::vector<CatalogNotice> notices;
        const auto loaded = s.store->load_catalog_with_notices(notices);
        ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
        EXPECT_EQ(loaded->generation, 1u);
        // The two numbers differ when a newer file is damaged: with the empty file 5 present, the
        // members come from generation 1 while the newest is 5.
        EXPECT_EQ(loaded->newest_generation, c.next_generation - 1);
        EXPECT_EQ(loaded->library.memberships(), std::vector<UserIrMembership>{first->membership});
        if (c.notice) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].kind, *c.notice);
            EXPECT_EQ(notices[0].name, c.name);
            // A stray entry is judged by its name or type, so it has no decoding error to carry.
            EXPECT_EQ(notices[0].error.has_value(), *c.notice == N::DamagedGeneration);
        } else {
            EXPECT_TRUE(notices.empty());
        }
        // With the damaged 5 present, this import publishes generation 6 and gives ordinal 6. With
        // a stray entry both are 2, just as if the entry were absent.
        const auto next = s.store->import_wav_snapshot(decaying_noise(100, 15));
        ASSERT_TRUE(next.has_value()) << to_string(next.error());
        // A damaged generation may have given ordinals up to its number.
        EXPECT_EQ(next->membership.ordinal, c.notice == N::DamagedGeneration ? c.next_generation : 2u);
        EXPECT_EQ(s.store->load_catalog()->first, c.next_generation);
        EXPECT_TRUE(fs::exists(fs::symlink_status(s.catalog(c.name))));  // neither used nor removed
    }
    EXPECT_EQ(to_string(CatalogNotice{N::StrayEntry, "notes.txt", {}}), "StrayEntry(notes.txt)");
}

TEST(ManagedCatalog, DamagedNewestGenerationOpensFromThePreviousOne) {
    Store s;
    const Bytes a = decaying_noise(100, 16);
    ASSERT_TRUE(s.store->import_wav_snapshot(a).has_value());
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 17)).has_value());
    const std::string newest = s.catalog("catalog-00000000000000000002.ollib");
    Bytes bytes = read_file(newest);
    // One flipped bit is enough for the decoder to reject the whole file; no members are salvaged
    // from it.
    bytes[40] ^= 1;
    write_file(newest, bytes);
    const Bytes older = read_file(s.catalog("catalog-00000000000000000001.ollib"));

    std::vector<CatalogNotice> notices;
    const auto loaded = s.store->load_catalog_with_notices(notices);
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    EXPECT_EQ(loaded->generation, 1u);
    EXPECT_EQ(loaded->newest_generation, 2u);
    // The first IR is a member of both generations, so falling back to generation 1 still finds
    // it.
    EXPECT_TRUE(loaded->library.membership_by_id(sha256_id(a)).has_value());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, CatalogNotice::Kind::DamagedGeneration);
    EXPECT_EQ(notices[0].name, "catalog-00000000000000000002.ollib");
    EXPECT_EQ(notices[0].error->kind, K::SnapshotDecoding);
    EXPECT_TRUE(
        to_string(notices[0])
            .starts_with("DamagedGeneration { name: catalog-00000000000000000002.ollib, error: SnapshotDecoding("))
        << to_string(notices[0]);

    // The next import builds on generation 1 and publishes generation 3,
    // with an ordinal above the one the damaged generation gave; the damaged
    // generation is never removed, however many follow.
    const Bytes c = decaying_noise(100, 18);
    // Generation 1 ends at ordinal 1, so counting from it alone would give 2 again, which the IR
    // listed in the damaged file already had. The damaged generation's number raises the start,
    // and the new IR gets 3.
    const auto imported = s.store->import_wav_snapshot(c);
    ASSERT_TRUE(imported.has_value()) << to_string(imported.error());
    EXPECT_EQ(imported->membership.ordinal, 3u);
    // Four more imports publish 4 to 7, enough to push generations 1, 3 and 4 out of the kept set.
    for (unsigned seed = 40; seed < 44; ++seed) {
        ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(90, seed)).has_value());
    }
    const auto reloaded = s.store->load_catalog();
    EXPECT_EQ(reloaded->first, 7u);
    EXPECT_TRUE(reloaded->second.membership_by_id(sha256_id(a)).has_value());
    EXPECT_TRUE(reloaded->second.membership_by_id(sha256_id(c)).has_value());
    EXPECT_EQ(read_file(newest), bytes);
    // Three intact generations remain, 5 to 7. The damaged one stays beside them and takes none of
    // their places.
    EXPECT_EQ(s.catalogs(),
              (std::vector<std::string>{"catalog-00000000000000000002.ollib", "catalog-00000000000000000005.ollib",
                                        "catalog-00000000000000000006.ollib", "catalog-00000000000000000007.ollib"}));
}

// With no intact generation the catalog reads as an empty library above
// every ordinal the damaged ones gave (opening the store brings their members
// back from the objects), and each damaged file is named and kept.
TEST(ManagedCatalog, NoIntactGenerationReadsEmptyAboveItsOrdinals) {
    Store s;
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 16)).has_value());
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 17)).has_value());
    std::vector<Bytes> damaged;
    for (const char* name : {"catalog-00000000000000000001.ollib", "catalog-00000000000000000002.ollib"}) {
        Bytes bytes = read_file(s.catalog(name));
        bytes[40] ^= 1;
        write_file(s.catalog(name), bytes);
        damaged.push_back(bytes);
    }
    std::vector<CatalogNotice> notices;
    // Loading succeeds even here. Generation 0 says that no file was used, while the newest number
    // still reports 2, so later imports stay above it.
    const auto loaded = s.store->load_catalog_with_notices(notices);
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    EXPECT_EQ(loaded->generation, 0u);
    EXPECT_EQ(loaded->newest_generation, 2u);
    EXPECT_TRUE(loaded->library.memberships().empty());
    // The empty library starts its counter at 2, the highest damaged generation, which is why the
    // import below gets ordinal 3.
    EXPECT_EQ(loaded->library.last_ordinal(), 2u);
    ASSERT_EQ(notices.size(), 2u);
    // Notices run from the newest generation down.
    EXPECT_EQ(notices[0].name, "catalog-00000000000000000002.ollib");
    EXPECT_EQ(notices[1].name, "catalog-00000000000000000001.ollib");
    const auto imported = s.store->import_wav_snapshot(decaying_noise(100, 18));
    ASSERT_TRUE(imported.has_value()) << to_string(imported.error());
    EXPECT_EQ(imported->membership.ordinal, 3u);
    // Comparing the bytes shows that the import neither rewrote nor replaced the damaged files.
    EXPECT_EQ(read_file(s.catalog("catalog-00000000000000000001.ollib")), damaged[0]);
    EXPECT_EQ(read_file(s.catalog("catalog-00000000000000000002.ollib")), damaged[1]);
}

TEST(ManagedCatalog, KeepsTheNewestIntactGenerations) {
    Store s;
    for (unsigned seed = 50; seed < 56; ++seed) {
        ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, seed)).has_value());
        // The limit is checked after each import, so old generations go as part of the import
        // itself and not at some later opening.
        EXPECT_LE(s.catalogs().size(), static_cast<std::size_t>(k_kept_catalog_generations));
    }
    EXPECT_EQ(s.catalogs(),
              (std::vector<std::string>{"catalog-00000000000000000004.ollib", "catalog-00000000000000000005.ollib",
                                        "catalog-00000000000000000006.ollib"}));
    // The older generations go only after the new one is durable.
    s.faulty.clear_log();
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 56)).has_value());
    // The log is cut down to syncs of the catalog directory and removals of generations.
    // Publishing 7 beside 4, 5 and 6 drops just 4, hence a single removal. If it came before the
    // sync, a crash could undo the rename after an older generation was already gone.
    std::vector<FsOp> order;
    for (const auto& [op, path] : s.faulty.log()) {
        if ((op == FsOp::SyncDirectory && path == s.dir / "catalog") ||
            (op == FsOp::RemoveFile && path.ends_with(".ollib"))) {
            order.push_back(op);
        }
    }
    EXPECT_EQ(order, (std::vector<FsOp>{FsOp::SyncDirectory, FsOp::RemoveFile}));
}

// A writer that read generation 1 stalls while another publishes four more
// and removes generations 1 and 2: the number it meant to take is free again,
// but a generation there would sit below ones that lack its IR.
TEST(ManagedCatalog, AStalledWriterNeverPublishesBelowNewerGenerations) {
    Store s;
    const Bytes a = decaying_noise(100, 60), stalled = decaying_noise(100, 61);
    ASSERT_TRUE(s.store->import_wav_snapshot(a).has_value());
    // This second store is opened without the faulty file system, so its calls neither shift the
    // call count nor set off the hook again.
    const auto other = *ManagedIrLibraryStore::open(product_namespace(), s.dir / "catalog", s.dir / "objects");
    std::vector<Bytes> others;
    for (unsigned seed = 62; seed < 66; ++seed) others.push_back(decaying_noise(100, seed));
    // Calls count from the store's start: a took 0 and 1; the stalled
    // import's object takes 2, its catalog 3.
    s.faulty.before(FsOp::CreateExclusive, 3, [&] {
        // These imports publish generations 2 to 5. With three kept, 3, 4 and 5 remain, and 2 is
        // free again by the time the stalled import goes on.
        for (const auto& w : others) ASSERT_TRUE(other.import_wav_snapshot(w).has_value());
        ASSERT_FALSE(fs::exists(s.catalog("catalog-00000000000000000002.ollib")));
    });
    const auto imported = s.store->import_wav_snapshot(stalled);
    ASSERT_TRUE(imported.has_value()) << to_string(imported.error());
    const auto newest = s.store->load_catalog();
    ASSERT_TRUE(newest.has_value());
    // The stalled import must land above 5. Had it taken the free number 2, loading would pick
    // generation 5, which does not list its IR.
    EXPECT_EQ(newest->first, 6u);
    // The returned membership matches the one in the published catalog, so it reflects the state
    // after the other writer's imports and not the one first read.
    EXPECT_EQ(newest->second.membership_by_id(sha256_id(stalled)), imported->membership);
    for (const auto& w : others) EXPECT_TRUE(newest->second.membership_by_id(sha256_id(w)).has_value());
    EXPECT_TRUE(newest->second.membership_by_id(sha256_id(a)).has_value());
}

TEST(ManagedCatalog, OpeningSweepsStagesNoWriterHolds) {
    TempDir dir;
    const auto open = [&] {
        return ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    };
    ASSERT_TRUE(open().has_value());
    // These two have the form of a stage name and sit in the directory that uses that form.
    const std::vector<std::string> ours = {"catalog/.managed-ir-catalog-stage-4242-7",
                                           "objects/.managed-ir-stage-4242-8"};
    // These must stay: one has a leading zero, one a zero as its first number, one is a catalog
    // stage name in the object directory, and one is no stage at all.
    const std::vector<std::string> others = {"catalog/.managed-ir-catalog-stage-4242-07",
                                             "objects/.managed-ir-stage-0-9", "objects/.managed-ir-catalog-stage-1-1",
                                             "objects/notes.txt"};
    for (const auto& name : ours) write_file(dir / name, {1, 2, 3});
    for (const auto& name : others) write_file(dir / name, {1, 2, 3});
    // The name fits a stage, but a directory is not swept.
    fs::create_directory(dir / "objects/.managed-ir-stage-4242-10");

    {
        // A writer at work in another process holds the shared lock.
        auto& posix = platform::system_file_system();
        // The sweep of a directory has to wait until no writer holds its lock, since the stage of
        // a writer at work looks the same as an abandoned one. Opening does not fail or block on
        // this; it leaves the stages there. Each directory has its own lock, so the object stage
        // goes at once.
        const auto held = posix.lock_directory(dir / "catalog", platform::DirectoryLock::SharedWait);
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE(open().has_value());
        EXPECT_TRUE(fs::exists(dir / ours[0]));
        EXPECT_FALSE(fs::exists(dir / ours[1]));  // that directory was free
    }
    // The lock ended with the block above, so this opening can sweep the catalog directory too.
    ASSERT_TRUE(open().has_value());
    EXPECT_FALSE(fs::exists(dir / ours[0]));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / "objects/.managed-ir-stage-4242-10"));
}

TEST(ManagedCatalog, FullDiskNamesThePathAndTheSystemError) {
    struct Case {
        const char* name;
        int skip;           // the object's own write first
        const char* stage;  // in the folder of that name
    };
    // The first write of an import belongs to the object and the second to the catalog, so
    // skipping 0 or 1 chooses which of the two meets the full disk.
    for (const Case c : {Case{"objects", 0, ".managed-ir-stage-"}, Case{"catalog", 1, ".managed-ir-catalog-stage-"}}) {
        SCOPED_TRACE(c.name);
        Store s;
        s.faulty.fail(FsOp::Write, ENOSPC, c.skip);
        const auto result = s.store->import_wav_snapshot(decaying_noise(100, 23));
        ASSERT_FALSE(result.has_value());
        // A failure on the object side is nested in the error with its own path and system error;
        // a catalog failure carries them directly.
        const int os_error = result.error().object ? result.error().object->os_error : result.error().os_error;
        const std::string path = result.error().object ? result.error().object->path : result.error().path;
        EXPECT_EQ(os_error, ENOSPC);
        // Data is written to the stage before any rename, so the path reported is that of the
        // stage and not the final name.
        EXPECT_TRUE(path.starts_with(s.dir / (std::string(c.name) + "/" + c.stage))) << path;
        EXPECT_NE(to_string(result.error()).find("No space left on device (os error 28)"), std::string::npos)
            << to_string(result.error());
        EXPECT_NE(to_string(result.error()).find(path), std::string::npos);
    }
}

TEST(ManagedCatalog, DurableStepsInOrder) {
    Store s;
    s.faulty.clear_log();
    ASSERT_TRUE(s.store->import_wav_snapshot(decaying_noise(100, 19)).has_value());
    std::vector<std::pair<FsOp, bool>> steps;  // operation, in the catalog directory
    for (const auto& [op, path] : s.faulty.log()) {
        if (op != FsOp::CreateExclusive && op != FsOp::Write && op != FsOp::Sync && op != FsOp::Rename &&
            op != FsOp::SyncDirectory) {
            continue;
        }
        const bool catalog = path.starts_with(s.dir / "catalog");
        // Repeated calls of one operation in a row collapse into a single step, so the test does
        // not depend on how many writes the data takes.
        if (steps.empty() || steps.back().first != op) steps.emplace_back(op, catalog);
    }
    // The object is durable before the catalog that lists it is even staged, so a crash in between
    // leaves an unlisted object, not a member without data. Write and Sync show false in the
    // catalog half too, because the path logged for them does not begin with the catalog
    // directory.
    const std::vector<std::pair<FsOp, bool>> expected = {
        {FsOp::CreateExclusive, false}, {FsOp::Write, false},          {FsOp::Sync, false},  {FsOp::Rename, false},
        {FsOp::SyncDirectory, false},   {FsOp::CreateExclusive, true}, {FsOp::Write, false}, {FsOp::Sync, false},
        {FsOp::Rename, true},           {FsOp::SyncDirectory, true}};
    EXPECT_EQ(steps, expected);
}

TEST(ManagedCatalog, FailureInjection) {
    struct Case {
        const char* name;
        FsOp op;
        int error;
        int skip;
        bool remove_fails;
        K expected;
        int catalogs_after;
    };
    // skip counts the object's own calls of the same operation first.
    const Case cases[] = {
        {"stage creation", FsOp::CreateExclusive, EACCES, 1, false, K::CatalogPersistence, 0},
        {"stage write", FsOp::Write, ENOSPC, 1, false, K::CatalogPersistence, 0},
        {"stage fsync", FsOp::Sync, EIO, 1, false, K::CatalogPersistence, 0},
        {"rename", FsOp::Rename, EXDEV, 1, false, K::CatalogPersistence, 0},
        {"rename, removal too", FsOp::Rename, EXDEV, 1, true, K::CatalogPersistence, 0},
        {"directory fsync", FsOp::SyncDirectory, EIO, 1, false, K::CatalogPublicationStatusUnknown, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        s.faulty.fail(c.op, c.error, c.skip);
        // Removing the stage fails as well here. The result must still report the rename's
        // failure, and the stage stays behind.
        if (c.remove_fails) s.faulty.fail(FsOp::RemoveFile, EACCES);
        const Bytes a = decaying_noise(100, 20);
        const auto result = s.store->import_wav_snapshot(a);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.expected);
        const auto names = s.catalogs();
        const bool stage_left = std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return n.starts_with(".managed-ir-catalog-stage-");
        });
        EXPECT_EQ(stage_left, c.remove_fails);
        EXPECT_EQ(static_cast<int>(names.size()) - (stage_left ? 1 : 0), c.catalogs_after);
        s.faulty.clear();
        // The retry gets ordinal 1 in each case: either nothing was published, or the catalog from
        // the failed attempt already lists this IR. A stage left behind does not hinder it.
        const auto retried = s.store->import_wav_snapshot(a);
        ASSERT_TRUE(retried.has_value());
        EXPECT_EQ(retried->membership.ordinal, 1u);
    }
}

TEST(ManagedCatalog, TakenGenerationsEndInContention) {
    Store s;
    // Every rename of a catalog finds its target taken.
    s.faulty.fail(FsOp::Rename, EEXIST, 1);
    const auto result = s.store->import_wav_snapshot(decaying_noise(100, 21));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, K::PublicationContention);
    // One rename belongs to the object. A taken target makes the catalog try again, and after 128
    // attempts it gives up with its own error kind.
    EXPECT_EQ(s.faulty.count(FsOp::Rename), 1 + 128);
    // Each failed attempt cleared its stage away.
    EXPECT_TRUE(s.catalogs().empty());
}

TEST(ManagedCatalog, TakenCatalogStageNames) {
    Store s;
    // Stage names contain the process id and a counter. Fixing the id makes the names of the
    // coming import predictable.
    s.faulty.pid = 4242;
    // The object stage draws the next counter value; the catalog the 128 after.
    const std::uint64_t next = NEXT_STAGE_ID.load();
    // If the counter stands at 5, the object stage takes 5 and the catalog tries 6 to 133, all of
    // which exist already.
    for (std::uint64_t n = next + 1; n <= next + 128; ++n) {
        write_file(s.catalog(".managed-ir-catalog-stage-4242-" + std::to_string(n)), {});
    }
    const Bytes a = decaying_noise(100, 22);
    EXPECT_EQ(s.store->import_wav_snapshot(a).error().kind, K::CatalogPersistence);
    EXPECT_EQ(s.catalogs().size(), 128u);  // the taken names, tolerated; no catalog
    // The failed attempt used up the blocked numbers, so this import draws fresh ones beyond them.
    // Nothing had been published, so the ordinal is still 1.
    EXPECT_EQ(s.store->import_wav_snapshot(a)->membership.ordinal, 1u);
}

TEST(ManagedCatalog, RootsAndTexts) {
    TempDir dir;
    const auto ns = product_namespace();
    using OK = ManagedIrError::Kind;
    // Roots must be absolute, and neither may equal or contain the other. Two directories side by
    // side under one parent are accepted.
    EXPECT_EQ(ManagedIrLibraryStore::open(ns, "rel/catalog", dir / "objects").error().kind, OK::InvalidRoot);
    EXPECT_EQ(ManagedIrLibraryStore::open(ns, dir / "same", dir / "same").error().kind, OK::InvalidRoot);
    EXPECT_EQ(ManagedIrLibraryStore::open(ns, dir / "c", dir / "c/objects").error().kind, OK::InvalidRoot);
    EXPECT_EQ(ManagedIrLibraryStore::open(ns, dir / "o/catalog", dir / "o").error().kind, OK::InvalidRoot);
    ASSERT_TRUE(ManagedIrLibraryStore::open(ns, dir / "lib/catalog", dir / "lib/objects").has_value());

    // Twenty digits hold the largest 64-bit number, and the zero padding makes sorting by name the
    // same as sorting by generation.
    EXPECT_EQ(format_catalog_generation(1), "catalog-00000000000000000001.ollib");
    EXPECT_EQ(default_ir_library_root({"/r/AppData", "/x", "/h"}), "/r/AppData/vantrel/brisko-full/ir-library");
    // An empty value counts as unset, so the choice passes to the next one. The third value is a
    // home directory and gets .local/share added; with none usable there is no default.
    EXPECT_EQ(default_ir_library_root({"", "/x", "/h"}), "/x/vantrel/brisko-full/ir-library");
    EXPECT_EQ(default_ir_library_root({std::nullopt, std::nullopt, "/h"}),
              "/h/.local/share/vantrel/brisko-full/ir-library");
    EXPECT_EQ(default_ir_library_root({std::nullopt, "", ""}), std::nullopt);
    const std::pair<K, const char*> texts[] = {
        {K::Object, "managed IR object operation failed"},
        {K::CatalogPersistence, "managed IR catalog persistence failed"},
        {K::CatalogConflict, "managed IR catalog conflicts with existing storage"},
        {K::SnapshotEncoding, "managed IR catalog snapshot encoding failed"},
        {K::SnapshotDecoding, "managed IR catalog snapshot decoding failed"},
        {K::LogicalMutation, "managed IR logical catalog mutation failed"},
        {K::GenerationExhausted, "managed IR catalog generation is exhausted"},
        {K::CatalogPublicationStatusUnknown, "managed IR catalog publication status is unknown"},
        {K::PublicationContention, "managed IR catalog publication contention is excessive"},
    };
    for (const auto& [kind, text] : texts) EXPECT_EQ(display_text(ManagedIrLibraryError{kind}), text);
    // The nested object error does not change this text; details such as the path appear in
    // to_string instead.
    EXPECT_EQ(display_text(ManagedIrLibraryError{K::Object, ManagedIrError{OK::ObjectConflict}}),
              "managed IR object operation failed");
}

}  // namespace
