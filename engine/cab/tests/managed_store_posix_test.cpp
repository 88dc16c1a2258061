// POSIX: links, FIFOs and sockets where the store expects its own files and
// folders, and roots reached through links.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cab/managed_catalog.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"

namespace {

using namespace orvel_cab;
using namespace store_testing;
using ir_testing::product_namespace;
using K = ManagedIrLibraryError::Kind;
using OK = ManagedIrError::Kind;

// Makes a link to `target`, a FIFO or a bound socket at `path`.
void make_hostile_entry(const std::string& kind, const std::string& path, const std::string& target) {
    // A kind other than "link" or "fifo" makes a socket, and only the link uses the target. A
    // failed assertion here returns from this helper alone; the calling test goes on.
    if (kind == "link") {
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    } else if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address holds the path in a fixed array, 108 bytes on Linux, and the copy below
        // includes the terminating zero. The strict comparison leaves room for it, so 107
        // characters is the longest path that fits there.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Binding is what creates the entry in the file system. Closing the descriptor afterwards
        // doesn't remove it, so the socket file stays for the test to find.
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(sock);
    }
}

TEST(ManagedCatalogPosix, HostileEntriesUnderACatalogName) {
    ::alarm(20);  // watchdog: a blocking open ends the test binary
    for (const char* kind : {"link", "fifo", "socket"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
        ASSERT_TRUE(store.has_value());
        // A valid snapshot of an empty library, so a store that followed the link would load it
        // without complaint and the test would notice. It lies beside the catalog folder, not in
        // it, and so causes no notice of its own.
        write_file(dir / "elsewhere",
                   *encode_logical_ir_library_snapshot(LogicalIrLibrary::create(product_namespace())));
        make_hostile_entry(kind, dir / "catalog/catalog-00000000000000000001.ollib", dir / "elsewhere");
        // Never read through: a damaged generation, as a conflict; with no
        // intact one the catalog reads empty, above the ordinal it may hold.
        std::vector<CatalogNotice> notices;
        const auto loaded = store->load_catalog_with_notices(notices);
        ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
        EXPECT_EQ(loaded->generation, 0u);
        EXPECT_EQ(loaded->library.last_ordinal(), 1u);
        // Exactly one notice: the entry must be neither skipped silently nor reported twice.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, CatalogNotice::Kind::DamagedGeneration);
        ASSERT_TRUE(notices[0].error.has_value());
        EXPECT_EQ(notices[0].error->kind, K::CatalogConflict);
    }
    ::alarm(0);
}

TEST(ManagedCatalogPosix, ANameThatIsNotUtf8IsAStrayEntry) {
    TempDir dir;
    auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "catalog", dir / "objects");
    ASSERT_TRUE(store.has_value());
    // Publishes generation 1, giving the load an intact catalog to find next to the odd name.
    ASSERT_TRUE(store->import_wav_snapshot(decaying_noise(100, 14)).has_value());
    // The byte 0xff can't occur in valid UTF-8, so code that converts names strictly would fail on
    // this entry.
    write_file(dir / "catalog/bad\xff", {});
    std::vector<CatalogNotice> notices;
    const auto loaded = store->load_catalog_with_notices(notices);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->generation, 1u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, CatalogNotice::Kind::StrayEntry);
    // The name comes back byte for byte, without replacement characters, so it still identifies
    // the file on disk.
    EXPECT_EQ(notices[0].name, "bad\xff");
}

TEST(ManagedCatalogPosix, ACatalogRootMadeALinkAfterOpeningIsRefused) {
    TempDir dir;
    auto store = ManagedIrLibraryStore::open(product_namespace(), dir / "x/catalog", dir / "x/objects");
    ASSERT_TRUE(store.has_value());
    fs::rename(dir / "x/catalog", dir / "x/real");
    // The old path again leads to the very same folder and contents. Only the link in the path has
    // changed, so it alone explains the refusals below.
    fs::create_directory_symlink(dir / "x/real", dir / "x/catalog");
    EXPECT_EQ(store->load_catalog().error().kind, K::CatalogPersistence);
    // Publishing has to check the root as loading does; a check made only at the open would let
    // this write go through the link.
    EXPECT_EQ(store->publish_catalog_generation(1, {}).error().kind, K::CatalogPersistence);
}

TEST(ManagedObjectStorePosix, HostileEntriesUnderAnObjectName) {
    const Bytes a = decaying_noise(200, 4);
    const std::string name = object_file_name(sha256_id(a));
    ::alarm(20);  // watchdog: a blocking open ends the test binary
    for (const char* kind : {"link", "fifo", "socket"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const auto store = ManagedIrObjectStore::open(dir.path());
        // Holds exactly the bytes the object should have. Following the link would therefore give
        // a matching hash, and only a check of the entry's type can turn it into a conflict.
        write_file(dir / "elsewhere", a);
        make_hostile_entry(kind, dir / name, dir / "elsewhere");
        EXPECT_EQ(store->import_wav_snapshot(a).error().kind, OK::ObjectConflict);
        EXPECT_EQ(store->read_wav_snapshot(sha256_id(a)).error().kind, OK::ObjectConflict);
        // The refused import must leave no stage in the store's folder, whichever kind of entry is
        // in the way.
        EXPECT_FALSE(has_stage(dir.path()));
    }
    ::alarm(0);
}

TEST(ManagedObjectStorePosix, RootsThroughLinks) {
    TempDir dir;
    // A root reached through a link is resolved once and works.
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "home-link");
    const auto linked = ManagedIrObjectStore::open(dir / "home-link/objects");
    ASSERT_TRUE(linked.has_value());
    // The stored root names the real folder, with the link already replaced. The expected value
    // goes through canonical because the temporary folder may itself be reached through a link.
    EXPECT_EQ(linked->root(), fs::canonical(dir.path()).string() + "/real/objects");
    const Bytes a = decaying_noise(100, 8);
    ASSERT_TRUE(linked->import_wav_snapshot(a).has_value());

    // A link swapped in after opening is refused for writing and reading.
    fs::rename(dir / "real/objects", dir / "moved");
    // The root's last component is now a link to the moved folder, which still holds the first
    // object.
    fs::create_directory_symlink(dir / "moved", dir / "real/objects");
    // A new WAV is used so that the import would have to write. The error is ObjectPersistence,
    // not ObjectConflict, because the root is at fault and not an entry in it.
    EXPECT_EQ(linked->import_wav_snapshot(decaying_noise(100, 9)).error().kind, OK::ObjectPersistence);
    EXPECT_EQ(linked->read_wav_snapshot(sha256_id(a)).error().kind, OK::ObjectPersistence);
    // Still just the first object: the refused import wrote neither an object nor a stage through
    // the link.
    EXPECT_EQ(names_in(dir / "moved").size(), 1u);

    // The boundary case: the root folder has no named component that could be a link, and it must
    // still count as real.
    EXPECT_TRUE(path_has_only_real_directory_components(platform::system_file_system(), "/"));
}

}  // namespace
