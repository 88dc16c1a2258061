/*
 * Stores each WAV impulse response as one file named after the SHA-256 of its bytes, and reads it
 * back only if those bytes still match that name. Opening a store resolves and creates its root
 * directory, then sweeps stage files that earlier writers left. An import decodes and hashes the
 * bytes, looks for an object already under the final name, and otherwise writes a stage file,
 * syncs and rereads it, renames it without replacing, and flushes the directory. The stage naming,
 * sweeping and path helpers at namespace level take a prefix or path, so they are not tied to
 * objects.
 */
#include "engine/cab/managed_library.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/absolute_path.hpp"
#include "platform/files/io_error.hpp"
#include "platform/sha256.hpp"
#include "platform/text_form.hpp"

namespace orvel_cab {

// Shared by every stage name drawn in this process, whatever its prefix. Together with the process
// id it keeps concurrent imports from picking the same name.
std::atomic<std::uint64_t> NEXT_STAGE_ID{0};

namespace {

using K = ManagedIrError::Kind;

ManagedIrError error_of(K kind) { return ManagedIrError{kind}; }
std::unexpected<ManagedIrError> fail(K kind) { return std::unexpected(ManagedIrError{kind}); }
// An error caused by a failed system call on path.
ManagedIrError io_error_of(K kind, const std::string& path, int os_error) {
    // Fields are positional: kind, limit, decode error, errno value, path. The limit stays 0 and
    // the decode error empty because neither applies to a failed system call.
    return ManagedIrError{kind, 0, std::nullopt, os_error, path};
}
std::unexpected<ManagedIrError> fail_io(K kind, const std::string& path, int os_error) {
    return std::unexpected(io_error_of(kind, path, os_error));
}

// Accepts text only if all of it is one number that fits T. Empty text, trailing characters and
// overflow give none, but leading zeros pass: "007" yields 7, so a caller that needs one exact
// spelling must check for it.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The path's components after its root, or none when one is "." or "..".
std::optional<std::vector<std::string>> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = platform::absolute_root_length(path);
    // The bound includes path.size(), so a trailing separator yields one last empty part, which is
    // dropped like those from doubled separators: "/a//b/" gives a and b.
    while (at <= path.size()) {
        std::size_t end = at;
        while (end < path.size() && !platform::is_path_separator(path[end])) ++end;
        std::string part = path.substr(at, end - at);
        // Rejected rather than resolved: callers walk and create the path one component at a time,
        // and ".." would move that walk out of the prefix already examined.
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) parts.push_back(std::move(part));
        at = end + 1;
    }
    return parts;
}

// A root and its first `count` components.
std::string prefix_of(const std::string& root, const std::vector<std::string>& parts, std::size_t count) {
    std::string out = root;
    for (std::size_t i = 0; i < count; ++i) out = path_in_folder(out, parts[i]);
    return out;
}

// Cuts the last component but never into the root: "/a/b" gives "/a", and "/a" gives "/". The path
// must not end in a separator, since then only that separator would be cut; paths built by
// path_in_folder from a non-empty name meet this.
std::string parent_of(const std::string& path) {
    const std::size_t root = platform::absolute_root_length(path);
    std::size_t slash = path.size();
    while (slash > root && !platform::is_path_separator(path[slash - 1])) --slash;
    if (slash <= root) return path.substr(0, root);
    return path.substr(0, slash - 1);
}

}  // namespace

// A fixed sentence for each kind, without the path or system error; failed_call_text supplies
// those separately.
std::string display_text(const ManagedIrError& error) {
    switch (error.kind) {
        case K::InvalidRoot: return "invalid managed IR store root";
        case K::RootPersistence: return "managed IR store root persistence failed";
        case K::SourceTooLarge: return "managed IR source exceeds the byte limit";
        case K::SourceDecoding: return "managed IR source decoding failed";
        case K::StagingUnavailable: return "managed IR staging is unavailable";
        case K::ObjectPersistence: return "managed IR object persistence failed";
        case K::ObjectConflict: return "managed IR object conflicts with existing storage";
        case K::ObjectUnavailable: return "managed IR object is unavailable";
        case K::StagingCleanup: return "managed IR staging cleanup failed";
        case K::PublicationStatusUnknown: return "managed IR publication status is unknown";
    }
    // Reached only by a value that is none of the enumerators handled above.
    return "managed IR error";
}

// Empty when no system call was behind the error, which os_error 0 stands for.
std::string failed_call_text(int os_error, const std::string& path) {
    if (os_error == 0) return {};
    return path + ": " + platform::io_error_from_errno(os_error).text;
}

namespace {

// The kind's name, with its payload where it has one: the byte limit for SourceTooLarge, the
// decoder's error for SourceDecoding, or empty text if none was recorded.
std::string variant_text(const ManagedIrError& error) {
    switch (error.kind) {
        case K::InvalidRoot: return "InvalidRoot";
        case K::RootPersistence: return "RootPersistence";
        case K::SourceTooLarge: return platform::text_single("SourceTooLarge", platform::to_text(error.limit));
        case K::SourceDecoding:
            return platform::text_single("SourceDecoding", error.decode ? to_string(*error.decode) : "");
        case K::StagingUnavailable: return "StagingUnavailable";
        case K::ObjectPersistence: return "ObjectPersistence";
        case K::ObjectConflict: return "ObjectConflict";
        case K::ObjectUnavailable: return "ObjectUnavailable";
        case K::StagingCleanup: return "StagingCleanup";
        case K::PublicationStatusUnknown: return "PublicationStatusUnknown";
    }
    return "ManagedIrError";
}

}  // namespace

// Errors without a system call print as the bare variant; the others add the path and the system's
// text as fields.
std::string to_string(const ManagedIrError& error) {
    if (error.os_error == 0) return variant_text(error);
    return platform::text_fields(variant_text(error),
                                 {{"path", error.path}, {"error", platform::io_error_from_errno(error.os_error).text}});
}

// Adds no second separator when the folder already ends in one, as a root such as "/" does: "/"
// and "a" give "/a".
std::string path_in_folder(const std::string& folder, const std::string& name) {
    if (!folder.empty() && platform::is_path_separator(folder.back())) return folder + name;
    return folder + platform::path_separator() + name;
}

std::string draw_stage_name(std::string_view prefix, std::uint32_t pid) {
    // Relaxed order is enough, since only the uniqueness of the number matters and no other data
    // is published through it.
    const std::uint64_t n = NEXT_STAGE_ID.fetch_add(1, std::memory_order_relaxed);
    return std::string(prefix) + platform::to_text(pid) + "-" + platform::to_text(n);
}

// Tells this store's stage names from others, so that a sweep deletes nothing else. The name must
// be the prefix, a process id of at least 1, a dash and a number, exactly as draw_stage_name
// writes them.
bool canonical_stage_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    const auto pid = parse_decimal<std::uint32_t>(rest.substr(0, dash));
    const auto n = parse_decimal<std::uint64_t>(rest.substr(dash + 1));
    if (!pid || !n || *pid == 0) return false;
    // Formatting the numbers again rejects spellings that parse but are never drawn: "007-3" after
    // the prefix parses as 7 and 3, comes back as "7-3", and so does not match.
    return name == std::string(prefix) + platform::to_text(*pid) + "-" + platform::to_text(*n);
}

// Best effort: nothing is reported, and a file that cannot be listed or removed stays for a later
// sweep. The exclusive lock cannot be had while an import holds its shared one, so a stage still
// being written is not deleted.
void sweep_stages(platform::FileSystem& fs, const std::string& directory, std::string_view prefix) {
    const auto lock = fs.lock_directory(directory, platform::DirectoryLock::ExclusiveTry);
    if (!lock) return;  // a writer is at work (or the directory takes no lock): sweep another time
    const auto names = fs.list(directory);
    if (!names) return;
    for (const auto& name : *names) {
        if (!canonical_stage_name(name, prefix)) continue;
        const std::string path = path_in_folder(directory, name);
        const auto info = fs.entry_info(path);
        // A directory or other special entry is left alone even when its name is a canonical stage
        // name.
        if (info && info->kind == platform::EntryKind::Regular) (void)fs.remove_file(path);
    }
}

std::string lowercase_hex(const ManagedIrId& id) { return platform::to_hex(id.bytes); }
std::string object_file_name(const ManagedIrId& id) { return lowercase_hex(id) + ".wav"; }
ManagedIrId sha256_id(std::span<const std::uint8_t> bytes) {
    platform::Sha256 hasher;
    hasher.update(bytes);
    return ManagedIrId::from_digest(hasher.finish());
}

// Checks the root and then every longer prefix in turn, because looking at the full path alone
// would not show what kind of entry its parents are. False for a path that is not absolute, has
// "." or "..", or has a prefix that cannot be examined.
bool path_has_only_real_directory_components(platform::FileSystem& fs, const std::string& path) {
    const std::size_t root = platform::absolute_root_length(path);
    if (root == 0) return false;
    const auto parts = components(path);
    if (!parts) return false;
    std::string prefix = path.substr(0, root);
    auto is_real_directory = [&fs](const std::string& p) {
        const auto info = fs.entry_info(p);
        return info && info->kind == platform::EntryKind::Directory;
    };
    if (!is_real_directory(prefix)) return false;
    for (const auto& part : *parts) {
        prefix = path_in_folder(prefix, part);
        if (!is_real_directory(prefix)) return false;
    }
    return true;
}

std::expected<void, ManagedIrError> ensure_managed_directory(platform::FileSystem& fs, const std::string& path) {
    const auto made = fs.make_directory(path);
    // An existing entry is accepted at this point, so two processes may create the same directory
    // at once; whether it really is a directory is decided next.
    if (!made && made.error() != EEXIST) return fail_io(K::RootPersistence, path, made.error());
    const auto info = fs.entry_info(path);
    if (!info || info->kind != platform::EntryKind::Directory) return fail(K::RootPersistence);
    // A directory just created is only durable once its parent is flushed.
    if (made && !fs.sync_directory(parent_of(path))) return fail(K::RootPersistence);
    return {};
}

// Returns the root to use from then on, which can differ from the given path: links in the part
// that already exists are resolved, and missing components are created below the result. The path
// must be absolute and free of "." and "..".
std::expected<std::string, ManagedIrError> establish_managed_root(platform::FileSystem& fs, const std::string& path) {
    const std::size_t root = platform::absolute_root_length(path);
    if (root == 0) return fail(K::InvalidRoot);
    const auto parts = components(path);
    if (!parts) return fail(K::InvalidRoot);
    // The deepest existing ancestor, resolved once.
    std::size_t existing = parts->size();
    std::string base;
    // Tries the full path first, then drops one component at a time. With only /data/u present,
    // /data/u/ir/objects goes from 4 components to 2, and the loop below then creates ir and
    // objects. If not even the root can be examined, the path is invalid.
    for (;; --existing) {
        const std::string prefix = prefix_of(path.substr(0, root), *parts, existing);
        if (fs.entry_info(prefix)) {
            const auto resolved = fs.real_path(prefix);
            if (!resolved) return fail(K::InvalidRoot);
            base = *resolved;
            break;
        }
        if (existing == 0) return fail(K::InvalidRoot);
    }
    for (std::size_t i = existing; i < parts->size(); ++i) {
        base = path_in_folder(base, (*parts)[i]);
        // Parents come first, and each new directory is flushed into its parent before the next is
        // made. A failure leaves the directories made so far, which a later call finds and
        // continues from.
        if (auto made = ensure_managed_directory(fs, base); !made) return std::unexpected(made.error());
    }
    // Checks the finished path as a whole, since the steps above looked at its components at
    // different moments.
    if (!path_has_only_real_directory_components(fs, base)) return fail(K::InvalidRoot);
    return base;
}

// Sweeps before the store is handed out, and only once the root is established. What the sweep
// could not do does not make the open fail.
std::expected<ManagedIrObjectStore, ManagedIrError> ManagedIrObjectStore::open(const std::string& root,
                                                                               platform::FileSystem& fs) {
    auto established = establish_managed_root(fs, root);
    if (!established) return std::unexpected(established.error());
    sweep_stages(fs, *established, k_object_stage_prefix);
    return ManagedIrObjectStore(fs, std::move(*established));
}

std::expected<ManagedIrImportReceipt, ManagedIrError> ManagedIrObjectStore::receipt(const DecodedWavIr& decoded,
                                                                                    const ManagedIrId& id,
                                                                                    bool already_present) const {
    return ManagedIrImportReceipt{id, decoded.frames, decoded.sample_rate_hz, already_present, decoded.stereo};
}

// Three outcomes: false when nothing has the name, true when a regular file there holds exactly
// these bytes, and an error otherwise. Different content is ObjectConflict and is never
// overwritten; failing to look or read is ObjectPersistence.
std::expected<bool, ManagedIrError> ManagedIrObjectStore::inspect_existing_object(const std::string& path,
                                                                                  std::span<const std::uint8_t> bytes,
                                                                                  const ManagedIrId& id) const {
    const auto info = fs_->entry_info(path);
    if (!info) return info.error() == ENOENT ? std::expected<bool, ManagedIrError>(false) : fail(K::ObjectPersistence);
    if (info->kind != platform::EntryKind::Regular || info->size != bytes.size()) return fail(K::ObjectConflict);
    const auto file = fs_->open_read(path);
    if (!file) return fail(K::ObjectPersistence);
    // The kind and size are checked again on the open handle, because the entry at the path may
    // have been replaced between the first look and the open.
    const auto handle = fs_->handle_info(*file);
    if (!handle) return fail(K::ObjectPersistence);
    if (handle->kind != platform::EntryKind::Regular || handle->size != bytes.size()) return fail(K::ObjectConflict);
    const auto read = platform::read_bounded(*fs_, *file, bytes.size());
    if (!read) return fail(K::ObjectPersistence);
    if (read->size() != bytes.size() || std::memcmp(read->data(), bytes.data(), bytes.size()) != 0 ||
        !(sha256_id(*read) == id)) {
        return fail(K::ObjectConflict);
    }
    return true;
}

// A stage that is already gone counts as cleaned up.
std::expected<void, ManagedIrError> ManagedIrObjectStore::cleanup_stage(const std::string& stage) const {
    const auto removed = fs_->remove_file(stage);
    if (!removed && removed.error() != ENOENT) return fail(K::StagingCleanup);
    return {};
}

// A stage that cannot be removed takes precedence: the caller then gets StagingCleanup, and the
// error that led here is dropped.
ManagedIrError ManagedIrObjectStore::fail_after_cleanup(const std::string& stage, ManagedIrError error) const {
    if (!cleanup_stage(stage)) return error_of(K::StagingCleanup);
    return error;
}

// Rereads the stage through a new handle and hashes it, so what gets renamed is what the file
// system returns, not what the write call claimed. Any failure is just false, which the import
// reports as ObjectPersistence.
bool ManagedIrObjectStore::stage_verifies(const std::string& stage, std::span<const std::uint8_t> bytes,
                                          const ManagedIrId& id) const {
    const auto info = fs_->entry_info(stage);
    if (!info || info->kind != platform::EntryKind::Regular || info->size != bytes.size()) return false;
    const auto file = fs_->open_read(stage);
    if (!file) return false;
    const auto handle = fs_->handle_info(*file);
    if (!handle || handle->kind != platform::EntryKind::Regular || handle->size != bytes.size()) return false;
    const auto read = platform::read_bounded(*fs_, *file, bytes.size());
    return read && read->size() == bytes.size() && sha256_id(*read) == id;
}

// The caller must pass the decoded form and the id of these same bytes. The decoded form is used
// only for the receipt; an id that does not match makes stage_verifies fail before anything is
// published.
std::expected<ManagedIrImportReceipt, ManagedIrError> ManagedIrObjectStore::import_validated_wav_snapshot(
    std::span<const std::uint8_t> bytes, const DecodedWavIr& decoded, const ManagedIrId& id) const {
    // Writing under an unchecked root could follow a link swapped in since
    // the store was opened.
    if (!path_has_only_real_directory_components(*fs_, root_)) return fail(K::ObjectPersistence);
    const std::string final_path = object_path(id);
    const auto existing = inspect_existing_object(final_path, bytes, id);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
        // Flushing the directory again makes a name that an interrupted
        // writer renamed but never flushed durable before a catalog names it.
        if (auto synced = fs_->sync_directory(root_); !synced)
            return fail_io(K::ObjectPersistence, root_, synced.error());
        return receipt(decoded, id, true);
    }

    // Held while the stage exists, so a sweep in any process leaves it be.
    // A directory that takes no lock is written without one: a sweep there
    // cannot lock it either.
    const auto in_use = fs_->lock_directory(root_, platform::DirectoryLock::SharedWait);
    std::string stage;
    std::optional<platform::FileHandle> file;
    for (int attempt = 0; attempt < k_stage_name_attempts && !file; ++attempt) {
        stage = path_in_folder(root_, draw_stage_name(k_object_stage_prefix, fs_->process_id()));
        // Exclusive creation never opens a file that is already there. A taken name just draws the
        // next number, up to k_stage_name_attempts times, while any other error ends the import at
        // once.
        auto created = fs_->create_exclusive(stage);
        if (created) {
            file = std::move(*created);
        } else if (created.error() != EEXIST) {
            return fail_io(K::StagingUnavailable, stage, created.error());
        }
    }
    if (!file) return fail(K::StagingUnavailable);

    auto written = platform::write_all(*fs_, *file, bytes);
    // The content is synced before the rename, so that the final name cannot become durable ahead
    // of the bytes it stands for.
    if (written) written = fs_->sync(*file);
    // Closes the handle before the stage is removed, reread or renamed.
    file.reset();
    if (!written) {
        return std::unexpected(fail_after_cleanup(stage, io_error_of(K::ObjectPersistence, stage, written.error())));
    }
    if (!stage_verifies(stage, bytes, id)) {
        return std::unexpected(fail_after_cleanup(stage, error_of(K::ObjectPersistence)));
    }

    // Refusing to replace makes the final name the point where concurrent imports of the same
    // bytes are settled: one rename succeeds and the others get EEXIST.
    const auto renamed = fs_->rename_no_replace(stage, final_path);
    if (renamed) {
        // The rename is durable only once the directory is flushed.
        if (auto synced = fs_->sync_directory(root_); !synced) {
            // The stage no longer exists under its own name, so there is nothing to clean up. The
            // object is in place but may not survive a crash, hence the unknown status; importing
            // again finds it and repeats the flush.
            return fail_io(K::PublicationStatusUnknown, root_, synced.error());
        }
        return receipt(decoded, id, false);
    }
    if (renamed.error() != EEXIST) {
        return std::unexpected(
            fail_after_cleanup(stage, io_error_of(K::PublicationStatusUnknown, final_path, renamed.error())));
    }
    // Another writer took the name first. This stage is surplus, and the file that won is checked
    // like any object that was there before.
    if (auto cleaned = cleanup_stage(stage); !cleaned) return std::unexpected(cleaned.error());
    const auto winner = inspect_existing_object(final_path, bytes, id);
    if (!winner) return std::unexpected(winner.error());
    // The name was taken at the rename but is absent now, so neither success nor a conflict can be
    // claimed.
    if (!*winner) return fail(K::PublicationStatusUnknown);
    if (auto synced = fs_->sync_directory(root_); !synced) return fail_io(K::ObjectPersistence, root_, synced.error());
    return receipt(decoded, id, true);
}

std::expected<ManagedIrImportReceipt, ManagedIrError> ManagedIrObjectStore::import_wav_snapshot(
    std::span<const std::uint8_t> bytes) const {
    // Checked before decoding, so oversized input costs no decoding or hashing. Exactly the limit
    // is accepted.
    if (bytes.size() > k_managed_ir_source_limit) {
        return std::unexpected(ManagedIrError{K::SourceTooLarge, k_managed_ir_source_limit});
    }
    const auto decoded = decode_wav_ir_snapshot(bytes);
    if (!decoded) return std::unexpected(ManagedIrError{K::SourceDecoding, 0, decoded.error()});
    // The id covers the raw file bytes, not the decoded audio, so two files with equal samples but
    // different headers become two objects.
    return import_validated_wav_snapshot(bytes, *decoded, sha256_id(bytes));
}

// Returns the stored bytes only if they hash to the id; they are not decoded here. A missing file
// is ObjectUnavailable, which callers can tell from one that is there but wrong (ObjectConflict)
// or cannot be read (ObjectPersistence).
std::expected<std::vector<std::uint8_t>, ManagedIrError> ManagedIrObjectStore::read_wav_snapshot(
    const ManagedIrId& id) const {
    if (!path_has_only_real_directory_components(*fs_, root_)) return fail(K::ObjectPersistence);
    const std::string path = object_path(id);
    const auto info = fs_->entry_info(path);
    if (!info) return fail(info.error() == ENOENT ? K::ObjectUnavailable : K::ObjectPersistence);
    // The size is limited before the read, because it decides how many bytes are requested below.
    if (info->kind != platform::EntryKind::Regular || info->size > k_managed_ir_source_limit) {
        return fail(K::ObjectConflict);
    }
    const auto file = fs_->open_read(path);
    if (!file) return fail(K::ObjectPersistence);
    const auto handle = fs_->handle_info(*file);
    if (!handle) return fail(K::ObjectPersistence);
    if (handle->kind != platform::EntryKind::Regular || handle->size != info->size) return fail(K::ObjectConflict);
    auto read = platform::read_bounded(*fs_, *file, static_cast<std::size_t>(info->size));
    if (!read) return fail(K::ObjectPersistence);
    // Fewer bytes: the file shrank; one more: it grew.
    if (read->size() != info->size || !(sha256_id(*read) == id)) return fail(K::ObjectConflict);
    return std::move(*read);
}

}  // namespace orvel_cab
