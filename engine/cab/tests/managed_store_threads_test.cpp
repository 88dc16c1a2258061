// Two threads of one process sharing the store directories, each through its
// own store: the stage-name counter is the only shared state. Runs under
// ThreadSanitizer in ./test.sh --sanitize (label concurrency).

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/cab/managed_catalog.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"

namespace {

using namespace orvel_cab;
using namespace store_testing;
using ir_testing::product_namespace;

// Each thread imports the shared WAV and then its own 20 of the 40, so the catalog must end with
// 40 + 1 = 41 members however the two interleave.
TEST(ManagedStoreThreads, TwoThreadsImportTogether) {
    TempDir dir;
    std::vector<Bytes> wavs;
    for (unsigned i = 0; i < 40; ++i) wavs.push_back(decaying_noise(100 + 5 * i, 700 + i));
    const Bytes shared = decaying_noise(321, 1999);
    std::atomic<int> failures{0};
    // Half 0 takes wavs 0 to 19 and half 1 takes 20 to 39, so only the shared WAV is imported
    // twice. A store that fails to open counts as 21 failures instead of being dereferenced.
    auto importer = [&](int half) {
        const auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
        if (!store || !store->import_wav_snapshot(shared)) ++failures;
        for (int i = 0; i < 20; ++i) {
            if (!store || !store->import_wav_snapshot(wavs[half * 20 + i])) ++failures;
        }
    };
    std::thread a(importer, 0), b(importer, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);

    // Opened after both joins, so this store sees the finished result of both threads.
    const auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    const auto library = store->load_library();
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->memberships().size(), 41u);
    // The set drops repeats, so 41 entries mean that no two members were given the same ordinal.
    std::set<std::uint64_t> ordinals;
    for (const auto& m : library->memberships()) ordinals.insert(m.ordinal);
    EXPECT_EQ(ordinals.size(), 41u);
    for (const auto& w : wavs) EXPECT_EQ(store->objects().read_wav_snapshot(sha256_id(w)), w);
    // A leftover temporary file or a second copy of the shared WAV in this folder would push the
    // count above 41.
    EXPECT_EQ(names_in(dir / "objects").size(), 41u);
}

TEST(ManagedStoreThreads, BothImportTheSameWav) {
    TempDir dir;
    const Bytes wav = decaying_noise(250, 2024);
    // One slot per thread, sized before the threads start, so they write different elements and
    // nothing reallocates under them.
    std::vector<std::optional<UserIrMembership>> results(2);
    std::atomic<int> failures{0};
    auto importer = [&](int k) {
        const auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
        const auto imported = store->import_wav_snapshot(wav);
        if (!imported) {
            ++failures;
            return;
        }
        results[k] = imported->membership;
    };
    std::thread a(importer, 0), b(importer, 1);
    a.join();
    b.join();
    ASSERT_EQ(failures.load(), 0);
    ASSERT_TRUE(results[0].has_value());
    // Whichever import comes second must get the existing membership back, not an error or a new
    // ordinal.
    EXPECT_EQ(results[0], results[1]);
    const auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    EXPECT_EQ(store->load_library()->memberships().size(), 1u);
    EXPECT_EQ(names_in(dir / "objects").size(), 1u);
}

}  // namespace
