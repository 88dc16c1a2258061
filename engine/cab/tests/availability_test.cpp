/*
 * Checks which member a saved user IR recall ends up playing when members have moved, gone or lost
 * their object files. Each test builds a library and an object store in a temporary folder,
 * resolves a recall against them and compares the outcome. An absent object file leads to another
 * member or to the factory cabinet, while a file with the wrong bytes fails the whole call. The
 * first two tests pass library and objects to the resolver separately; the last goes through the
 * store that joins both with a catalog on disk.
 */
#include "engine/cab/availability.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/cab/format_labels.hpp"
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
using K = UserIrAvailability::Kind;

// Named WAVs (A, B, C, D, X) and their ids.
struct Irs {
    std::map<std::string, Bytes> wav;
    Irs() {
        unsigned seed = 50;
        for (const char* name : {"A", "B", "C", "D", "X"}) {
            // A to X get seeds 50 to 54 and first arguments 200 to 204, so no two share bytes or
            // an id.
            wav[name] = decaying_noise(150 + seed, seed);
            ++seed;
        }
    }
    // `at` throws on a name missing from the map, so a mistyped table entry fails instead of
    // yielding the id of empty bytes.
    ManagedIrId id(const std::string& name) const { return sha256_id(wav.at(name)); }
};

struct Case {
    const char* name;
    std::vector<std::string> appended;  // in order, ordinals 1, 2, ...
    std::vector<std::string> removed;
    std::vector<std::string> stored;    // object files present
    std::vector<std::string> tampered;  // object files holding other bytes
    std::uint64_t recall_ordinal;
    std::string recall_id;
    K kind;
    std::uint64_t chosen_ordinal = 0;  // for the variants with a member
    std::optional<UserIrRecallError> refused = std::nullopt;
    // When set, the call itself must fail, and `kind`, `chosen_ordinal` and `refused` in that row
    // are not compared.
    std::optional<ManagedIrError::Kind> error = std::nullopt;
};

TEST(UserIrAvailability, Table) {
    const Irs irs;
    // In "next", A, B and C take ordinals 1, 2 and 3 and B is removed, so a recall of 2 moves up
    // to C at 3. In "last", C has no file either, so it drops back to A at 1. In "ordinal
    // reassigned", ordinal 2 now belongs to D, and the recall of B is refused rather than playing
    // D.
    const Case cases[] = {
        {"exact", {"A"}, {}, {"A"}, {}, 1, "A", K::Exact, 1},
        {"renumbered after a rebuild", {"X", "A"}, {"X"}, {"A"}, {}, 1, "A", K::Renumbered, 2},
        {"next", {"A", "B", "C"}, {"B"}, {"A", "C"}, {}, 2, "B", K::Next, 3},
        {"last", {"A", "B", "C"}, {"B"}, {"A"}, {}, 2, "B", K::Last, 1},
        {"factory fallback", {"A", "B", "C"}, {"B"}, {}, {}, 2, "B", K::FactoryFallback},
        {"member missing, next", {"A", "B", "C"}, {}, {"A", "C"}, {}, 2, "B", K::Next, 3},
        {"ordinal reassigned",
         {"A", "D", "B"},
         {},
         {"A", "D"},
         {},
         2,
         "B",
         K::Refused,
         0,
         UserIrRecallError::OrdinalReassigned},
        {"other bytes: an error",
         {"A"},
         {},
         {},
         {"A"},
         1,
         "A",
         K::Exact,
         0,
         std::nullopt,
         ManagedIrError::Kind::ObjectConflict},
        {"neighbour with other bytes: an error",
         {"A", "B", "C"},
         {"B"},
         {"A"},
         {"C"},
         2,
         "B",
         K::Next,
         0,
         std::nullopt,
         ManagedIrError::Kind::ObjectConflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto objects = ManagedIrObjectStore::open(dir.path());
        auto library = LogicalIrLibrary::create(product_namespace());
        for (const auto& n : c.appended) ASSERT_TRUE(library.append_user_ir(irs.id(n)).has_value());
        // Removal comes after all appends, so it leaves a gap: without B, C still holds 3.
        for (const auto& n : c.removed) ASSERT_TRUE(library.remove_user_ir(irs.id(n)).has_value());
        for (const auto& n : c.stored) ASSERT_TRUE(objects->import_wav_snapshot(irs.wav.at(n)).has_value());
        // Written straight to the path named by the member's id, because importing X would file it
        // under X's own id and leave no conflict.
        for (const auto& n : c.tampered) write_file(objects->object_path(irs.id(n)), irs.wav.at("X"));

        const UserIrRecall recall{product_namespace(), c.recall_ordinal, irs.id(c.recall_id)};
        const auto result = resolve_user_ir_availability(library, *objects, recall);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *c.error);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_EQ(result->kind, c.kind);
        // A refusal is a successful result with its own kind, not an error of the call.
        if (c.kind == K::Refused) {
            EXPECT_EQ(result->refused, *c.refused);
        } else if (c.kind == K::FactoryFallback) {
            EXPECT_EQ(result->factory_index, 0);
            EXPECT_FALSE(result->available.has_value());
        } else {
            ASSERT_TRUE(result->available.has_value());
            EXPECT_EQ(result->available->membership.ordinal, c.chosen_ordinal);
            const auto& chosen = result->available->membership.id;
            // Ties the returned audio to the file of the chosen id; the ordinal check above is
            // what catches a wrong choice.
            EXPECT_EQ(result->available->ir.frames,
                      decode_wav_ir_snapshot(objects->read_wav_snapshot(chosen).value())->frames);
        }
    }
}

TEST(UserIrAvailability, EmptyOrForeignLibrariesOpenNoFile) {
    const Irs irs;
    TempDir dir;
    FaultyFileSystem faulty;
    const auto objects = ManagedIrObjectStore::open(dir.path(), faulty);
    ASSERT_TRUE(objects->import_wav_snapshot(irs.wav.at("A")).has_value());
    const auto empty = LogicalIrLibrary::create(product_namespace());
    const auto foreign_ns = *IrLibraryNamespace::create(std::string(k_ir_library_namespace_prefix) + "other-full");
    auto foreign = LogicalIrLibrary::create(foreign_ns);
    (void)foreign.append_user_ir(irs.id("A"));
    // The import above has already used the file system, so the log is emptied and the open count
    // taken only after setup.
    faulty.clear_log();
    const int opens_before = faulty.count(FsOp::OpenRead);

    const auto fallback = resolve_user_ir_availability(empty, *objects, {product_namespace(), 1, irs.id("A")});
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->kind, K::FactoryFallback);
    // The namespace is compared even when the library has no members; otherwise this would be a
    // factory fallback like the call before.
    const auto refused_empty = resolve_user_ir_availability(empty, *objects, {foreign_ns, 1, irs.id("A")});
    EXPECT_EQ(refused_empty->kind, K::Refused);
    EXPECT_EQ(refused_empty->refused, UserIrRecallError::NamespaceMismatch);
    // The foreign library lists A as its first member, so ordinal and id both match the recall and
    // the namespace alone causes the refusal.
    const auto refused = resolve_user_ir_availability(foreign, *objects, {product_namespace(), 1, irs.id("A")});
    EXPECT_EQ(refused->kind, K::Refused);
    EXPECT_EQ(faulty.count(FsOp::OpenRead), opens_before);
    EXPECT_TRUE(faulty.log().empty());
}

TEST(UserIrAvailability, ThroughTheLibraryStore) {
    const Irs irs;
    TempDir dir;
    const auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    const auto a = store->import_wav_snapshot(irs.wav.at("A"));
    const auto b = store->import_wav_snapshot(irs.wav.at("B"));
    // Only the object file goes; the catalog still lists B, which is why two memberships are
    // expected below.
    fs::remove(store->objects().object_path(b->membership.id));
    const auto resolved = store->resolve_user_ir_snapshot(UserIrRecall::from_membership(b->membership));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->second.kind, K::Last);
    EXPECT_EQ(resolved->second.available->membership, a->membership);
    EXPECT_EQ(resolved->first.memberships().size(), 2u);
    // A's file now exists with X's bytes, so recalling A reports a conflict, wrapped as an object
    // error of the library store, instead of passing A over as happened with B.
    write_file(store->objects().object_path(a->membership.id), irs.wav.at("X"));
    EXPECT_EQ(store->resolve_user_ir(UserIrRecall::from_membership(a->membership)).error(),
              (ManagedIrLibraryError{ManagedIrLibraryError::Kind::Object,
                                     ManagedIrError{ManagedIrError::Kind::ObjectConflict}}));
}

}  // namespace
