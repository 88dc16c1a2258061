#pragma once

// The managed IR object store: every accepted WAV file held once in one
// directory, named by the 64 hex digits of its SHA-256 and ".wav". Nothing
// is changed in place: a file is written under a private stage name
// (".managed-ir-stage-{pid}-{n}", created exclusively), flushed, read back
// and verified, then moved to its name by a rename that never replaces, and
// the directory is flushed so the new name survives a power loss. Control
// thread only; several stores, threads or processes may share a directory.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cab/managed_ir_id.hpp"
#include "engine/cab/wav_ir.hpp"
#include "platform/files.hpp"

namespace orvel_cab {

inline constexpr std::size_t k_managed_ir_source_limit = 1048576;
inline constexpr int k_stage_name_attempts = 128;

// Process-wide source of the {n} in stage names (object and catalog stages).
extern std::atomic<std::uint64_t> NEXT_STAGE_ID;

struct ManagedIrError {
    enum class Kind : std::uint8_t {
        InvalidRoot = 0,
        RootPersistence = 1,
        SourceTooLarge = 2,
        SourceDecoding = 3,
        StagingUnavailable = 4,
        ObjectPersistence = 5,
        ObjectConflict = 6,
        ObjectUnavailable = 7,
        StagingCleanup = 8,
        PublicationStatusUnknown = 9,
    };
    Kind kind;
    std::uint64_t limit = 0;                      // SourceTooLarge
    std::optional<WavIrDecodeError> decode = {};  // SourceDecoding
    // A failed system call behind the error, when there is one: its errno
    // and the path it was given (a full disk names the stage it filled).
    int os_error = 0;
    std::string path = {};
    bool operator==(const ManagedIrError&) const = default;
};
// The fixed display text ("managed IR object is unavailable").
std::string display_text(const ManagedIrError& error);
// The variant form ("SourceTooLarge(1048576)"), with the failed call in
// braces when there is one ("ObjectPersistence { path: /x/.managed-ir-stage-7-3,
// error: No space left on device (os error 28) }").
std::string to_string(const ManagedIrError& error);

// The system's text of an error's failed call, with its path
// ("/x/.managed-ir-stage-7-3: No space left on device (os error 28)"); empty
// when the error carries none.
std::string failed_call_text(int os_error, const std::string& path);

struct ManagedIrImportReceipt {
    ManagedIrId id;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate_hz = 0;
    bool already_present = false;  // the object existed with exactly these bytes
    bool stereo = false;
    bool operator==(const ManagedIrImportReceipt&) const = default;
};

// An entry of a folder: the folder, the platform's separator (none after a
// root that ends with one), the name.
std::string path_in_folder(const std::string& folder, const std::string& name);

// "{prefix}{pid}-{n}" with n drawn from NEXT_STAGE_ID.
std::string draw_stage_name(std::string_view prefix, std::uint32_t pid);

// A stage name in its canonical form: prefix, pid >= 1, '-', n, with no sign,
// no leading zero and nothing after.
bool canonical_stage_name(std::string_view name, std::string_view prefix);

// Removes the stage files a killed writer left in a directory: entries whose
// names are canonical stage names of this prefix and that are plain files.
// Writers hold the directory's shared lock from before they create a stage
// until it is renamed or removed; the sweep runs only when it gets the
// exclusive lock at once, so no stage it removes is in use by any process.
// When the lock is held (or cannot be taken) nothing is swept. Best effort:
// a stage that cannot be removed stays for a later sweep.
void sweep_stages(platform::FileSystem& fs, const std::string& directory, std::string_view prefix);

// "<64 lower-case hex digits>.wav" of an id.
std::string object_file_name(const ManagedIrId& id);
std::string lowercase_hex(const ManagedIrId& id);
ManagedIrId sha256_id(std::span<const std::uint8_t> bytes);

// Absolute, no "." or ".." component, and the root and every prefix (the
// path included) a real directory, looked at without following links.
bool path_has_only_real_directory_components(platform::FileSystem& fs, const std::string& path);

// Creates the one directory (its parent must exist), accepts an existing
// one, then requires a real directory; flushes the parent after creating.
std::expected<void, ManagedIrError> ensure_managed_directory(platform::FileSystem& fs, const std::string& path);

// An absolute directory made usable: relative paths are InvalidRoot; the
// deepest existing ancestor is resolved once with realpath (so a home folder
// reached through a link works) and the missing levels are created.
std::expected<std::string, ManagedIrError> establish_managed_root(platform::FileSystem& fs, const std::string& path);

inline constexpr std::string_view k_object_stage_prefix = ".managed-ir-stage-";

class ManagedIrObjectStore {
public:
    // Establishes the root and sweeps the object stages killed writers left.
    static std::expected<ManagedIrObjectStore, ManagedIrError> open(
        const std::string& root, platform::FileSystem& fs = platform::system_file_system());

    std::expected<ManagedIrImportReceipt, ManagedIrError> import_wav_snapshot(
        std::span<const std::uint8_t> bytes) const;
    std::expected<ManagedIrImportReceipt, ManagedIrError> import_validated_wav_snapshot(
        std::span<const std::uint8_t> bytes, const DecodedWavIr& decoded, const ManagedIrId& id) const;
    std::expected<std::vector<std::uint8_t>, ManagedIrError> read_wav_snapshot(const ManagedIrId& id) const;

    // false: absent; true: present with exactly these bytes.
    std::expected<bool, ManagedIrError> inspect_existing_object(const std::string& path,
                                                                std::span<const std::uint8_t> bytes,
                                                                const ManagedIrId& id) const;

    const std::string& root() const noexcept { return root_; }
    std::string object_path(const ManagedIrId& id) const { return path_in_folder(root_, object_file_name(id)); }

private:
    ManagedIrObjectStore(platform::FileSystem& fs, std::string root) : fs_(&fs), root_(std::move(root)) {}

    std::expected<ManagedIrImportReceipt, ManagedIrError> receipt(const DecodedWavIr& decoded, const ManagedIrId& id,
                                                                  bool already_present) const;
    // The stage holds exactly bytes, whose SHA-256 is id.
    bool stage_verifies(const std::string& stage, std::span<const std::uint8_t> bytes, const ManagedIrId& id) const;
    // Removes the stage: StagingCleanup when that fails other than by
    // absence, else the given error.
    ManagedIrError fail_after_cleanup(const std::string& stage, ManagedIrError error) const;
    std::expected<void, ManagedIrError> cleanup_stage(const std::string& stage) const;

    platform::FileSystem* fs_;
    std::string root_;
};

}  // namespace orvel_cab
