// Child processes on POSIX: posix_spawnp, a pipe polled with a deadline,
// the child's process group killed at the end.

#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

// POSIX leaves this declaration to the program. run_captured passes it on when the options give no
// environment.
extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest single wait in run_captured's loop, and so roughly how late a stop request or the
// child's end is noticed.
constexpr milliseconds k_poll_step{5};
// How long a killed child may take to be reaped before it is left behind.
constexpr milliseconds k_reap_limit{1000};

// Owns a descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Taking the other's descriptor before closing our own also makes self-assignment
        // harmless: fd_ is already -1 when reset runs, and then gets its number back.
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Keeps a descriptor away from 0, 1 and 2, which a host may have closed: the
// child's standard streams are set up by number.
int above_standard_streams(int fd) {
    if (fd > 2) return fd;
    // Gives the lowest free number from 3 up, still close-on-exec, or -1 on failure, which
    // make_pipe checks for.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

std::expected<Pipe, ChildError> make_pipe() {
    int fds[2];
    // Close-on-exec from the moment of creation: a program started by another thread in between
    // would otherwise inherit the write end and hold the output open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ChildError{ChildError::Kind::PipeFailed, errno});
    Pipe p{Fd(above_standard_streams(fds[0])), Fd(above_standard_streams(fds[1]))};
    if (p.read_end.get() < 0 || p.write_end.get() < 0) {
        return std::unexpected(ChildError{ChildError::Kind::PipeFailed, errno});
    }
    return p;
}

// The child's side: descriptors, signals and process group.
class SpawnSetup {
public:
    explicit SpawnSetup(int output_fd) {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
        // The actions run in the child in this order. output_fd is above 2, so opening 0 cannot
        // overwrite it before it is copied to 1. The copy loses close-on-exec and survives; the
        // closing from 3 up comes last because it also closes output_fd itself.
        ok_ = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions_, output_fd, 1) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        // The action of these two signals cannot be changed, so they are left out of the set to
        // reset.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // Group 0 means a new group numbered like the child's pid, which is what lets
        // kill_and_reap signal -pid_. Each attribute takes effect only because its flag is set
        // too.
        ok_ = ok_ && ::posix_spawnattr_setsigmask(&attributes_, &empty) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
              ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
              ::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// The pointers borrow from the texts, which must outlive the spawn call. The closing nullptr marks
// the end of the list for posix_spawnp.
std::vector<char*> pointers_of(std::span<const std::string> texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// The child's state as far as waitpid has told us.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}

    // Reaps the child if it has ended; never blocks. A wait error (ECHILD
    // when the host ignores SIGCHLD or reaps children itself) ends the watch.
    void poll() {
        if (done()) return;
        int status = 0;
        pid_t r;
        // With WNOHANG a result of 0 means the child is still running; neither field is set then
        // and done() stays false.
        do { r = ::waitpid(pid_, &status, WNOHANG); } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            status_ = status;
        } else if (r < 0) {
            wait_errno_ = errno;
        }
    }
    bool done() const { return status_.has_value() || wait_errno_ != 0; }

    // Kills the child's process group and reaps the child within a limit.
    void kill_and_reap() {
        ::kill(-pid_, SIGKILL);
        // Once the child is reaped its pid no longer stands for it, so the direct kill is skipped.
        if (!done()) ::kill(pid_, SIGKILL);
        const auto limit = Clock::now() + k_reap_limit;
        for (poll(); !done() && Clock::now() < limit; poll()) std::this_thread::sleep_for(milliseconds(1));
    }

    // Call only once done() is true: without a wait error, status_ is read unchecked. Empty means
    // exit code 0.
    std::optional<ChildError> outcome() const {
        if (wait_errno_ != 0) return ChildError{ChildError::Kind::WaitFailed, wait_errno_};
        const int status = *status_;
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) == 0) return std::nullopt;
            return ChildError{ChildError::Kind::ExitCode, WEXITSTATUS(status)};
        }
        return ChildError{ChildError::Kind::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }

private:
    pid_t pid_;
    std::optional<int> status_;
    int wait_errno_ = 0;
};

// A NUL would cut a text short on its way to the child.
bool holds_nul(std::span<const std::string> texts) {
    return std::ranges::any_of(texts, [](const std::string& t) { return t.find('\0') != std::string::npos; });
}

// Reads what is available; false at the end of the output or on an error.
bool read_available(int fd, std::string& out, std::size_t limit) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // With a limit of 65536 and 65000 bytes held, a read of 4096 appends 536. Later reads
            // append nothing but still empty the pipe, so a talkative child does not block on a
            // full one.
            const std::size_t room = limit - std::min(limit, out.size());
            out.append(buffer, std::min(room, std::size_t(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

}  // namespace

std::expected<std::string, ChildError> run_captured(std::span<const std::string> argv, const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(ChildError{ChildError::Kind::NoArguments});
    if (holds_nul(argv) || (options.environment && holds_nul(*options.environment))) {
        return std::unexpected(ChildError{ChildError::Kind::SpawnFailed, EINVAL});
    }
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    // read_available reads until EAGAIN, so a blocking read end would hang it while the child is
    // silent. The write end is a separate open file, so the child's output stays blocking.
    if (::fcntl(pipe->read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
        return std::unexpected(ChildError{ChildError::Kind::PipeFailed, errno});
    }
    SpawnSetup setup(pipe->write_end.get());
    if (!setup.ok()) return std::unexpected(ChildError{ChildError::Kind::SpawnFailed, 0});

    std::vector<char*> args = pointers_of(argv);
    std::vector<char*> env_pointers;
    char** env = environ;
    if (options.environment) {
        env_pointers = pointers_of(*options.environment);
        env = env_pointers.data();
    }
    // Taken before the spawn, so the time spent starting the child counts too.
    const auto deadline = Clock::now() + options.deadline;
    pid_t pid = 0;
    const int spawn_error = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(), env);
    // The parent's copy must go, or the read end would never report the end of the output. It goes
    // before the error check, as it is of no use either way.
    pipe->write_end.reset();
    if (spawn_error != 0) return std::unexpected(ChildError{ChildError::Kind::SpawnFailed, spawn_error});

    Child child(pid);
    std::string output;
    bool output_open = true;
    for (;;) {
        child.poll();
        // Both conditions are needed: output may remain in the pipe after the child exits, and a
        // child may close its output and run on. A descendant that keeps the output open holds the
        // loop until the deadline.
        if (child.done() && !output_open) break;
        const bool stopped = options.stop.stop_requested();
        const auto now = Clock::now();
        if (stopped || now >= deadline) {
            child.kill_and_reap();
            return std::unexpected(
                ChildError{stopped ? ChildError::Kind::Stopped : ChildError::Kind::DeadlineExceeded, 0});
        }
        // Rounded up: with 0.3 ms left the step is 1 ms, where truncation would give 0 and spin
        // until the deadline.
        const auto step = std::min(k_poll_step, std::chrono::ceil<milliseconds>(deadline - now));
        if (output_open) {
            pollfd p{pipe->read_end.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, int(step.count()));
            // A hang-up counts as ready as well, and the read then finds the end of the output. A
            // timeout or an interrupted poll just goes round again.
            if (r > 0) output_open = read_available(p.fd, output, options.max_output_bytes);
        } else {
            // With the output closed there is nothing to poll, so the child's exit is checked once
            // per step.
            std::this_thread::sleep_for(step);
        }
    }
    // A failed child's output is discarded; only exit code 0 returns it.
    if (auto failure = child.outcome()) return std::unexpected(*failure);
    return decode_utf8_lossy(output);
}

}  // namespace platform
