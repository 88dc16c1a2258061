// The POSIX side: the shell's signals, process groups, descriptors and
// reaping, with sh and the usual tools as children.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.hpp"
#include "process_checks.hpp"

namespace platform {

// Gone, or a zombie: an orphan waits there until init gets round to it.
bool testing::process_has_ended(std::uint32_t id) {
    if (::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t state = text.rfind(") ");
    return state != std::string::npos && text.substr(state + 2, 1) == "Z";
}

std::string testing::probe_path() { return QUORL_CHILD_PROBE; }

namespace {

using namespace std::chrono_literals;

std::expected<std::string, ChildError> sh(const std::string& script, ChildOptions options = {}) {
    const std::vector<std::string> argv = {"sh", "-c", script};
    return run_captured(argv, options);
}

// True when this process has no child left, running or unreaped.
bool no_children_left() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildProcessPosixTest, CapturesStandardOutputOfASuccessfulChild) {
    auto r = sh("printf 'a b\\ntrue\\n'; echo ignored >&2");
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "a b\ntrue\n");
    EXPECT_TRUE(no_children_left());
}

TEST(ChildProcessPosixTest, FailuresAreErrorValues) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        ChildError expected;
    };
    const Case cases[] = {
        {"no arguments", {}, {ChildError::Kind::NoArguments, 0}},
        {"missing program", {"kelvane-no-such-program-here"}, {ChildError::Kind::SpawnFailed, ENOENT}},
        {"exit code 3", {"sh", "-c", "echo partial; exit 3"}, {ChildError::Kind::ExitCode, 3}},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, {ChildError::Kind::Signalled, SIGTERM}},
    };
    for (const Case& c : cases) {
        auto r = run_captured(c.argv);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name << ": " << to_string(r.error());
    }
    EXPECT_TRUE(no_children_left());
}

TEST(ChildProcessPosixTest, AHostThatReapsChildrenItselfMakesTheRunFail) {
    // With SIGCHLD ignored the kernel reaps children at once: the exit code
    // is lost, so the run cannot count as a success.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    const std::vector<std::string> argv = {"sh", "-c", "echo fine"};
    auto r = run_captured(argv);
    sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (ChildError{ChildError::Kind::WaitFailed, ECHILD}));
}

TEST(ChildProcessPosixTest, AChildPastItsDeadlineIsKilledAndReaped) {
    ChildOptions options;
    options.deadline = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> argv = {"sleep", "30"};
    auto r = run_captured(argv, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::DeadlineExceeded);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(no_children_left());
}

TEST(ChildProcessPosixTest, TheWholeProcessGroupDiesAtTheDeadline) {
    // A grandchild keeps the output open after its parent is gone. Its
    // duration is this test's own, so children of tests running beside it
    // are not mistaken for it.
    ChildOptions options;
    options.deadline = 300ms;
    auto r = sh("sleep 41.25 & echo started", options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::DeadlineExceeded);
    // The orphaned grandchild belongs to init now; it must be gone as well.
    auto check = sh("pgrep -f '^sleep 41.25$' || true");
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, "");
}

TEST(ChildProcessPosixTest, AStopRequestEndsTheWaitAtOnce) {
    std::stop_source source;
    ChildOptions options;
    options.deadline = 30s;
    options.stop = source.get_token();
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> argv = {"sleep", "30"};
    auto r = run_captured(argv, options);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::Stopped);
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(no_children_left());
}

TEST(ChildProcessPosixTest, TheChildStartsClean) {
    // Block a signal, ignore another and leave an inheritable descriptor open:
    // the child must see none of it.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_action), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec

    auto r =
        sh("grep -E '^(SigBlk|SigIgn):' /proc/self/status; ls /proc/self/fd | sort -n | tr '\\n' ' '; "
           "read line; echo \"stdin=[$line]\"");

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGUSR2, &old_action, nullptr);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    // The standard signals 1..31; glibc keeps its two internal real-time
    // signals ignored in a spawned child, out of our reach.
    const auto standard_signals = [&](const char* field) {
        const std::size_t at = r->find(field);
        if (at == std::string::npos) return ~0ull;
        return std::stoull(r->substr(at + std::string_view(field).size(), 16), nullptr, 16) & 0x7FFFFFFFull;
    };
    EXPECT_EQ(standard_signals("SigBlk:\t"), 0u) << *r;
    EXPECT_EQ(standard_signals("SigIgn:\t"), 0u) << *r;
    // ls's descriptors: 0, 1, 2 and the folder it lists; standard input is empty.
    EXPECT_NE(r->find("0 1 2 3 stdin=[]"), std::string::npos) << *r;
}

TEST(ChildProcessPosixTest, OutputIsLimitedAndTheEnvironmentCanBeGiven) {
    ChildOptions options;
    options.max_output_bytes = 10;
    auto r = sh("head -c 100000 /dev/zero | tr '\\0' x", options);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "xxxxxxxxxx") << "the rest is read and dropped, so the child is not stuck";

    ChildOptions with_env;
    with_env.environment = std::vector<std::string>{"KELVANE_PROBE=yes", "PATH=/usr/bin:/bin"};
    r = sh("echo \"$KELVANE_PROBE\"", with_env);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "yes\n");
}

}  // namespace
}  // namespace platform
