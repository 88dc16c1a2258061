/*
 * Stores the library as numbered snapshot files and publishes a change by writing a stage file,
 * reading it back and renaming it to the next number. Loading reads the generations present: the
 * newest one that decodes becomes the library, and all of them together decide which ordinals
 * count as spent. Opening a store sweeps stages and then imports object files the library does not
 * list. An import stores the object before the catalog that names it. Writers are kept apart by a
 * rename that refuses to replace, and the loser loads again and retries.
 */
#include "engine/cab/managed_catalog.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "engine/cab/catalog_salvage.hpp"
#include "platform/absolute_path.hpp"
#include "platform/files/io_error.hpp"
#include "platform/text_form.hpp"
#include "platform/utf8.hpp"

namespace orvel_cab {

namespace {

using K = ManagedIrLibraryError::Kind;

constexpr std::string_view k_catalog_head = "catalog-";
constexpr std::string_view k_catalog_tail = ".ollib";

std::unexpected<ManagedIrLibraryError> fail(K kind) { return std::unexpected(ManagedIrLibraryError{kind}); }
ManagedIrLibraryError io_error_of(K kind, const std::string& path, int os_error) {
    // The empty braces are the object, encode, decode and append errors, which a plain I/O failure
    // leaves unset.
    return ManagedIrLibraryError{kind, {}, {}, {}, {}, os_error, path};
}
std::unexpected<ManagedIrLibraryError> fail_io(K kind, const std::string& path, int os_error) {
    return std::unexpected(io_error_of(kind, path, os_error));
}
ManagedIrLibraryError object_error(ManagedIrError e) { return ManagedIrLibraryError{K::Object, e}; }

// Listing again after a generation vanished mid-read (pruned by another
// writer) settles within a few passes; more is a directory in upheaval.
constexpr int k_catalog_listing_attempts = 8;

template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: ec reports empty or overflowing text, while "12x" parses as 12
    // without an error and is caught only by the end position.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The generation a catalog file name carries, or none when the name is not
// exactly a formatted generation of at least 1.
std::optional<std::uint64_t> catalog_generation_of(std::string_view name) {
    // 34 is the 8-character head, 20 digits and the 6-character tail. Twenty digits are enough for
    // the largest 64-bit value.
    if (name.size() != 34 || !name.starts_with(k_catalog_head) || !name.ends_with(k_catalog_tail)) return std::nullopt;
    const auto generation = parse_decimal<std::uint64_t>(name.substr(8, 20));
    // Formatting the number again ties this parser to format_catalog_generation, so a generation
    // has exactly one accepted file name.
    if (!generation || *generation == 0 || format_catalog_generation(*generation) != name) return std::nullopt;
    return generation;
}

bool inside(const std::string& path, const std::string& directory) {
    if (path == directory) return true;
    if (!path.starts_with(directory)) return false;
    // A root ("/", "C:\\") ends with its separator.
    if (!directory.empty() && platform::is_path_separator(directory.back())) return true;
    // The character after the prefix must be a separator, otherwise "/a/bc" would count as inside
    // "/a/b".
    return path.size() > directory.size() && platform::is_path_separator(path[directory.size()]);
}

// The ordinal the generations on disk give id, when no member holds it now
// and no generation gives it another id.
std::optional<UserIrOrdinal> free_listed_ordinal(const CatalogLoad& loaded, const ManagedIrId& id) {
    // listed holds the intact generations newest first and salvaged members last, so the first
    // match is the most recent word on this id.
    const auto own =
        std::find_if(loaded.listed.begin(), loaded.listed.end(), [&](const UserIrMembership& m) { return m.id == id; });
    if (own == loaded.listed.end() || loaded.library.holds_ordinal(own->ordinal)) return std::nullopt;
    // If one generation gives 5 to this id and another gives 5 to a different one, a saved recall
    // of 5 could mean either. The ordinal is then treated as unavailable and the IR is appended
    // under a new one.
    const bool contested = std::any_of(loaded.listed.begin(), loaded.listed.end(), [&](const UserIrMembership& m) {
        return m.ordinal == own->ordinal && m.id != id;
    });
    if (contested) return std::nullopt;
    return own->ordinal;
}

}  // namespace

// Gives a fixed sentence for each kind, without the path or the nested error; to_string adds
// those.
std::string display_text(const ManagedIrLibraryError& error) {
    switch (error.kind) {
        case K::Object: return "managed IR object operation failed";
        case K::CatalogPersistence: return "managed IR catalog persistence failed";
        case K::CatalogConflict: return "managed IR catalog conflicts with existing storage";
        case K::SnapshotEncoding: return "managed IR catalog snapshot encoding failed";
        case K::SnapshotDecoding: return "managed IR catalog snapshot decoding failed";
        case K::LogicalMutation: return "managed IR logical catalog mutation failed";
        case K::GenerationExhausted: return "managed IR catalog generation is exhausted";
        case K::CatalogPublicationStatusUnknown: return "managed IR catalog publication status is unknown";
        case K::PublicationContention: return "managed IR catalog publication contention is excessive";
    }
    return "managed IR library error";
}

namespace {

std::string variant_text(const ManagedIrLibraryError& error) {
    switch (error.kind) {
        // The nested error is optional, so a kind set without one prints an empty field.
        case K::Object: return platform::text_single("Object", error.object ? to_string(*error.object) : "");
        case K::CatalogPersistence: return "CatalogPersistence";
        case K::CatalogConflict: return "CatalogConflict";
        case K::SnapshotEncoding:
            return platform::text_single("SnapshotEncoding", error.encode ? to_string(*error.encode) : "");
        case K::SnapshotDecoding:
            return platform::text_single("SnapshotDecoding", error.decode ? to_string(*error.decode) : "");
        case K::LogicalMutation:
            return platform::text_single("LogicalMutation", error.append ? to_string(*error.append) : "");
        case K::GenerationExhausted: return "GenerationExhausted";
        case K::CatalogPublicationStatusUnknown: return "CatalogPublicationStatusUnknown";
        case K::PublicationContention: return "PublicationContention";
    }
    return "ManagedIrLibraryError";
}

}  // namespace

std::string to_string(const ManagedIrLibraryError& error) {
    // An os_error of 0 means that no system error was recorded, so there is nothing to add to the
    // variant.
    if (error.os_error == 0) return variant_text(error);
    return platform::text_fields(variant_text(error),
                                 {{"path", error.path}, {"error", platform::io_error_from_errno(error.os_error).text}});
}

std::string to_string(const CatalogNotice& notice) {
    switch (notice.kind) {
        case CatalogNotice::Kind::StrayEntry: return platform::text_single("StrayEntry", notice.name);
        case CatalogNotice::Kind::DamagedGeneration:
            return platform::text_fields(
                "DamagedGeneration", {{"name", notice.name}, {"error", notice.error ? to_string(*notice.error) : ""}});
    }
    return "CatalogNotice";
}

std::string to_string(const CatalogRecovery& recovery) {
    using platform::to_text;
    const std::string restored = to_text(recovery.restored.size()), adopted = to_text(recovery.adopted.size()),
                      adopted_bytes = to_text(recovery.adopted_bytes), unusable = to_text(recovery.unusable_objects),
                      unusable_bytes = to_text(recovery.unusable_bytes);
    if (!recovery.error) {
        return platform::text_fields("CatalogRecovery", {{"restored", restored},
                                                         {"adopted", adopted},
                                                         {"adopted_bytes", adopted_bytes},
                                                         {"unusable_objects", unusable},
                                                         {"unusable_bytes", unusable_bytes}});
    }
    // The counts are printed beside the error because recovery may have imported several objects
    // before it stopped.
    return platform::text_fields("CatalogRecovery", {{"restored", restored},
                                                     {"adopted", adopted},
                                                     {"adopted_bytes", adopted_bytes},
                                                     {"unusable_objects", unusable},
                                                     {"unusable_bytes", unusable_bytes},
                                                     {"error", to_string(*recovery.error)}});
}

std::optional<std::string> default_ir_library_root(const platform::UserDataEnvironment& environment) {
    const auto base = platform::user_data_base(environment);
    if (!base) return std::nullopt;
    return *base + "/vantrel/brisko-full/ir-library";
}

// A name that is neither a canonical stage nor a formatted generation is a Conflict. Loading
// reports such entries as stray, and pruning and the search for newer generations pass over them.
CatalogEntryName classify_catalog_entry_name(std::string_view name) {
    using N = CatalogEntryName::Kind;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    if (!platform::is_valid_utf8(bytes)) return {N::Conflict};
    if (name.starts_with(k_catalog_stage_prefix)) {
        // A name with the stage prefix is judged only as a stage; if it is malformed it becomes a
        // Conflict and is not tried as a catalog.
        return {canonical_stage_name(name, k_catalog_stage_prefix) ? N::Stage : N::Conflict};
    }
    const auto generation = catalog_generation_of(name);
    if (!generation) return {N::Conflict};
    return {N::Catalog, *generation};
}

std::string format_catalog_generation(std::uint64_t generation) {
    std::string digits = platform::to_text(generation);
    // Generation 42 becomes catalog-00000000000000000042.ollib. The padding makes name order equal
    // number order, and a 64-bit value has at most 20 digits, so the subtraction cannot wrap.
    return std::string(k_catalog_head) + std::string(20 - digits.size(), '0') + digits + std::string(k_catalog_tail);
}

std::expected<ManagedIrLibraryStore, ManagedIrError> ManagedIrLibraryStore::open(const IrLibraryNamespace& ns,
                                                                                 const std::string& catalog_root,
                                                                                 const std::string& object_root,
                                                                                 platform::FileSystem& fs) {
    // Both roots are checked before either is established, so a relative object root does not
    // leave a new catalog directory behind.
    if (platform::absolute_root_length(catalog_root) == 0 || platform::absolute_root_length(object_root) == 0) {
        return std::unexpected(ManagedIrError{ManagedIrError::Kind::InvalidRoot});
    }
    auto catalog = establish_managed_root(fs, catalog_root);
    if (!catalog) return std::unexpected(catalog.error());
    auto objects = ManagedIrObjectStore::open(object_root, fs);
    if (!objects) return std::unexpected(objects.error());
    // The established paths are compared, not the ones passed in, and in both directions, because
    // either root could contain the other. Nested or equal roots would mix object files with
    // catalog entries.
    if (inside(*catalog, objects->root()) || inside(objects->root(), *catalog)) {
        return std::unexpected(ManagedIrError{ManagedIrError::Kind::InvalidRoot});
    }
    // Stages are swept before recovery, whose imports create stages of their own.
    sweep_stages(fs, *catalog, k_catalog_stage_prefix);
    ManagedIrLibraryStore store(fs, ns, std::move(*catalog), std::move(*objects));
    // A failed recovery does not fail the open: the store is still returned, with the error kept
    // in recovery_.
    store.recovery_ = store.recover_unlisted_objects();
    return store;
}

namespace {

// The id an object file's name carries, or none for any other entry.
std::optional<ManagedIrId> object_id_of(const std::string& name) {
    // 68 is 64 hex digits, the length of a SHA-256 digest, plus the 4 characters of ".wav".
    if (name.size() != 68 || !name.ends_with(".wav")) return std::nullopt;
    const auto digest = platform::from_hex(std::string_view(name).substr(0, 64));
    if (!digest) return std::nullopt;
    const ManagedIrId id = ManagedIrId::from_digest(*digest);
    if (object_file_name(id) != name) return std::nullopt;  // upper-case digits: not a name the store gives
    return id;
}

struct UnlistedObject {
    ManagedIrId id;
    std::optional<UserIrOrdinal> ordinal;  // the free ordinal a generation gives it
};

// Old ordinals first, in their order, then the rest by name.
bool recovered_before(const UnlistedObject& a, const UnlistedObject& b) {
    // Objects with ordinals 7, none and 3 come out as 3, 7, none. Ids break the remaining ties, so
    // the order of import, and with it the ordinals given to adopted objects, does not depend on
    // how the file system lists names.
    if (a.ordinal.has_value() != b.ordinal.has_value()) return a.ordinal.has_value();
    if (a.ordinal && *a.ordinal != *b.ordinal) return *a.ordinal < *b.ordinal;
    return a.id.bytes < b.id.bytes;
}

}  // namespace

// Decides from one load and one listing which objects lack a membership, then imports them one by
// one. Work already done is not undone on an error: the report returns with what was restored or
// adopted so far.
CatalogRecovery ManagedIrLibraryStore::recover_unlisted_objects() const {
    CatalogRecovery report;
    std::vector<CatalogNotice> notices;
    const auto loaded = load_catalog_with_notices(notices);
    if (!loaded) {
        report.error = loaded.error();
        return report;
    }
    const auto names = fs_->list(objects_.root());
    if (!names) {
        report.error = object_error(
            ManagedIrError{ManagedIrError::Kind::ObjectPersistence, 0, std::nullopt, names.error(), objects_.root()});
        return report;
    }
    std::vector<UnlistedObject> unlisted;
    for (const auto& name : *names) {
        const auto id = object_id_of(name);
        // Objects that are already members are skipped by name alone; their contents are not read
        // here.
        if (!id || loaded->library.membership_by_id(*id)) continue;
        unlisted.push_back({*id, free_listed_ordinal(*loaded, *id)});
    }
    std::sort(unlisted.begin(), unlisted.end(), recovered_before);

    const auto count_unusable = [&](const ManagedIrId& id) {
        ++report.unusable_objects;
        const auto info = fs_->entry_info(objects_.object_path(id));
        // The object is counted even when its size cannot be read, so unusable_bytes may be lower
        // than the true total.
        if (info) report.unusable_bytes += info->size;
    };
    for (const auto& object : unlisted) {
        const auto bytes = objects_.read_wav_snapshot(object.id);
        if (!bytes) {
            // An unavailable object is passed over without being counted. Other read failures
            // count as unusable, and neither case ends the recovery.
            if (bytes.error().kind != ManagedIrError::Kind::ObjectUnavailable) count_unusable(object.id);
            continue;
        }
        // Joining goes the way of an import, one generation each: it meets
        // other writers as an import does, and no generation gives an
        // ordinal above its number.
        const auto joined = import_wav_snapshot(*bytes);
        if (!joined) {
            const auto& error = joined.error();
            // A file that does not decode as a source concerns only itself, so the loop goes on.
            // Other errors end the recovery, with the objects joined so far still in the report.
            if (error.kind == K::Object && error.object && error.object->kind == ManagedIrError::Kind::SourceDecoding) {
                count_unusable(object.id);
                continue;
            }
            report.error = error;
            return report;
        }
        // import_wav_snapshot loads the catalog anew and chooses the ordinal itself, so the
        // planned one may have been taken meanwhile. An object planned for 4 that joined as 9 is
        // reported as adopted, not restored.
        if (object.ordinal && joined->membership.ordinal == *object.ordinal) {
            report.restored.push_back(joined->membership);
        } else {
            report.adopted.push_back(joined->membership);
            report.adopted_bytes += bytes->size();
        }
    }
    return report;
}

// CatalogPersistence stands for a call that failed, CatalogConflict for an entry that is not a
// regular file, is too large or changed while it was being read.
std::expected<std::vector<std::uint8_t>, ManagedIrLibraryError> ManagedIrLibraryStore::read_catalog_bytes(
    const std::string& path) const {
    const auto info = fs_->entry_info(path);
    if (!info) return fail(K::CatalogPersistence);
    // Tested before opening, so a directory or pipe is not opened as a catalog, and the limit
    // bounds the buffer read below.
    if (info->kind != platform::EntryKind::Regular || info->size > k_catalog_file_limit)
        return fail(K::CatalogConflict);
    const auto file = fs_->open_read(path);
    if (!file) return fail(K::CatalogPersistence);
    const auto handle = fs_->handle_info(*file);
    if (!handle) return fail(K::CatalogPersistence);
    // The path may have been given to another file between the first look and the open, so the
    // opened handle is compared with what was seen.
    if (handle->kind != platform::EntryKind::Regular || handle->size != info->size) return fail(K::CatalogConflict);
    auto bytes = platform::read_bounded(*fs_, *file, static_cast<std::size_t>(info->size));
    if (!bytes) return fail(K::CatalogPersistence);
    // A shorter result means that the file shrank after its size was taken.
    if (bytes->size() != info->size) return fail(K::CatalogConflict);
    return std::move(*bytes);
}

// Succeeds only when the bytes decode under this store's namespace, which is the test of an intact
// generation that pruning relies on.
std::expected<LogicalIrLibrary, ManagedIrLibraryError> ManagedIrLibraryStore::read_generation(
    std::uint64_t generation) const {
    const auto bytes = read_catalog_bytes(path_in_folder(catalog_root_, format_catalog_generation(generation)));
    if (!bytes) return std::unexpected(bytes.error());
    auto library = decode_logical_ir_library_snapshot(namespace_, *bytes);
    if (!library) return std::unexpected(ManagedIrLibraryError{K::SnapshotDecoding, {}, {}, library.error()});
    return std::move(*library);
}

// Suppose generation 7 is damaged and 6 is intact with last ordinal 4. The result has generation
// 6, newest_generation 7 and an ordinal floor of 7 unless salvage raises it, so the next new IR
// gets ordinal 8 and is published as generation 8. Damage becomes a notice, not an error.
std::expected<CatalogLoad, ManagedIrLibraryError> ManagedIrLibraryStore::load_catalog_with_notices(
    std::vector<CatalogNotice>& notices) const {
    using N = CatalogNotice::Kind;
    // The path is checked at each load, not only at open, because a component may have been
    // replaced by a link since.
    if (!path_has_only_real_directory_components(*fs_, catalog_root_)) return fail(K::CatalogPersistence);
    for (int pass = 0; pass < k_catalog_listing_attempts; ++pass) {
        // Notices describe a single pass. Without clearing, a repeated pass would report the same
        // entry twice; it also empties what the caller passed in.
        notices.clear();
        const auto names = fs_->list(catalog_root_);
        if (!names) return fail_io(K::CatalogPersistence, catalog_root_, names.error());
        std::vector<std::uint64_t> generations;
        for (const auto& name : *names) {
            if (platform::is_directory_lock_entry(name)) continue;
            const auto entry = classify_catalog_entry_name(name);
            if (entry.kind == CatalogEntryName::Kind::Conflict) {
                notices.push_back({N::StrayEntry, name, std::nullopt});
            } else if (entry.kind == CatalogEntryName::Kind::Stage) {
                const auto info = fs_->entry_info(path_in_folder(catalog_root_, name));
                // Another writer's stage may be renamed or removed between the
                // listing and this look: gone is as good as tolerated. A plain
                // file is a stage at work or left by a killed writer.
                if (!info && info.error() == ENOENT) continue;
                if (!info || info->kind != platform::EntryKind::Regular) notices.push_back({N::StrayEntry, name, {}});
            } else {
                generations.push_back(entry.generation);
            }
        }
        // Sorting through reverse iterators gives descending order, so the first generation that
        // decodes below is the newest intact one.
        std::sort(generations.rbegin(), generations.rend());
        // Damaged generations count as well, since their names are taken. An empty directory gives
        // 0, which makes 1 the first number published.
        const std::uint64_t newest = generations.empty() ? 0 : generations.front();
        std::optional<CatalogLoad> current;
        UserIrOrdinal floor = 0;
        std::vector<UserIrMembership> listed, vouched;
        bool vanished = false;
        // Every generation is read: the newest intact one is the catalog, and
        // all of them together say which ordinals were ever given.
        for (const std::uint64_t generation : generations) {
            const std::string name = format_catalog_generation(generation);
            const std::string path = path_in_folder(catalog_root_, name);
            const auto bytes = read_catalog_bytes(path);
            // A failed read is given a decode error only so that both failures share the path
            // below; the notice carries the read error itself.
            auto library = bytes ? decode_logical_ir_library_snapshot(namespace_, *bytes)
                                 : std::expected<LogicalIrLibrary, LogicalIrSnapshotError>(
                                       std::unexpected(LogicalIrSnapshotError::Malformed));
            if (library) {
                // Uses last_ordinal rather than the highest member, because ordinals of removed
                // IRs are spent too.
                floor = std::max(floor, library->last_ordinal());
                listed.insert(listed.end(), library->memberships().begin(), library->memberships().end());
                // The library is moved away only here, after its ordinals and memberships were
                // taken above. Later intact generations add to floor and listed but do not replace
                // it.
                if (!current) current = CatalogLoad{generation, newest, std::move(*library)};
                continue;
            }
            // Looks again to tell a file that has gone from one that is present but damaged, since
            // both arrive here as a failure.
            const auto info = fs_->entry_info(path);
            if (!info && info.error() == ENOENT) {
                // Removed since the listing (another writer pruned it): only
                // a generation the catalog would come from needs a new look.
                if (current) continue;
                // No intact generation has been found yet, so the missing one might have been the
                // catalog. The pass is dropped and the directory listed afresh.
                vanished = true;
                break;
            }
            const ManagedIrLibraryError error =
                bytes ? ManagedIrLibraryError{K::SnapshotDecoding, {}, {}, library.error()} : bytes.error();
            notices.push_back({N::DamagedGeneration, name, error});
            // Whatever its bytes, a generation cannot have given an ordinal
            // above its number (see catalog_salvage.hpp).
            floor = std::max(floor, generation);
            if (!bytes) continue;
            const auto salvaged = salvage_catalog_generation(namespace_, generation, *bytes);
            // Salvage may find evidence of an ordinal above the generation number, and the floor
            // then follows it.
            floor = std::max(floor, salvaged.ordinal_bound);
            for (const auto& member : salvaged.members) {
                // A salvaged member without an ordinal cannot say which number its id held, so it
                // is left out.
                if (member.ordinal) vouched.push_back(UserIrMembership{namespace_, *member.ordinal, member.id});
            }
        }
        if (vanished) continue;
        // An empty directory and one with only damaged generations both start from an empty
        // library with generation 0; newest_generation tells them apart.
        if (!current) current = CatalogLoad{0, newest, LogicalIrLibrary::create(namespace_)};
        // Without this an append could reuse an ordinal that only another generation knows, and an
        // old recall would then meet a different IR.
        current->library.reserve_ordinals_through(floor);
        current->ordinal_floor = floor;
        // Salvaged members go last so that free_listed_ordinal, which takes the first match,
        // prefers what an intact generation says.
        listed.insert(listed.end(), vouched.begin(), vouched.end());
        current->listed = std::move(listed);
        return std::move(*current);
    }
    // Reached only when each pass lost a generation it needed to another writer.
    return fail(K::CatalogPersistence);
}

std::expected<std::pair<std::uint64_t, LogicalIrLibrary>, ManagedIrLibraryError> ManagedIrLibraryStore::load_catalog()
    const {
    std::vector<CatalogNotice> notices;
    auto loaded = load_catalog_with_notices(notices);
    if (!loaded) return std::unexpected(loaded.error());
    // Drops the notices and newest_generation, so this form suits readers; publishing needs the
    // full CatalogLoad.
    return std::pair{loaded->generation, std::move(loaded->library)};
}

// Goes by names alone, so a damaged generation with a higher number also counts as newer.
bool ManagedIrLibraryStore::newer_generation_present(std::uint64_t generation) const {
    const auto names = fs_->list(catalog_root_);
    if (!names) return true;  // unknown: publishing once more is always safe
    return std::any_of(names->begin(), names->end(), [&](const std::string& name) {
        const auto entry = classify_catalog_entry_name(name);
        return entry.kind == CatalogEntryName::Kind::Catalog && entry.generation > generation;
    });
}

// Pruning is best effort: a failed listing or removal is ignored, and a file left behind is met
// again the next time.
void ManagedIrLibraryStore::prune_catalog_generations() const {
    const auto names = fs_->list(catalog_root_);
    if (!names) return;
    std::vector<std::uint64_t> generations;
    for (const auto& name : *names) {
        const auto entry = classify_catalog_entry_name(name);
        if (entry.kind == CatalogEntryName::Kind::Catalog) generations.push_back(entry.generation);
    }
    std::sort(generations.rbegin(), generations.rend());
    int intact = 0;
    for (const std::uint64_t generation : generations) {
        if (!read_generation(generation)) continue;  // damaged: left for the user or a repair
        // Only intact generations count towards the limit. Were it 2, then of generations 9
        // (damaged), 8, 7 and 6 only 6 would be removed.
        if (++intact > k_kept_catalog_generations) {
            (void)fs_->remove_file(path_in_folder(catalog_root_, format_catalog_generation(generation)));
        }
    }
}

std::expected<LogicalIrLibrary, ManagedIrLibraryError> ManagedIrLibraryStore::load_library() const {
    auto loaded = load_catalog();
    if (!loaded) return std::unexpected(loaded.error());
    return std::move(loaded->second);
}

std::expected<void, ManagedIrLibraryError> ManagedIrLibraryStore::cleanup_catalog_stage(
    const std::string& stage) const {
    const auto removed = fs_->remove_file(stage);
    // ENOENT is success here, because the aim is only that the stage no longer exists.
    if (!removed && removed.error() != ENOENT) return fail(K::CatalogPersistence);
    return {};
}

ManagedIrLibraryError ManagedIrLibraryStore::fail_after_catalog_cleanup(const std::string& stage,
                                                                        ManagedIrLibraryError error) const {
    // If the stage cannot be removed, that failure replaces the error that led here.
    if (!cleanup_catalog_stage(stage)) return ManagedIrLibraryError{K::CatalogPersistence};
    return error;
}

// Returns generation_taken false when the snapshot now has the name, and true when another file
// held it already and the stage was removed. Neither outcome is an error; the caller decides
// whether to try again.
std::expected<CatalogPublishOutcome, ManagedIrLibraryError> ManagedIrLibraryStore::publish_catalog_generation(
    std::uint64_t generation, std::span<const std::uint8_t> snapshot) const {
    // Writing under an unchecked root could follow a link swapped in since
    // the store was opened.
    if (!path_has_only_real_directory_components(*fs_, catalog_root_)) return fail(K::CatalogPersistence);
    // Held while the stage exists, so a sweep in any process leaves it be.
    const auto in_use = fs_->lock_directory(catalog_root_, platform::DirectoryLock::SharedWait);
    std::string stage;
    std::optional<platform::FileHandle> file;
    // Only a name that already exists leads to another draw; other failures end the attempt at
    // once.
    for (int attempt = 0; attempt < k_stage_name_attempts && !file; ++attempt) {
        stage = path_in_folder(catalog_root_, draw_stage_name(k_catalog_stage_prefix, fs_->process_id()));
        auto created = fs_->create_exclusive(stage);
        if (created) {
            file = std::move(*created);
        } else if (created.error() != EEXIST) {
            return fail_io(K::CatalogPersistence, stage, created.error());
        }
    }
    if (!file) return fail(K::CatalogPersistence);

    auto written = platform::write_all(*fs_, *file, snapshot);
    // The contents are flushed before the rename, so the final name cannot appear durably ahead of
    // the data behind it.
    if (written) written = fs_->sync(*file);
    // Gives up the write handle before the stage is removed, read back or renamed.
    file.reset();
    if (!written) {
        (void)fs_->remove_file(stage);
        return fail_io(K::CatalogPersistence, stage, written.error());
    }
    // The stage is read by the same function that loads a generation, so a file that loading would
    // refuse does not get a generation name.
    const auto read = read_catalog_bytes(stage);
    if (!read) return std::unexpected(fail_after_catalog_cleanup(stage, read.error()));
    const auto decoded = decode_logical_ir_library_snapshot(namespace_, *read);
    if (!decoded) {
        return std::unexpected(
            fail_after_catalog_cleanup(stage, ManagedIrLibraryError{K::SnapshotDecoding, {}, {}, decoded.error()}));
    }
    // Sizes are compared first so that memcmp stays inside both buffers. The byte comparison
    // catches content that decodes but is not what was to be written.
    if (read->size() != snapshot.size() || std::memcmp(read->data(), snapshot.data(), snapshot.size()) != 0) {
        return std::unexpected(fail_after_catalog_cleanup(stage, ManagedIrLibraryError{K::CatalogConflict}));
    }

    // This rename settles a race: when two writers both aim at generation 8, one gets the name and
    // the other sees EEXIST instead of overwriting it.
    const auto renamed =
        fs_->rename_no_replace(stage, path_in_folder(catalog_root_, format_catalog_generation(generation)));
    if (renamed) {
        // The new generation is durable only once the directory is flushed.
        if (auto synced = fs_->sync_directory(catalog_root_); !synced) {
            // The generation already has its final name here, so there is no stage to clean up,
            // and the caller cannot tell whether the change would survive a crash.
            return fail_io(K::CatalogPublicationStatusUnknown, catalog_root_, synced.error());
        }
        return CatalogPublishOutcome{false};
    }
    if (renamed.error() == EEXIST) {
        if (auto cleaned = cleanup_catalog_stage(stage); !cleaned) return std::unexpected(cleaned.error());
        return CatalogPublishOutcome{true};
    }
    // The error names the intended generation path, not the stage.
    return std::unexpected(fail_after_catalog_cleanup(
        stage, io_error_of(K::CatalogPersistence, path_in_folder(catalog_root_, format_catalog_generation(generation)),
                           renamed.error())));
}

// Adds the IR to loaded.library itself, so a CatalogLoad serves for one call; a retry must pass a
// fresh load. Returns the encoded library and the membership it gave the IR.
std::expected<std::pair<std::vector<std::uint8_t>, UserIrMembership>, ManagedIrLibraryError>
ManagedIrLibraryStore::next_snapshot(CatalogLoad& loaded, const ManagedIrId& id) const {
    auto& library = loaded.library;
    const auto listed = free_listed_ordinal(loaded, id);
    // An ordinal the IR held before is preferred, so that recalls saved under it resolve as Exact
    // again; otherwise the IR gets the next new one.
    const auto member = listed ? library.restore_user_ir(id, *listed) : library.append_user_ir(id);
    if (!member) return std::unexpected(ManagedIrLibraryError{K::LogicalMutation, {}, {}, {}, member.error()});
    auto snapshot = encode_logical_ir_library_snapshot(library);
    if (!snapshot) return std::unexpected(ManagedIrLibraryError{K::SnapshotEncoding, {}, snapshot.error()});
    // The caller publishes under newest_generation + 1, which would wrap to 0 here, a number that
    // catalog_generation_of refuses.
    if (loaded.newest_generation == std::numeric_limits<std::uint64_t>::max()) return fail(K::GenerationExhausted);
    return std::pair{std::move(*snapshot), *member};
}

// The catalog is loaded before the source is examined, so a catalog failure is reported first and
// nothing has been written by then.
std::expected<ManagedIrLibraryImport, ManagedIrLibraryError> ManagedIrLibraryStore::import_wav_snapshot(
    std::span<const std::uint8_t> bytes) const {
    std::vector<CatalogNotice> notices;
    auto loaded = load_catalog_with_notices(notices);
    if (!loaded) return std::unexpected(loaded.error());
    // The size limit comes before decoding, so an oversized source is not parsed.
    if (bytes.size() > k_managed_ir_source_limit) {
        return std::unexpected(
            object_error(ManagedIrError{ManagedIrError::Kind::SourceTooLarge, k_managed_ir_source_limit}));
    }
    const auto decoded = decode_wav_ir_snapshot(bytes);
    if (!decoded) {
        return std::unexpected(object_error(ManagedIrError{ManagedIrError::Kind::SourceDecoding, 0, decoded.error()}));
    }
    // The id is the hash of the whole file, so importing the same bytes again finds the same
    // member, while a file with the same audio but other bytes is a different IR.
    const ManagedIrId id = sha256_id(bytes);

    if (const auto member = loaded->library.membership_by_id(id)) {
        // Membership does not prove that the object file is still there, so the object is handed
        // to the store here too. No new generation is needed.
        const auto receipt = objects_.import_validated_wav_snapshot(bytes, *decoded, id);
        if (!receipt) return std::unexpected(object_error(receipt.error()));
        return ManagedIrLibraryImport{*member, receipt->already_present};
    }
    // A new generation takes the number after the highest present, damaged
    // or not, so it never lands on a name a damaged generation holds.
    auto next = next_snapshot(*loaded, id);
    // A full library or an exhausted number ends the import here, before the object is stored.
    if (!next) return std::unexpected(next.error());
    // The object before the catalog (its directory flushed), so no catalog
    // can name an object whose name is not durable.
    const auto receipt = objects_.import_validated_wav_snapshot(bytes, *decoded, id);
    if (!receipt) return std::unexpected(object_error(receipt.error()));
    std::uint64_t generation = loaded->newest_generation;
    for (int attempt = 1;; ++attempt) {
        // The snapshot and the number must come from the same load, which is why both are replaced
        // together at the end of a failed round.
        const auto outcome = publish_catalog_generation(generation + 1, next->first);
        if (!outcome) return std::unexpected(outcome.error());
        // A number can come free again once its generation is removed, so a
        // writer that read the catalog long ago may publish below generations
        // that lack its IR: that publication counts only when nothing newer
        // is present, and is otherwise redone on top of the newest.
        if (!outcome->generation_taken && !newer_generation_present(generation + 1)) {
            // Older generations are pruned only after this one is confirmed as the newest.
            prune_catalog_generations();
            return ManagedIrLibraryImport{next->second, receipt->already_present};
        }
        // attempt starts at 1 and is tested after publishing, so exactly
        // k_catalog_publication_attempts publications are tried.
        if (attempt == k_catalog_publication_attempts) return fail(K::PublicationContention);
        auto reloaded = load_catalog_with_notices(notices);
        if (!reloaded) return std::unexpected(reloaded.error());
        // Another writer may have imported the same IR, or built on this writer's overtaken
        // generation. Either way the IR is listed and its membership there is the one to return.
        if (const auto member = reloaded->library.membership_by_id(id)) {
            return ManagedIrLibraryImport{*member, receipt->already_present};
        }
        generation = reloaded->newest_generation;
        // The ordinal may differ from the one of the previous round. If the overtaken generation
        // is still on disk, its ordinal is among the listed ones and is used again when free.
        next = next_snapshot(*reloaded, id);
        if (!next) return std::unexpected(next.error());
    }
}

// Returns the library along with the answer so that both come from one load; a second load could
// already see a newer generation.
std::expected<std::pair<LogicalIrLibrary, UserIrAvailability>, ManagedIrLibraryError>
ManagedIrLibraryStore::resolve_user_ir_snapshot(const UserIrRecall& recall) const {
    auto loaded = load_catalog();
    if (!loaded) return std::unexpected(loaded.error());
    auto availability = resolve_user_ir_availability(loaded->second, objects_, recall);
    if (!availability) return std::unexpected(object_error(availability.error()));
    return std::pair{std::move(loaded->second), std::move(*availability)};
}

// Each call loads the catalog anew, so the answer reflects generations published by other writers
// up to that moment.
std::expected<UserIrAvailability, ManagedIrLibraryError> ManagedIrLibraryStore::resolve_user_ir(
    const UserIrRecall& recall) const {
    auto resolved = resolve_user_ir_snapshot(recall);
    if (!resolved) return std::unexpected(resolved.error());
    return std::move(resolved->second);
}

}  // namespace orvel_cab
