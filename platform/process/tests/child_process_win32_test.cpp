// The Windows side: programs found through PATH and nowhere else, batch files
// refused, system programs run, handles kept from the child, crash codes.

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.hpp"
#include "process_checks.hpp"

namespace platform {

bool testing::process_has_ended(std::uint32_t id) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return true;
    // A process object can outlive its process while a handle to it stays open, so a successful
    // open is no proof of life. The zero timeout turns the wait into a poll: WAIT_OBJECT_0 means
    // the process has ended.
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

std::string testing::probe_path() { return QUORL_CHILD_PROBE; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder in the temporary folder, removed after.
class TempFolder {
public:
    explicit TempFolder(const std::string& name)
        : path_(fs::temp_directory_path() / ("quorl-process-" + name + "-" + std::to_string(std::random_device()()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets the current folder for the life of the object.
class CurrentFolder {
public:
    // The initializer saves the old folder before the body changes it. The current folder belongs
    // to the whole process, so other threads see the change too.
    explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(ChildProcessWin32Test, SystemProgramsAreFoundThroughThePath) {
    const std::vector<std::string> echo = {"cmd", "/c", "echo hello"};
    auto r = run_captured(echo);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "hello\r\n");

    // The registry tool the editor's settings query runs.
    const std::string key = "HKCU\\Software\\Vantrel Audio Process Test";
    // With /f an existing value is overwritten without a prompt, which a child with empty standard
    // input could not answer.
    const std::vector<std::string> add = {"reg", "add", key, "/v", "Probe", "/t", "REG_DWORD", "/d", "7", "/f"};
    ASSERT_TRUE(run_captured(add).has_value());
    const std::vector<std::string> query = {"reg.exe", "query", key, "/v", "Probe"};
    r = run_captured(query);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_NE(r->find("0x7"), std::string::npos) << *r;
    const std::vector<std::string> remove = {"reg", "delete", key, "/f"};
    EXPECT_TRUE(run_captured(remove).has_value());
    // With the key deleted, reg itself still runs and reports failure, so this is an ExitCode
    // error and not SpawnFailed.
    const std::vector<std::string> missing = {"reg", "query", key};
    r = run_captured(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ChildError::Kind::ExitCode);
}

TEST(ChildProcessWin32Test, TheCurrentFolderIsNotSearched) {
    const TempFolder folder("current");
    fs::copy_file(testing::probe_path(), folder.path() / "quorl-probe-copy.exe");
    // Declared after folder, so it is destroyed first: Windows will not remove a folder that is a
    // process's current one.
    const CurrentFolder current(folder.path());
    const std::vector<std::string> by_name = {"quorl-probe-copy", "print", "ran"};
    auto r = run_captured(by_name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (ChildError{ChildError::Kind::SpawnFailed, ENOENT}));
    // The same file runs once its folder is named, which shows that the failure above came from
    // the search and not from the copy.
    const std::vector<std::string> by_path = {".\\quorl-probe-copy", "print", "ran"};
    r = run_captured(by_path);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    EXPECT_EQ(*r, "ran");
}

TEST(ChildProcessWin32Test, BatchFilesAndDevicesAreRefused) {
    const TempFolder folder("batch");
    for (const char* name : {"job.bat", "job.CMD"}) std::ofstream(folder.path() / name) << "@echo ran\r\n";
    struct Case {
        std::string program;
        ChildError expected;
    };
    // Both batch files exist and are given by full path, so ENOEXEC is about their type, and
    // job.CMD shows that letter case does not matter. The byte FF never occurs in UTF-8, hence
    // EINVAL.
    const Case cases[] = {
        {(folder.path() / "job.bat").string(), {ChildError::Kind::SpawnFailed, ENOEXEC}},
        {(folder.path() / "job.CMD").string(), {ChildError::Kind::SpawnFailed, ENOEXEC}},
        {"NUL", {ChildError::Kind::SpawnFailed, ENOENT}},
        {"C:\\Windows\\System32\\CON", {ChildError::Kind::SpawnFailed, ENOENT}},
        {"\\\\.\\NUL", {ChildError::Kind::SpawnFailed, ENOENT}},
        {"bad\xFFname", {ChildError::Kind::SpawnFailed, EINVAL}},
    };
    for (const Case& c : cases) {
        // cmd.exe would read the & as the start of a second command, were a batch file run.
        const std::vector<std::string> argv = {c.program, "& echo injected"};
        auto r = run_captured(argv);
        ASSERT_FALSE(r.has_value()) << c.program << ": " << *r;
        EXPECT_EQ(r.error(), c.expected) << c.program << ": " << to_string(r.error());
    }
}

TEST(ChildProcessWin32Test, TheChildInheritsOnlyItsStandardStreams) {
    // An inheritable pipe end left open here: once the child runs and this
    // process lets go of its copy, the pipe must be broken, since no child
    // holds the end.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    const TempFolder folder("inherit");
    const std::string id_file = (folder.path() / "id").string();
    // run_captured blocks while the child runs, so it gets its own thread and the pipe can be
    // checked meanwhile.
    std::thread child([&] {
        ChildOptions options;
        options.deadline = 10s;
        (void)run_captured(std::vector<std::string>{testing::probe_path(), "sleep", "2000", id_file}, options);
    });
    while (!fs::exists(id_file) || fs::file_size(id_file) == 0) std::this_thread::sleep_for(5ms);
    ::CloseHandle(write_end);
    DWORD available = 0;
    // With a writer left, peeking at an empty pipe succeeds; once the last write end is closed it
    // fails with ERROR_BROKEN_PIPE. This must come before the join: a child that has ended holds
    // no handles, and the check would pass whatever it had inherited.
    const bool broken =
        !::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && ::GetLastError() == ERROR_BROKEN_PIPE;
    child.join();
    ::CloseHandle(read_end);
    EXPECT_TRUE(broken) << "the child holds a handle it was not given";
}

TEST(ChildProcessWin32Test, ACrashCodeIsTheExitCodeAsASignedValue) {
    auto r = run_captured(std::vector<std::string>{testing::probe_path(), "exit", "-1073741819"});  // 0xC0000005
    ASSERT_FALSE(r.has_value());
    // 0xC0000005 is 3221225477 unsigned; less 4294967296 (2 to the 32nd) it is -1073741819, the
    // value a signed 32-bit int holds.
    EXPECT_EQ(r.error(), (ChildError{ChildError::Kind::ExitCode, -1073741819}));
}

}  // namespace
}  // namespace platform
