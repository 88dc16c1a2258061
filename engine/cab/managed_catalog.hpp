#pragma once

// The managed IR library store: the object store plus a catalog directory of
// numbered generations of the logical IR library ("catalog-" + 20 digits +
// ".ollib", each a whole catalog snapshot). The newest generation that
// verifies is the current catalog; a new one is published with the number
// after the highest present by a stage file
// (".managed-ir-catalog-stage-{pid}-{n}") and a no-replace rename, and an
// import that loses the number to another writer starts over from the
// newest catalog.
//
// Nothing a user stored is made unreachable by one bad entry: a stray entry
// in the catalog directory, or a generation that is damaged (unreadable, not
// a plain file, or failing its checks), is reported as a notice and passed
// over; the library opens from the newest generation that verifies (empty
// when none does). A damaged generation is never removed. Once a new
// generation is durable, the intact generations beyond the newest
// k_kept_catalog_generations intact ones are removed; stage files that killed
// writers left are swept when the store opens (see sweep_stages).
//
// No ordinal is given twice: a new member's ordinal is above every ordinal
// any generation on disk, damaged or not, can have given. Opening the store
// brings every whole object file the catalog does not list back into the
// library (see CatalogRecovery), so neither a damaged generation nor an import
// killed before its catalog was published leaves an IR outside it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cab/availability.hpp"
#include "engine/cab/logical_library.hpp"
#include "engine/cab/managed_library.hpp"
#include "engine/cab/snapshot.hpp"
#include "platform/user_data.hpp"

namespace orvel_cab {

inline constexpr std::size_t k_catalog_file_limit = 164028;
inline constexpr int k_catalog_publication_attempts = 128;
// Intact generations kept when a new one is published (the new one counted).
inline constexpr int k_kept_catalog_generations = 3;
inline constexpr std::string_view k_catalog_stage_prefix = ".managed-ir-catalog-stage-";

struct ManagedIrLibraryError {
    enum class Kind : std::uint8_t {
        Object = 0,
        CatalogPersistence = 1,
        CatalogConflict = 2,
        SnapshotEncoding = 3,
        SnapshotDecoding = 4,
        LogicalMutation = 5,
        GenerationExhausted = 6,
        CatalogPublicationStatusUnknown = 7,
        PublicationContention = 8,
    };
    Kind kind;
    std::optional<ManagedIrError> object = {};
    std::optional<LogicalIrSnapshotEncodeError> encode = {};
    std::optional<LogicalIrSnapshotError> decode = {};
    std::optional<UserIrAppendError> append = {};
    // A failed system call behind the error, as in ManagedIrError.
    int os_error = 0;
    std::string path = {};
    bool operator==(const ManagedIrLibraryError&) const = default;
};
std::string display_text(const ManagedIrLibraryError& error);
std::string to_string(const ManagedIrLibraryError& error);

// An entry of the catalog directory that the catalog was read without.
struct CatalogNotice {
    enum class Kind : std::uint8_t {
        StrayEntry,         // not a catalog file or a stage of this store
        DamagedGeneration,  // a generation's name, but it does not verify
    };
    Kind kind;
    std::string name;                            // the entry's name in the catalog directory
    std::optional<ManagedIrLibraryError> error;  // DamagedGeneration: why it does not verify
    bool operator==(const CatalogNotice&) const = default;
};
// "StrayEntry(notes.txt)", "DamagedGeneration { name: catalog-...2.ollib,
// error: SnapshotDecoding(...) }".
std::string to_string(const CatalogNotice& notice);

// The catalog as read: the library of the newest generation that verifies.
struct CatalogLoad {
    std::uint64_t generation = 0;         // where the library comes from; 0: no generation, empty library
    std::uint64_t newest_generation = 0;  // the highest generation named in the directory, damaged or not
    LogicalIrLibrary library;
    // The highest ordinal that any generation on disk, damaged or not, can
    // have given out; the library's last ordinal is raised to it, so a new
    // member's ordinal is above every one ever given.
    UserIrOrdinal ordinal_floor = 0;
    // The ordinals the generations on disk give ids: those of intact
    // generations, then those a damaged one vouches for. An IR that joins
    // again gets its listed ordinal back where no member holds it.
    std::vector<UserIrMembership> listed = {};
};

// What opening the store did for whole object files that the current
// catalog does not list (a member of a damaged generation, an import killed
// between storing its object and publishing its catalog): each joins the
// library again, under its old ordinal where a generation on disk still
// gives it, else under a new one and counted here so the user can be told.
struct CatalogRecovery {
    std::vector<UserIrMembership> restored;  // back under their old ordinals
    std::vector<UserIrMembership> adopted;   // no old ordinal known: new ones
    std::uint64_t adopted_bytes = 0;
    // Object files that do not verify against their names or do not decode:
    // left as they are.
    std::size_t unusable_objects = 0;
    std::uint64_t unusable_bytes = 0;
    // Why the recovery stopped early (it runs again at the next open).
    std::optional<ManagedIrLibraryError> error = {};
    bool operator==(const CatalogRecovery&) const = default;
};
// "CatalogRecovery { restored: 1, adopted: 2, adopted_bytes: 900,
// unusable_objects: 0, unusable_bytes: 0 }", with the error last when there is one.
std::string to_string(const CatalogRecovery& recovery);

struct ManagedIrLibraryImport {
    UserIrMembership membership;
    bool already_present = false;
};

struct CatalogPublishOutcome {
    bool generation_taken = false;
};

// <user data>/vantrel/brisko-full/ir-library, which holds objects/ and
// catalog/; none when the environment names no user data folder.
std::optional<std::string> default_ir_library_root(
    const platform::UserDataEnvironment& environment = platform::UserDataEnvironment::from_process());

// What a name in the catalog directory is: the catalog of a generation
// (exactly as formatted, generation >= 1), a canonical catalog stage name
// (".managed-ir-catalog-stage-{pid >= 1}-{n}", no sign or leading zero), or
// a conflict (anything else, invalid UTF-8 included).
struct CatalogEntryName {
    enum class Kind : std::uint8_t { Catalog, Stage, Conflict };
    Kind kind;
    std::uint64_t generation = 0;  // Catalog
};
CatalogEntryName classify_catalog_entry_name(std::string_view name);

// "catalog-00000000000000000001.ollib" for generation 1.
std::string format_catalog_generation(std::uint64_t generation);

class ManagedIrLibraryStore {
public:
    // The catalog and object directories must be distinct and neither inside
    // the other.
    static std::expected<ManagedIrLibraryStore, ManagedIrError> open(
        const IrLibraryNamespace& ns, const std::string& catalog_root, const std::string& object_root,
        platform::FileSystem& fs = platform::system_file_system());

    // The catalog (generation and library) of load_catalog_with_notices,
    // without its notices.
    std::expected<std::pair<std::uint64_t, LogicalIrLibrary>, ManagedIrLibraryError> load_catalog() const;
    // Reads the newest generation that verifies; notices name every stray
    // entry and every damaged generation (also on failure). When generations
    // exist and none verifies, an empty library (generation 0) whose last
    // ordinal is above everything the damaged ones can have given.
    std::expected<CatalogLoad, ManagedIrLibraryError> load_catalog_with_notices(
        std::vector<CatalogNotice>& notices) const;
    std::expected<LogicalIrLibrary, ManagedIrLibraryError> load_library() const;
    std::expected<ManagedIrLibraryImport, ManagedIrLibraryError> import_wav_snapshot(
        std::span<const std::uint8_t> bytes) const;
    std::expected<CatalogPublishOutcome, ManagedIrLibraryError> publish_catalog_generation(
        std::uint64_t generation, std::span<const std::uint8_t> snapshot) const;
    std::expected<std::vector<std::uint8_t>, ManagedIrLibraryError> read_catalog_bytes(const std::string& path) const;

    // The newest library and what a recall can play from it (errors of the
    // availability as Object).
    std::expected<std::pair<LogicalIrLibrary, UserIrAvailability>, ManagedIrLibraryError> resolve_user_ir_snapshot(
        const UserIrRecall& recall) const;
    std::expected<UserIrAvailability, ManagedIrLibraryError> resolve_user_ir(const UserIrRecall& recall) const;

    const ManagedIrObjectStore& objects() const noexcept { return objects_; }
    const std::string& catalog_root() const noexcept { return catalog_root_; }
    const IrLibraryNamespace& library_namespace() const noexcept { return namespace_; }
    // What open did for the object files the catalog did not list.
    const CatalogRecovery& recovery() const noexcept { return recovery_; }

private:
    ManagedIrLibraryStore(platform::FileSystem& fs, const IrLibraryNamespace& ns, std::string catalog_root,
                          ManagedIrObjectStore objects)
        : fs_(&fs), namespace_(ns), catalog_root_(std::move(catalog_root)), objects_(std::move(objects)) {}

    // Removes a catalog stage; CatalogPersistence when that fails other than
    // by absence, else the given error.
    ManagedIrLibraryError fail_after_catalog_cleanup(const std::string& stage, ManagedIrLibraryError error) const;
    std::expected<void, ManagedIrLibraryError> cleanup_catalog_stage(const std::string& stage) const;
    // Adds id to a loaded catalog's library (under its listed ordinal where
    // that is free, else above the floor) and encodes it, for publication as
    // the next generation.
    std::expected<std::pair<std::vector<std::uint8_t>, UserIrMembership>, ManagedIrLibraryError> next_snapshot(
        CatalogLoad& loaded, const ManagedIrId& id) const;
    // Brings back the whole object files the current catalog does not list.
    CatalogRecovery recover_unlisted_objects() const;
    // The library a catalog file holds, or why it does not verify.
    std::expected<LogicalIrLibrary, ManagedIrLibraryError> read_generation(std::uint64_t generation) const;
    // Whether the directory names a generation above this one.
    bool newer_generation_present(std::uint64_t generation) const;
    // Removes the intact generations beyond the newest kept ones; damaged
    // generations stay. Best effort: run after a publication is durable.
    void prune_catalog_generations() const;

    platform::FileSystem* fs_;
    IrLibraryNamespace namespace_;
    std::string catalog_root_;
    ManagedIrObjectStore objects_;
    CatalogRecovery recovery_;
};

}  // namespace orvel_cab
