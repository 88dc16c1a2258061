// The store across processes: writers killed at each durable step, and two
// processes importing at once.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cab/managed_catalog.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"
#include "platform/test_support/faulty_file_system.hpp"

namespace {

using namespace orvel_cab;
using namespace store_testing;
using ir_testing::product_namespace;
using platform_testing::FaultyFileSystem;
using platform_testing::FsOp;

ManagedIrLibraryStore open_store(const TempDir& dir, platform::FileSystem& fs = platform::system_file_system()) {
    return *ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects", fs);
}

// Runs body in a child process; its exit status (or 128 + signal).
template <typename Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(ManagedStoreProcesses, KilledWritersLeaveWholeGenerations) {
    // Writes accept at most 100 bytes, so the object takes object_writes
    // calls and the catalog snapshot (two members) two.
    const Bytes first = decaying_noise(300, 31), second = decaying_noise(500, 32);
    const int object_writes = static_cast<int>((second.size() + 99) / 100);
    struct Point {
        const char* name;
        FsOp op;
        int call;  // 0-based call of op within the killed import
    };
    const Point points[] = {
        {"object stage created", FsOp::Write, 0},
        {"object half written", FsOp::Write, object_writes / 2},
        {"object flushed", FsOp::Rename, 0},
        {"object renamed", FsOp::SyncDirectory, 0},
        {"catalog stage created", FsOp::Write, object_writes},
        {"catalog half written", FsOp::Write, object_writes + 1},
        {"catalog flushed", FsOp::Rename, 1},
        {"catalog renamed", FsOp::SyncDirectory, 1},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        ASSERT_TRUE(open_store(dir).import_wav_snapshot(first).has_value());
        const Bytes catalog_before = read_file(dir / "catalog/catalog-00000000000000000001.ollib");

        const int status = in_child([&] {
            FaultyFileSystem faulty;
            faulty.limit_writes(100);
            faulty.before(p.op, p.call, [] { ::raise(SIGKILL); });
            (void)open_store(dir, faulty).import_wav_snapshot(second);
        });
        EXPECT_EQ(status, 128 + SIGKILL);

        const auto store = open_store(dir);
        const auto loaded = store.load_catalog();
        ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
        EXPECT_TRUE(loaded->first == 1 || loaded->first == 2);
        if (loaded->first == 1) {
            EXPECT_EQ(read_file(dir / "catalog/catalog-00000000000000000001.ollib"), catalog_before);
        }
        EXPECT_EQ(store.objects().read_wav_snapshot(sha256_id(first)), first);
        // An object stored whole joins the library at the open, whether or
        // not the killed writer published its catalog.
        if (store.objects().read_wav_snapshot(sha256_id(second)).has_value()) {
            EXPECT_EQ(loaded->first, 2u);
            EXPECT_TRUE(loaded->second.membership_by_id(sha256_id(second)).has_value());
        }
        const auto next = store.import_wav_snapshot(decaying_noise(200, 33));
        ASSERT_TRUE(next.has_value()) << to_string(next.error());
        EXPECT_EQ(store.load_catalog()->first, loaded->first + 1);
        // Whatever the killed writer got done, the second IR imports cleanly.
        ASSERT_TRUE(store.import_wav_snapshot(second).has_value());
        EXPECT_EQ(store.objects().read_wav_snapshot(sha256_id(second)), second);
    }
}

TEST(ManagedStoreProcesses, TwoProcessesImportTogether) {
    TempDir dir;
    (void)open_store(dir);
    std::vector<Bytes> wavs;
    for (unsigned i = 0; i < 40; ++i) wavs.push_back(decaying_noise(100 + 7 * i, 100 + i));
    const Bytes shared = decaying_noise(333, 999);

    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto store = open_store(dir);
            auto report = [](const auto& result) {
                if (!result) std::fprintf(stderr, "import failed: %s\n", to_string(result.error()).c_str());
                return result.has_value();
            };
            bool ok = report(store.import_wav_snapshot(shared));
            for (int i = 0; i < 20 && ok; ++i) ok = report(store.import_wav_snapshot(wavs[child * 20 + i]));
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto store = open_store(dir);
    const auto library = store.load_library();
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->memberships().size(), 41u);
    std::set<std::uint64_t> ordinals;
    for (const auto& m : library->memberships()) ordinals.insert(m.ordinal);
    EXPECT_EQ(ordinals.size(), 41u);
    for (const auto& w : wavs) {
        EXPECT_TRUE(library->membership_by_id(sha256_id(w)).has_value());
        EXPECT_EQ(store.objects().read_wav_snapshot(sha256_id(w)), w);
    }
    EXPECT_EQ(names_in(dir / "objects").size(), 41u);  // the shared WAV once
}

// Two importers killed at random moments, round after round: every import a
// child saw succeed is a member afterwards, nothing a round found is gone in a
// later one, every member's object is whole, no generation is damaged, and
// opening the store sweeps every stage the killed writers left and adopts
// every object whose catalog they never published.
TEST(ManagedStoreProcesses, ImportersKilledAtRandomMomentsLoseNothing) {
    constexpr int k_rounds = 100;
    constexpr int k_importers = 2;
    constexpr int k_imports_per_child = 4;
    TempDir dir;
    (void)open_store(dir);
    std::mt19937 rng(61);
    std::unordered_map<ManagedIrId, Bytes, ManagedIrIdHash> pool;     // every WAV a child may have stored
    std::unordered_set<ManagedIrId, ManagedIrIdHash> confirmed;       // imports a child reported done
    std::unordered_set<ManagedIrId, ManagedIrIdHash> members_so_far;  // the catalog after the last round
    unsigned seed = 7000;
    for (int round = 0; round < k_rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes shared = decaying_noise(120 + round % 40, seed++);
        pool[sha256_id(shared)] = shared;
        std::array<std::vector<Bytes>, k_importers> own;
        for (auto& wavs : own) {
            for (int i = 0; i < k_imports_per_child - 1; ++i) {
                wavs.push_back(decaying_noise(100 + seed % 64, seed));
                ++seed;
                pool[sha256_id(wavs.back())] = wavs.back();
            }
        }
        std::array<pid_t, k_importers> children{};
        std::array<int, k_importers> reports{};
        for (int child = 0; child < k_importers; ++child) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                const auto store = open_store(dir);
                std::vector<const Bytes*> order = {&shared};
                for (const auto& w : own[child]) order.push_back(&w);
                for (std::uint8_t i = 0; i < order.size(); ++i) {
                    if (!store.import_wav_snapshot(*order[i]).has_value()) ::_exit(1);
                    if (::write(fds[1], &i, 1) != 1) ::_exit(1);
                }
                ::_exit(0);
            }
            ::close(fds[1]);
            children[child] = pid;
            reports[child] = fds[0];
        }
        // Every tenth round waits for the first child's first import, so
        // kills after a published import are covered however slow the machine
        // is (a loaded sanitizer run can let every 40 ms pass before one).
        std::uint8_t first = 0;
        const bool waited = round % 10 == 9 && ::read(reports[0], &first, 1) == 1;
        if (waited) confirmed.insert(sha256_id(shared));
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
        for (const pid_t pid : children) ::kill(pid, SIGKILL);
        for (int child = 0; child < k_importers; ++child) {
            int status = 0;
            ::waitpid(children[child], &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
            std::uint8_t done = 0;
            while (::read(reports[child], &done, 1) == 1) {
                confirmed.insert(sha256_id(done == 0 ? shared : own[child][done - 1]));
            }
            ::close(reports[child]);
        }

        const auto store = open_store(dir);
        for (const char* folder : {"objects", "catalog"}) {
            for (const auto& name : names_in(dir / folder)) {
                EXPECT_FALSE(name.starts_with(".managed-ir-")) << "left behind: " << folder << "/" << name;
            }
        }
        std::vector<CatalogNotice> notices;
        const auto loaded = store.load_catalog_with_notices(notices);
        ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
        for (const auto& notice : notices) ADD_FAILURE() << to_string(notice);
        std::unordered_set<ManagedIrId, ManagedIrIdHash> members;
        for (const auto& m : loaded->library.memberships()) {
            members.insert(m.id);
            ASSERT_TRUE(pool.contains(m.id));
            EXPECT_EQ(store.objects().read_wav_snapshot(m.id), pool[m.id]);  // no torn member
        }
        // Objects of imports killed before their catalog are adopted by the
        // open: none stays unreferenced.
        for (const auto& name : names_in(dir / "objects")) {
            const auto id = std::find_if(pool.begin(), pool.end(),
                                         [&](const auto& entry) { return object_file_name(entry.first) == name; });
            ASSERT_NE(id, pool.end()) << name;
            EXPECT_TRUE(members.contains(id->first)) << "unreferenced object: " << name;
        }
        for (const auto& id : confirmed) EXPECT_TRUE(members.contains(id)) << "a confirmed import is lost";
        for (const auto& id : members_so_far) EXPECT_TRUE(members.contains(id)) << "a member is lost";
        members_so_far = std::move(members);
        if (testing::Test::HasFailure()) return;
    }
    // Some rounds get imports done, so the loop covers more than kills at start.
    EXPECT_GT(confirmed.size(), 0u);
    const auto store = open_store(dir);
    ASSERT_TRUE(store.import_wav_snapshot(decaying_noise(77, 1)).has_value());
    EXPECT_LE(names_in(dir / "catalog").size(), static_cast<std::size_t>(k_kept_catalog_generations));
    std::printf("%zu confirmed imports, %zu members over %d rounds\n", confirmed.size(), members_so_far.size(),
                k_rounds);
}

}  // namespace
