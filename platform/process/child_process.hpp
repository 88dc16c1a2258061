#pragma once

// Runs a short-lived helper program and captures what it prints, safely from
// inside a host process: standard input and error on the null device, no
// other handle of the host in the child, the child and what it starts killed
// together at a deadline, and the child reaped. Nothing here waits without a
// deadline, so a thread running a child can always be joined promptly.
//
// One source per platform. child_process_posix.cpp: posix_spawnp (never
// fork), every descriptor above 2 closed in the child, default signal mask
// and handlers, the child in its own process group. child_process_win32.cpp:
// CreateProcessW with CREATE_NO_WINDOW, only the three standard handles
// inherited, the child in a job object of its own (what it starts joins the
// job and dies with it), the arguments quoted so the child's parser gives
// them back unchanged (command_line.hpp).

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ChildOptions {
    // From the start of the child to its exit and the end of its output.
    std::chrono::milliseconds deadline{1000};
    // Standard output beyond this many bytes is read and dropped.
    std::size_t max_output_bytes = 64 * 1024;
    // The child's environment as "NAME=value" entries; none passes this
    // process's own environment.
    std::optional<std::vector<std::string>> environment;
    // A stop request kills the child at once (seen within a few milliseconds).
    std::stop_token stop;
};

struct ChildError {
    enum class Kind {
        NoArguments,       // an empty argument list
        SpawnFailed,       // the program could not be started (value: errno; EINVAL for a NUL in an
                           // argument or environment entry)
        PipeFailed,        // value: errno
        WaitFailed,        // the child could not be waited for, e.g. a host reaps children itself (value: errno)
        ExitCode,          // value: the exit code (not 0; on Windows the 32-bit code, so a crash's
                           // NTSTATUS such as 0xC0000005 is negative)
        Signalled,         // value: the signal number (POSIX only)
        DeadlineExceeded,  // killed at the deadline
        Stopped,           // killed on a stop request
    };
    Kind kind;
    int value = 0;
    friend bool operator==(const ChildError&, const ChildError&) = default;
};
std::string to_string(const ChildError& error);

// Runs argv[0], searched through this process's PATH when it names no folder,
// with `argv`; on success (exit code 0) gives its standard output, decoded as
// UTF-8 with U+FFFD replacements. On Windows the search never looks in the
// current or the program's folder first, ".exe" is added to a name without
// an extension, and batch files (.bat, .cmd) are refused with ENOEXEC: cmd.exe
// would parse their arguments by other rules. Texts that are not UTF-8 give
// SpawnFailed(EINVAL) there.
std::expected<std::string, ChildError> run_captured(std::span<const std::string> argv,
                                                    const ChildOptions& options = {});

// Bytes as UTF-8 text: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace platform
