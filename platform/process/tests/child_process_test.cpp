// The process layer's contract on every platform, with the probe program
// (tests/probe) as the child.

#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/command_line.hpp"
#include "process_checks.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::probe_path;

// The list is taken by value, so putting the probe's path in front leaves the caller's vector as
// it was.
std::expected<std::string, ChildError> probe(std::vector<std::string> arguments, ChildOptions options = {}) {
    arguments.insert(arguments.begin(), probe_path());
    return run_captured(arguments, options);
}

// A file in the temporary folder for a child's process id, removed after.
class IdFile {
public:
    // Named apart from every other run's, so test runs may share the folder.
    explicit IdFile(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("quorl-process-test-" + name + "-" + std::to_string(std::random_device()()))) {
        std::filesystem::remove(path_);
    }
    ~IdFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }
    // Opens the file anew on each call, so it sees what the child has written by then. A missing
    // or empty file gives 0, which the tests take as no id.
    std::uint32_t id() const {
        std::ifstream in(path_);
        std::uint32_t id = 0;
        in >> id;
        return id;
    }

private:
    std::filesystem::path path_;
};

TEST(ChildProcessTest, CapturesStandardOutputOnly) {
    auto r = probe({"print", "a b\ntrue\n"});
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "a b\ntrue\n");
}

TEST(ChildProcessTest, FailuresAreErrorValues) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        ChildError expected;
    };
    // An empty list and an empty program name are different failures: NoArguments against
    // SpawnFailed with ENOENT. The NUL case passes its length, 7, because a string built from the
    // bare literal would end at the NUL.
    const Case cases[] = {
        {"no arguments", {}, {ChildError::Kind::NoArguments, 0}},
        {"missing program", {"kelvane-no-such-program-here"}, {ChildError::Kind::SpawnFailed, ENOENT}},
        {"empty program name", {""}, {ChildError::Kind::SpawnFailed, ENOENT}},
        {"exit code 3", {probe_path(), "exit", "3"}, {ChildError::Kind::ExitCode, 3}},
        {"exit code 255", {probe_path(), "exit", "255"}, {ChildError::Kind::ExitCode, 255}},
        {"NUL in an argument", {probe_path(), std::string("print\0x", 7)}, {ChildError::Kind::SpawnFailed, EINVAL}},
    };
    for (const Case& c : cases) {
        // Called directly, not through probe(), which would put a program name in front of the
        // empty list.
        auto r = run_captured(c.argv);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name << ": " << to_string(r.error());
    }
}

TEST(ChildProcessTest, ArgumentsReachTheChildUnchanged) {
    // Spaces, quotes, backslashes before quotes and at the end, shell and
    // cmd.exe characters, empty arguments and non-ASCII text: each one must
    // arrive as it is, and none may add, split or run anything.
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "two words",
        "tab\there",
        "line\nfeed",
        "\"quoted\"",
        "a\\\"b",
        "a\\\\\"b",
        "trailing\\",
        "trailing space and slash \\",
        "\\\\server\\share\\",
        "\"",
        "\\",
        "\" & echo injected & \"",
        "%PATH% ^ | < > $(echo no) `no` ;",
        "C:\\Program Files\\Vantrel Audio\\",
        "caf\xC3\xA9 \xE2\x88\x92 \xF0\x9F\x8E\xB8",
        "",
    };
    // In this mode the probe sends back each argument followed by a NUL, a byte no argument can
    // hold, so empty arguments and line feeds stay countable.
    std::vector<std::string> argv = {"args"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto r = probe(argv);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    std::vector<std::string> received;
    // For "plain" and "" the output is plain, NUL, NUL: the first pass finds end 5 and moves start
    // to 6, the second finds end 6 and stores an empty string. Output that lacks its last NUL
    // fails the test.
    for (std::size_t start = 0; start < r->size();) {
        const std::size_t end = r->find('\0', start);
        ASSERT_NE(end, std::string::npos) << *r;
        received.push_back(r->substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(received, arguments);
}

TEST(ChildProcessTest, WindowsCommandLinesQuoteOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    // In a\"b the quote ends up behind three backslashes, while a\b stays bare. The last case
    // shows that a program name's final backslash is not doubled, unlike that of a quoted
    // argument.
    const Case cases[] = {
        {{"C:\\Windows\\reg.exe", "query", "HKCU\\Software"}, "\"C:\\Windows\\reg.exe\" query HKCU\\Software"},
        {{"p", "", "a b", "a\tb"}, "\"p\" \"\" \"a b\" \"a\tb\""},
        {{"p", "a\"b", "a\\\"b", "a\\b"}, "\"p\" \"a\\\"b\" \"a\\\\\\\"b\" a\\b"},
        {{"p", "a b\\", "a b\\\\"}, "\"p\" \"a b\\\\\" \"a b\\\\\\\\\""},
        {{"C:\\dir with space\\"}, "\"C:\\dir with space\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
    const std::vector<std::string> quote_in_name = {"a\"b.exe"};
    EXPECT_EQ(windows_command_line(quote_in_name), std::unexpected(EINVAL));
    const std::vector<std::string> nul = {"p", std::string("a\0b", 3)};
    EXPECT_EQ(windows_command_line(nul), std::unexpected(EINVAL));
}

TEST(ChildProcessTest, AChildPastItsDeadlineIsKilledAndReaped) {
    const IdFile id_file("deadline");
    ChildOptions options;
    options.deadline = 500ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = probe({"sleep", "30000", id_file.path()}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::DeadlineExceeded);
    // The lower bound shows the run waited out its deadline, the upper one that it did not wait
    // for the child to finish by itself.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);
    // Without this check an unwritten id would prove nothing: on Windows, process_has_ended takes
    // an id that cannot be opened as ended.
    ASSERT_NE(id_file.id(), 0u);
    // Asked once, without retries: the child must be gone by the time run_captured returns.
    EXPECT_TRUE(testing::process_has_ended(id_file.id()));
}

TEST(ChildProcessTest, WhatTheChildStartedDiesWithItAtTheDeadline) {
    // The grandchild keeps the output open after the child has ended.
    const IdFile id_file("grandchild");
    ChildOptions options;
    options.deadline = 4s;  // time enough to start two programs under Wine
    auto r = probe({"spawn", id_file.path()}, options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::DeadlineExceeded);
    ASSERT_NE(id_file.id(), 0u);
    // Killed at once; the system takes a moment to finish it off.
    bool ended = false;
    // Up to 200 tries with 10 ms between them, about 2 seconds, leaving at the first success.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = testing::process_has_ended(id_file.id());
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
}

TEST(ChildProcessTest, AStopRequestEndsTheWaitAtOnce) {
    std::stop_source source;
    ChildOptions options;
    // Far beyond the 5 s bound below, so the deadline cannot be what ends the run in time.
    options.deadline = 30s;
    options.stop = source.get_token();
    std::thread stopper([&] {
        // The pause gives the run time to start, so that the request arrives during the wait.
        std::this_thread::sleep_for(100ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = probe({"sleep", "30000"}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // still joinable ends the whole program.
    stopper.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::Stopped);
    EXPECT_LT(took, 5s);
}

TEST(ChildProcessTest, StandardInputIsEmpty) {
    auto r = probe({"stdin"});
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "stdin=[]");
}

TEST(ChildProcessTest, OutputIsLimitedAndTheEnvironmentCanBeGiven) {
    ChildOptions options;
    options.max_output_bytes = 10;
    auto r = probe({"flood", "300000"}, options);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "xxxxxxxxxx") << "the rest is read and dropped, so the child is not stuck";

    ChildOptions with_env;
    with_env.environment = std::vector<std::string>{"KELVANE_PROBE=yes"};
    r = probe({"env", "KELVANE_PROBE"}, with_env);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "yes");
    // An empty list is still a given environment: the child must start with it and find the
    // variable missing.
    with_env.environment = std::vector<std::string>{};
    r = probe({"env", "KELVANE_PROBE"}, with_env);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "<unset>");
    // The length 5 keeps the NUL inside the entry; the run must refuse it with EINVAL, not pass on
    // a shortened A=b.
    with_env.environment = std::vector<std::string>{std::string("A=b\0c", 5)};
    r = probe({"env", "A"}, with_env);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (ChildError{ChildError::Kind::SpawnFailed, EINVAL}));
}

TEST(ChildProcessTest, OutputIsDecodedWithReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // A cut-off start such as E2 88 gives one replacement, but in ED A0 80 the A0 may not follow
    // ED, so each of the three bytes gets its own. The literal a\xFF is split from b because a hex
    // escape would take the b as another digit.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x88\x92\xF0\x9F\x8E\xB8", "\xC3\xA9\xE2\x88\x92\xF0\x9F\x8E\xB8"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xE2\x88", fffd},  // a truncated sequence is one replacement
        {"\xE2\x88x", fffd + "x"},
        {"\xC0\xAF", fffd + fffd},             // overlong: each byte on its own
        {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\x80\x80", fffd + fffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    // The bytes are o, k, FF, CR, LF: this run shows that captured output goes through the same
    // decoding.
    auto r = probe({"hex", "6f6bff0d0a"});
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "ok" + fffd + "\r\n") << "bytes pass unchanged, line ends included";
}

}  // namespace
}  // namespace platform
