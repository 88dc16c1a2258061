// Opening the store after damage or a killed import: whole objects that no
// intact generation lists join the library again, under their old ordinals
// where a damaged generation still gives them, and no ordinal is given twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/cab/availability.hpp"
#include "engine/cab/managed_catalog.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"

namespace {

using namespace orvel_cab;
using namespace store_testing;
using ir_testing::product_namespace;

ManagedIrLibraryStore open_store(const TempDir& dir) {
    auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
}

std::string generation_path(const TempDir& dir, std::uint64_t generation) {
    return dir / ("catalog/" + format_catalog_generation(generation));
}

void damage(const std::string& path, std::size_t at, std::uint8_t mask) {
    Bytes bytes = read_file(path);
    bytes.at(at) ^= mask;
    write_file(path, bytes);
}

// Every ordinal of the library once, and the library's last ordinal at or
// above each.
void expect_ordinals_unique(const LogicalIrLibrary& library) {
    std::vector<UserIrOrdinal> ordinals;
    for (const auto& m : library.memberships()) ordinals.push_back(m.ordinal);
    std::sort(ordinals.begin(), ordinals.end());
    EXPECT_EQ(std::adjacent_find(ordinals.begin(), ordinals.end()), ordinals.end());
    if (!ordinals.empty()) { EXPECT_GE(library.last_ordinal(), ordinals.back()); }
}

// Three imports give generations 1..3 and ordinals 1..3; the files are kept
// so that each case starts from copies.
struct ThreeImports {
    TempDir source;
    Bytes a = decaying_noise(100, 81), b = decaying_noise(100, 82), c = decaying_noise(100, 83);
    Bytes d = decaying_noise(100, 84);
    ThreeImports() {
        const auto store = open_store(source);
        for (const Bytes* w : {&a, &b, &c}) EXPECT_TRUE(store.import_wav_snapshot(*w).has_value());
    }
    void copy_to(const TempDir& dir) const {
        fs::copy(source / "catalog", dir / "catalog");
        fs::copy(source / "objects", dir / "objects");
    }
};

// Every single-byte damage of the newest generation, as the catalog reads
// it: the library comes from generation 2, every ordinal up to 3 counts as
// given, and the damaged generation still gives C its ordinal 3 unless the
// damage hit C's id. Read only, so the loop over every byte stays fast.
TEST(CatalogRecovery, EveryByteOfTheNewestGenerationDamagedStillGivesItsOrdinals) {
    const ThreeImports fixture;
    TempDir dir;
    fixture.copy_to(dir);
    fs::remove(dir / ("objects/" + object_file_name(sha256_id(fixture.c))));  // so opening brings nothing back
    const auto store = open_store(dir);
    const std::string newest = generation_path(dir, 3);
    const Bytes intact = read_file(newest);
    const std::size_t c_id = intact.size() - 32 - 32;  // the last member's id, before the checksum
    for (std::size_t at = 0; at < intact.size(); ++at) {
        // The lowest bit (an ordinal off by one) and a whole byte in turn.
        const std::uint8_t mask = at % 2 == 0 ? 0x01 : 0xFF;
        SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(mask));
        Bytes damaged = intact;
        damaged[at] ^= mask;
        write_file(newest, damaged);
        std::vector<CatalogNotice> notices;
        const auto loaded = store.load_catalog_with_notices(notices);
        ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
        EXPECT_EQ(loaded->generation, 2u);
        EXPECT_EQ(loaded->ordinal_floor, 3u);
        EXPECT_EQ(loaded->library.last_ordinal(), 3u);
        const bool id_hit = at >= c_id && at < c_id + 32;
        const bool gives_c = std::any_of(loaded->listed.begin(), loaded->listed.end(),
                                         [&](const auto& m) { return m.id == sha256_id(fixture.c) && m.ordinal == 3; });
        EXPECT_EQ(gives_c, !id_hit);
        for (const auto& m : loaded->listed) EXPECT_LE(m.ordinal, 3u);
        ASSERT_EQ(notices.size(), 1u);
        if (testing::Test::HasFailure()) return;
    }
}

// Damages of the newest generation where its member's object is whole: the
// next open brings the member back (under its old ordinal unless the damage
// hit its id, which then no longer names its object), a state naming it
// plays it, the next import takes an ordinal above all, and the damaged file
// stays.
TEST(CatalogRecovery, TheMemberADamagedGenerationAddedComesBackOnOpen) {
    const ThreeImports fixture;
    const std::size_t length = read_file(generation_path(fixture.source, 3)).size();
    const std::size_t c_ordinal = length - 32 - 40, c_id = c_ordinal + 8;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t mask;
        bool id_hit;
    };
    const Case cases[] = {
        {"the magic", 0, 0xFF, false},
        {"the last-ordinal field", 16, 0x01, false},
        {"a namespace byte", 40, 0x01, false},
        {"C's ordinal", c_ordinal, 0x01, false},
        {"C's ordinal, high byte", c_ordinal + 7, 0x80, false},
        {"C's id", c_id + 5, 0xFF, true},
        {"the checksum", length - 1, 0x10, false},
    };
    const UserIrRecall recall_c{product_namespace(), 3, sha256_id(fixture.c)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fixture.copy_to(dir);
        damage(generation_path(dir, 3), c.at, c.mask);
        const Bytes damaged = read_file(generation_path(dir, 3));

        const auto store = open_store(dir);
        const auto& recovery = store.recovery();
        EXPECT_EQ(recovery.error, std::nullopt);
        EXPECT_EQ(recovery.restored.size(), c.id_hit ? 0u : 1u);
        EXPECT_EQ(recovery.adopted.size(), c.id_hit ? 1u : 0u);
        EXPECT_EQ(recovery.adopted_bytes, c.id_hit ? fixture.c.size() : 0u);

        const auto library = store.load_library();
        ASSERT_TRUE(library.has_value()) << to_string(library.error());
        const auto member = library->membership_by_id(sha256_id(fixture.c));
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(member->ordinal, c.id_hit ? 4u : 3u);
        EXPECT_EQ(library->membership_by_id(sha256_id(fixture.a))->ordinal, 1u);
        EXPECT_EQ(library->membership_by_id(sha256_id(fixture.b))->ordinal, 2u);
        const auto played = store.resolve_user_ir(recall_c);
        ASSERT_TRUE(played.has_value());
        ASSERT_TRUE(played->available.has_value());
        EXPECT_EQ(played->available->membership.id, sha256_id(fixture.c));
        EXPECT_EQ(played->kind, c.id_hit ? UserIrAvailability::Kind::Renumbered : UserIrAvailability::Kind::Exact);

        const auto d = store.import_wav_snapshot(fixture.d);
        ASSERT_TRUE(d.has_value()) << to_string(d.error());
        EXPECT_EQ(d->membership.ordinal, member->ordinal + 1);
        expect_ordinals_unique(*store.load_library());
        EXPECT_EQ(read_file(generation_path(dir, 3)), damaged);
    }
}

// Generations that cannot say what they held still keep their numbers'
// worth of ordinals from being given again; an IR a damaged generation lists
// whose object is gone gets its ordinal back when imported again.
TEST(CatalogRecovery, OrdinalsAreNeverGivenTwice) {
    struct Case {
        const char* what;
        bool truncate;       // the newest generation cut short (no layout fits)
        bool drop_c_object;  // C's object file gone
        UserIrOrdinal d_ordinal, c_ordinal;
    };
    const Case cases[] = {
        {"damaged, C's object gone: C gets 3 back after D", false, true, 4, 3},
        {"cut short, C whole: C adopted above generation 3", true, false, 5, 4},
        {"cut short, C's object gone", true, true, 4, 5},
    };
    const ThreeImports fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fixture.copy_to(dir);
        const std::string newest = generation_path(dir, 3);
        if (c.truncate) {
            Bytes bytes = read_file(newest);
            bytes.resize(bytes.size() - 7);
            write_file(newest, bytes);
        } else {
            damage(newest, 40, 0x01);
        }
        if (c.drop_c_object) fs::remove(dir / ("objects/" + object_file_name(sha256_id(fixture.c))));
        const auto store = open_store(dir);
        const auto d = store.import_wav_snapshot(fixture.d);
        ASSERT_TRUE(d.has_value()) << to_string(d.error());
        EXPECT_EQ(d->membership.ordinal, c.d_ordinal);
        const auto again = store.import_wav_snapshot(fixture.c);
        ASSERT_TRUE(again.has_value()) << to_string(again.error());
        EXPECT_EQ(again->membership.ordinal, c.c_ordinal);
        const auto library = store.load_library();
        ASSERT_TRUE(library.has_value());
        EXPECT_EQ(library->memberships().size(), 4u);
        expect_ordinals_unique(*library);
    }
}

// An import killed after its object was stored and before its catalog was
// published: the next open adopts the object (its ordinal was never given,
// so it takes a new one) and says so; a file in the object folder that does
// not hash to its name is counted and left as it is; a later open finds
// nothing to do.
TEST(CatalogRecovery, KilledImportsAreAdoptedOnOpen) {
    TempDir dir;
    const Bytes a = decaying_noise(100, 91), killed = decaying_noise(150, 92), other = decaying_noise(120, 93);
    {
        const auto store = open_store(dir);
        ASSERT_TRUE(store.import_wav_snapshot(a).has_value());
        ASSERT_TRUE(store.objects().import_wav_snapshot(killed).has_value());  // object stored, no catalog
    }
    const std::string foreign = dir / ("objects/" + object_file_name(sha256_id(other)));
    write_file(foreign, a);  // bytes that are not what the name says

    const auto store = open_store(dir);
    const auto& recovery = store.recovery();
    EXPECT_EQ(recovery.error, std::nullopt);
    EXPECT_TRUE(recovery.restored.empty());
    ASSERT_EQ(recovery.adopted.size(), 1u);
    EXPECT_EQ(recovery.adopted[0].id, sha256_id(killed));
    EXPECT_EQ(recovery.adopted[0].ordinal, 2u);
    EXPECT_EQ(recovery.adopted_bytes, killed.size());
    EXPECT_EQ(recovery.unusable_objects, 1u);
    EXPECT_EQ(recovery.unusable_bytes, a.size());
    EXPECT_EQ(to_string(recovery),
              "CatalogRecovery { restored: 0, adopted: 1, adopted_bytes: " + std::to_string(killed.size()) +
                  ", unusable_objects: 1, unusable_bytes: " + std::to_string(a.size()) + " }");
    EXPECT_EQ(store.load_library()->membership_by_id(sha256_id(killed)), recovery.adopted[0]);
    EXPECT_EQ(read_file(foreign), a);

    const auto catalogs = names_in(dir / "catalog");
    const auto reopened = open_store(dir);
    EXPECT_TRUE(reopened.recovery().adopted.empty());
    EXPECT_TRUE(reopened.recovery().restored.empty());
    EXPECT_EQ(names_in(dir / "catalog"), catalogs);
}

// With every kept generation damaged the store opens from its objects: each
// member comes back under the ordinal the damaged generations still give.
TEST(CatalogRecovery, EveryGenerationDamagedOpensFromTheObjects) {
    const ThreeImports fixture;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t mask;
    };
    const Case cases[] = {
        {"a namespace byte", 40, 0x01},
        {"the checksum", 0, 0x00},  // set below: the last byte
        {"the last-ordinal field", 16, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fixture.copy_to(dir);
        for (std::uint64_t g = 1; g <= 3; ++g) {
            const std::string path = generation_path(dir, g);
            const std::size_t at = c.mask == 0 ? read_file(path).size() - 1 : c.at;
            damage(path, at, c.mask == 0 ? 0x10 : c.mask);
        }
        std::vector<CatalogNotice> notices;
        const auto store = open_store(dir);
        EXPECT_EQ(store.recovery().restored.size(), 3u);
        const auto loaded = store.load_catalog_with_notices(notices);
        ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
        EXPECT_EQ(loaded->generation, 6u);  // one generation for each member brought back
        EXPECT_EQ(notices.size(), 3u);
        for (const auto& [bytes, ordinal] : {std::pair{&fixture.a, 1u}, {&fixture.b, 2u}, {&fixture.c, 3u}}) {
            const auto member = loaded->library.membership_by_id(sha256_id(*bytes));
            ASSERT_TRUE(member.has_value());
            EXPECT_EQ(member->ordinal, ordinal);
        }
        EXPECT_EQ(store.import_wav_snapshot(fixture.d)->membership.ordinal, 4u);
    }
}

}  // namespace
