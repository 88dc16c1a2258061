/*
 * Lets tests script file system trouble around real file operations. An override that has an FsOp
 * first passes through enter, which does the bookkeeping and decides whether the call fails; on a
 * fault the real call is never made, so the disk stays as it was. Faults and hooks are kept per
 * operation, one of each, and setting another replaces the earlier one. Counts run from the
 * creation of the object and are never reset.
 */
#pragma once

// A FileSystem double for tests: passes every call to the real file system,
// records the calls in order, counts them, and can fail a chosen call with a
// chosen errno or run a hook (ending the process, say) just before it.

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace platform_testing {

enum class FsOp {
    EntryInfo,
    OpenRead,
    HandleInfo,
    Read,
    CreateExclusive,
    Write,
    Sync,
    SyncDirectory,
    Rename,
    RenameReplace,
    List,
    MakeDirectory,
    RemoveFile,
    RealPath,
    LockDirectory,
};

class FaultyFileSystem final : public platform::FileSystem {
public:
    // Live state, not just settings: enter counts skip down first, then times. With skip 1 and
    // times 2, the first call passes, the next two fail and later ones pass again. The default
    // times is in effect endless.
    struct Fault {
        int error;
        int skip = 0;         // calls of the operation that pass first
        int times = 1 << 30;  // failing calls after that
    };

    // Fails the operation with errno error after `skip` calls pass.
    void fail(FsOp op, int error, int skip = 0, int times = 1 << 30) { faults_[op] = Fault{error, skip, times}; }
    // Drops the faults alone; hooks, counts, the log and the write limit stay.
    void clear() { faults_.clear(); }
    // Runs hook before the n-th (0-based) call of op.
    void before(FsOp op, int n, std::function<void()> hook) { hooks_[op] = {n, std::move(hook)}; }
    // A write accepts at most this many bytes per call.
    void limit_writes(std::size_t bytes) { write_limit_ = bytes; }

    // Includes calls that were made to fail, since enter counts before it looks for a fault.
    int count(FsOp op) const {
        const auto it = counts_.find(op);
        return it == counts_.end() ? 0 : it->second;
    }
    // Operations on an open handle are logged with an empty path, and the two renames with their
    // destination.
    const std::vector<std::pair<FsOp, std::string>>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    std::uint32_t pid = 0;  // 0: the real process id

    std::expected<platform::EntryInfo, int> entry_info(const std::string& path) override {
        if (auto e = enter(FsOp::EntryInfo, path)) return std::unexpected(*e);
        return real_.entry_info(path);
    }
    std::expected<platform::FileHandle, int> open_read(const std::string& path) override {
        if (auto e = enter(FsOp::OpenRead, path)) return std::unexpected(*e);
        return real_.open_read(path);
    }
    std::expected<platform::EntryInfo, int> handle_info(const platform::FileHandle& file) override {
        if (auto e = enter(FsOp::HandleInfo, {})) return std::unexpected(*e);
        return real_.handle_info(file);
    }
    std::expected<std::size_t, int> read(const platform::FileHandle& file, std::span<std::uint8_t> into) override {
        if (auto e = enter(FsOp::Read, {})) return std::unexpected(*e);
        return real_.read(file, into);
    }
    std::expected<platform::FileHandle, int> create_exclusive(const std::string& path) override {
        if (auto e = enter(FsOp::CreateExclusive, path)) return std::unexpected(*e);
        return real_.create_exclusive(path);
    }
    std::expected<std::size_t, int> write(const platform::FileHandle& file,
                                          std::span<const std::uint8_t> bytes) override {
        if (auto e = enter(FsOp::Write, {})) return std::unexpected(*e);
        // Shortens the span, so the caller sees a genuine short write: with a limit of 4, a
        // 10-byte buffer needs at least three calls (4, 4, 2).
        if (bytes.size() > write_limit_) bytes = bytes.first(write_limit_);
        return real_.write(file, bytes);
    }
    std::expected<void, int> sync(const platform::FileHandle& file) override {
        if (auto e = enter(FsOp::Sync, {})) return std::unexpected(*e);
        return real_.sync(file);
    }
    std::expected<void, int> sync_directory(const std::string& path) override {
        if (auto e = enter(FsOp::SyncDirectory, path)) return std::unexpected(*e);
        return real_.sync_directory(path);
    }
    // The destination is what goes into the log; the source path is not recorded.
    std::expected<void, int> rename_no_replace(const std::string& from, const std::string& to) override {
        if (auto e = enter(FsOp::Rename, to)) return std::unexpected(*e);
        return real_.rename_no_replace(from, to);
    }
    std::expected<void, int> rename_replace(const std::string& from, const std::string& to) override {
        if (auto e = enter(FsOp::RenameReplace, to)) return std::unexpected(*e);
        return real_.rename_replace(from, to);
    }
    std::expected<platform::FileHandle, int> lock_directory(const std::string& path,
                                                            platform::DirectoryLock mode) override {
        if (auto e = enter(FsOp::LockDirectory, path)) return std::unexpected(*e);
        return real_.lock_directory(path, mode);
    }
    std::expected<std::vector<std::string>, int> list(const std::string& directory) override {
        if (auto e = enter(FsOp::List, directory)) return std::unexpected(*e);
        return real_.list(directory);
    }
    std::expected<void, int> make_directory(const std::string& path) override {
        if (auto e = enter(FsOp::MakeDirectory, path)) return std::unexpected(*e);
        return real_.make_directory(path);
    }
    std::expected<void, int> remove_file(const std::string& path) override {
        if (auto e = enter(FsOp::RemoveFile, path)) return std::unexpected(*e);
        return real_.remove_file(path);
    }
    // Has no FsOp, so it is neither counted, logged nor failed; a nonzero pid simply takes the
    // place of the real one.
    std::uint32_t process_id() override { return pid != 0 ? pid : real_.process_id(); }
    std::expected<std::string, int> real_path(const std::string& path) override {
        if (auto e = enter(FsOp::RealPath, path)) return std::unexpected(*e);
        return real_.real_path(path);
    }

private:
    // Counts and logs the call, runs its hook, and gives the errno to fail with.
    std::optional<int> enter(FsOp op, const std::string& path) {
        // n is the 0-based index of this call, as the map starts a new operation at 0.
        const int n = counts_[op]++;
        log_.emplace_back(op, path);
        // The hook runs after the call is counted and logged but before the fault lookup, so a
        // hook that calls fail or clear already affects this call. Because n counts from the
        // object's creation, a hook set for an index already passed does not run.
        if (const auto h = hooks_.find(op); h != hooks_.end() && h->second.first == n) h->second.second();
        const auto f = faults_.find(op);
        if (f == faults_.end()) return std::nullopt;
        // A reference, so the countdowns below persist in the map between calls.
        Fault& fault = f->second;
        if (fault.skip > 0) {
            --fault.skip;
            return std::nullopt;
        }
        // A used-up fault stays in the map but lets calls through.
        if (fault.times <= 0) return std::nullopt;
        --fault.times;
        return fault.error;
    }

    platform::SystemFileSystem real_;
    std::map<FsOp, Fault> faults_;
    std::map<FsOp, std::pair<int, std::function<void()>>> hooks_;
    std::map<FsOp, int> counts_;
    std::vector<std::pair<FsOp, std::string>> log_;
    // The largest size_t, so no write is shortened until a limit is set.
    std::size_t write_limit_ = static_cast<std::size_t>(-1);
};

}  // namespace platform_testing
