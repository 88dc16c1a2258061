// Child processes on Windows: the program found through PATH by our own
// search, CreateProcessW with the quoted command line, the child in a job
// object, its output pipe polled with a deadline.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/environment.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/command_line.hpp"
#include "platform/win32/error_number.hpp"
#include "platform/win32/wide_text.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds k_poll_step{5};
// How long a killed child may take to end before it is left behind.
constexpr milliseconds k_reap_limit{1000};
// The exit code a child killed at its deadline or on a stop request gets.
constexpr UINT k_killed_exit_code = 1;
constexpr DWORD k_pipe_buffer_bytes = 64 * 1024;

ChildError spawn_failed(int error) { return ChildError{ChildError::Kind::SpawnFailed, error}; }
ChildError last_spawn_error() { return spawn_failed(win32::errno_from_win32(::GetLastError())); }

// Owns a handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_ != nullptr) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

// The file a command names, as Windows' own search would take it: ".exe"
// added when the name has no extension.
std::wstring with_default_extension(std::wstring path) {
    const std::size_t name_start = path.find_last_of(L"\\/:") + 1;
    if (path.find(L'.', name_start) == std::wstring::npos) path += L".exe";
    return path;
}

bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix,
                              [](wchar_t a, wchar_t b) { return ::towlower(a) == ::towlower(b); });
}

bool is_batch_file(std::wstring_view path) {
    return ends_with_ignoring_case(path, L".bat") || ends_with_ignoring_case(path, L".cmd");
}

bool is_plain_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// argv[0] as the file to run: as given when it names a folder (a separator
// or a drive), else the first match in the folders of PATH. Neither the
// current folder nor this program's folder is searched first, so a file
// dropped there cannot take a system program's place.
std::expected<std::wstring, ChildError> find_program(const std::string& name) {
    if (name.empty()) return std::unexpected(spawn_failed(ENOENT));
    const auto wide = win32::to_wide(name);
    if (!wide) return std::unexpected(spawn_failed(wide.error()));
    std::vector<std::wstring> candidates;
    if (wide->find_first_of(L"\\/:") != std::wstring::npos) {
        candidates.push_back(with_default_extension(*wide));
    } else {
        const auto path = environment_variable("PATH");
        const auto wide_path = win32::to_wide(path.value_or(""));
        std::wstring_view folders = wide_path ? std::wstring_view(*wide_path) : std::wstring_view();
        while (!folders.empty()) {
            const std::size_t end = std::min(folders.find(L';'), folders.size());
            std::wstring_view folder = folders.substr(0, end);
            folders.remove_prefix(std::min(end + 1, folders.size()));
            if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
                folder = folder.substr(1, folder.size() - 2);
            }
            if (folder.empty()) continue;
            std::wstring candidate(folder);
            if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
            candidates.push_back(with_default_extension(candidate + *wide));
        }
    }
    for (std::wstring& candidate : candidates) {
        if (win32::names_a_device(win32::from_wide(candidate)) || !is_plain_file(candidate)) continue;
        if (is_batch_file(candidate)) return std::unexpected(spawn_failed(ENOEXEC));
        std::ranges::replace(candidate, L'/', L'\\');
        return std::move(candidate);
    }
    return std::unexpected(spawn_failed(ENOENT));
}

// "NAME=value" entries as a Unicode environment block.
std::expected<std::wstring, ChildError> environment_block(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& entry : entries) {
        const auto wide = win32::to_wide(entry);
        if (!wide) return std::unexpected(spawn_failed(wide.error()));
        // An empty entry would end the block early.
        if (wide->empty()) continue;
        block += *wide;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// The handles the child gets as its standard streams, made inheritable for
// the spawn only; the child inherits these three and nothing else.
struct ChildStreams {
    Handle input;
    Handle output;
    Handle error;
};

Handle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(
        ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
}

// A thread attribute list naming the handles a child inherits.
class InheritedHandles {
public:
    explicit InheritedHandles(std::span<HANDLE> handles) : handles_(handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) != 0;
        initialised_ = ok_;
        ok_ = ok_ && ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                                 handles_.size_bytes(), nullptr, nullptr) != 0;
    }
    ~InheritedHandles() {
        if (initialised_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::span<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialised_ = false;
    bool ok_ = false;
};

// The running child: its process and the job it and its descendants are in.
class Child {
public:
    Child(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {}

    // Waits up to `wait` for the child to end; never longer.
    void poll(milliseconds wait = milliseconds(0)) {
        if (done()) return;
        const DWORD r = ::WaitForSingleObject(process_.get(), static_cast<DWORD>(wait.count()));
        if (r == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (::GetExitCodeProcess(process_.get(), &code)) {
                exit_code_ = code;
            } else {
                wait_errno_ = win32::errno_from_win32(::GetLastError());
            }
        } else if (r == WAIT_FAILED) {
            wait_errno_ = win32::errno_from_win32(::GetLastError());
        }
    }
    bool done() const { return exit_code_.has_value() || wait_errno_ != 0; }

    // Kills everything in the job and waits, within a limit, for the child.
    void kill_and_reap() {
        ::TerminateJobObject(job_.get(), k_killed_exit_code);
        ::TerminateProcess(process_.get(), k_killed_exit_code);
        poll(k_reap_limit);
    }

    std::optional<ChildError> outcome() const {
        if (wait_errno_ != 0) return ChildError{ChildError::Kind::WaitFailed, wait_errno_};
        if (*exit_code_ == 0) return std::nullopt;
        return ChildError{ChildError::Kind::ExitCode, static_cast<int>(*exit_code_)};
    }

private:
    Handle process_;
    Handle job_;
    std::optional<DWORD> exit_code_;
    int wait_errno_ = 0;
};

// Starts the program suspended, puts it in a new job, then lets it run, so
// nothing it starts escapes the job.
std::expected<Child, ChildError> start_child(const std::wstring& program, std::wstring& command_line,
                                             std::wstring* environment, ChildStreams& streams) {
    HANDLE inherited[] = {streams.input.get(), streams.output.get(), streams.error.get()};
    InheritedHandles handles(inherited);
    if (!handles.ok()) return std::unexpected(last_spawn_error());
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(last_spawn_error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input.get();
    startup.StartupInfo.hStdOutput = streams.output.get();
    startup.StartupInfo.hStdError = streams.error.get();
    startup.lpAttributeList = handles.list();
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          environment != nullptr ? environment->data() : nullptr, nullptr, &startup.StartupInfo,
                          &info)) {
        return std::unexpected(last_spawn_error());
    }
    Handle process(info.hProcess);
    const Handle thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get()) || ::ResumeThread(thread.get()) == DWORD(-1)) {
        const ChildError error = last_spawn_error();
        ::TerminateProcess(process.get(), k_killed_exit_code);
        ::WaitForSingleObject(process.get(), static_cast<DWORD>(k_reap_limit.count()));
        return std::unexpected(error);
    }
    return Child(std::move(process), std::move(job));
}

// Reads what the pipe holds now; false at the end of the output (every
// writer gone) or on an error. Bytes past the limit are read and dropped.
bool read_available(HANDLE pipe, std::string& out, std::size_t limit) {
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
        const std::size_t room = limit - std::min(limit, out.size());
        out.append(buffer, std::min<std::size_t>(room, got));
    }
}

}  // namespace

std::expected<std::string, ChildError> run_captured(std::span<const std::string> argv, const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(ChildError{ChildError::Kind::NoArguments});
    const auto program = find_program(argv[0]);
    if (!program) return std::unexpected(program.error());
    const auto line = windows_command_line(argv);
    if (!line) return std::unexpected(spawn_failed(line.error()));
    auto wide_line = win32::to_wide(*line);
    if (!wide_line) return std::unexpected(spawn_failed(wide_line.error()));
    std::optional<std::wstring> environment;
    if (options.environment) {
        auto block = environment_block(*options.environment);
        if (!block) return std::unexpected(block.error());
        environment = std::move(*block);
    }

    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, k_pipe_buffer_bytes)) {
        return std::unexpected(ChildError{ChildError::Kind::PipeFailed, win32::errno_from_win32(::GetLastError())});
    }
    const Handle output_pipe(read_end);
    ChildStreams streams{open_null_device(GENERIC_READ), Handle(write_end), open_null_device(GENERIC_WRITE)};
    if (!::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return std::unexpected(ChildError{ChildError::Kind::PipeFailed, win32::errno_from_win32(::GetLastError())});
    }
    if (!streams.input || !streams.error) return std::unexpected(last_spawn_error());

    const auto deadline = Clock::now() + options.deadline;
    auto child = start_child(*program, *wide_line, environment ? &*environment : nullptr, streams);
    // Only the child holds the write end now, so its end (and that of all it
    // started with the same output) ends the output.
    streams = ChildStreams{};
    if (!child) return std::unexpected(child.error());

    std::string output;
    bool output_open = true;
    for (;;) {
        child->poll();
        if (child->done() && !output_open) break;
        const bool stopped = options.stop.stop_requested();
        const auto now = Clock::now();
        if (stopped || now >= deadline) {
            child->kill_and_reap();
            return std::unexpected(
                ChildError{stopped ? ChildError::Kind::Stopped : ChildError::Kind::DeadlineExceeded, 0});
        }
        const auto step = std::min(k_poll_step, std::chrono::ceil<milliseconds>(deadline - now));
        if (output_open) output_open = read_available(output_pipe.get(), output, options.max_output_bytes);
        // An anonymous pipe cannot be waited on: the wait is on the child,
        // a step at a time, and once it has ended, a plain sleep.
        if (child->done()) {
            if (output_open) ::Sleep(static_cast<DWORD>(step.count()));
        } else {
            child->poll(step);
        }
    }
    if (auto failure = child->outcome()) return std::unexpected(*failure);
    return decode_utf8_lossy(output);
}

}  // namespace platform
