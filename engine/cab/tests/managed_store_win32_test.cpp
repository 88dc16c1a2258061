// Windows: store roots are drive or share paths in UTF-8 with either
// separator, and the lock file lock_directory keeps in each folder is
// neither a stray entry nor in the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cab/managed_catalog.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"

namespace {

using namespace orvel_cab;
using namespace store_testing;
using ir_testing::product_namespace;
using OK = ManagedIrError::Kind;

// The same path with Windows' own separators.
std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

TEST(ManagedStoreWin32, DriveRootsInEitherSpellingAndUtf8) {
    TempDir dir;
    const auto ns = product_namespace();
    const std::string lib = backslashed(dir / "Bibliothe\xCC\x80que \xE2\x88\x92 IRs");
    auto store = ManagedIrLibraryStore::open(ns, lib + "\\catalog", lib + "\\objects");
    ASSERT_TRUE(store.has_value()) << to_string(store.error());
    const Bytes a = decaying_noise(200, 41);
    const auto imported = store->import_wav_snapshot(a);
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(store->objects().read_wav_snapshot(imported->membership.id), a);
    // The same store through forward slashes.
    auto again = ManagedIrLibraryStore::open(ns, dir / "Bibliothe\xCC\x80que \xE2\x88\x92 IRs/catalog",
                                             dir / "Bibliothe\xCC\x80que \xE2\x88\x92 IRs/objects");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->load_catalog()->second.memberships().size(), 1u);

    for (const std::string& relative : {std::string("rel\\catalog"), std::string("\\catalog"), std::string("C:catalog"),
                                        std::string("\\\\.\\C:\\catalog")}) {
        EXPECT_EQ(ManagedIrLibraryStore::open(ns, relative, dir / "o").error().kind, OK::InvalidRoot) << relative;
        EXPECT_EQ(ManagedIrObjectStore::open(relative).error().kind, OK::InvalidRoot) << relative;
    }
    // One root inside the other, whatever the separators say.
    EXPECT_EQ(ManagedIrLibraryStore::open(ns, backslashed(dir / "c"), dir / "c/objects").error().kind, OK::InvalidRoot);
    EXPECT_EQ(ManagedIrLibraryStore::open(ns, dir / "o/catalog", backslashed(dir / "o")).error().kind, OK::InvalidRoot);
    EXPECT_TRUE(path_has_only_real_directory_components(platform::system_file_system(), "C:\\"));
    EXPECT_TRUE(path_has_only_real_directory_components(platform::system_file_system(), backslashed(dir.path())));
}

TEST(ManagedStoreWin32, TheLockFileIsNotAStrayEntry) {
    TempDir dir;
    auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->import_wav_snapshot(decaying_noise(200, 42)).has_value());
    ASSERT_TRUE(store->import_wav_snapshot(decaying_noise(200, 43)).has_value());
    ASSERT_TRUE(fs::is_regular_file(dir / "catalog/.lock"));
    std::vector<CatalogNotice> notices;
    const auto loaded = store->load_catalog_with_notices(notices);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->generation, 2u);
    EXPECT_TRUE(notices.empty()) << to_string(notices.front());
    // A stray entry beside it is still reported.
    write_file(dir / "catalog/notes.txt", {});
    ASSERT_TRUE(store->load_catalog_with_notices(notices).has_value());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].name, "notes.txt");
}

}  // namespace
