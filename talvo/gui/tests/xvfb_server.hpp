#pragma once

// Starts a private Xvfb for a test on a display number of the server's own
// choosing (-displayfd), and stops it again.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace talvo::gui::testing {

class XvfbServer {
public:
    static constexpr const char* k_binary = "/usr/bin/Xvfb";
    static bool installed() { return ::access(k_binary, X_OK) == 0; }

    // Nothing when the server cannot be started.
    static std::unique_ptr<XvfbServer> start() {
        int fds[2];
        if (::pipe(fds) != 0) return nullptr;
        const pid_t pid = ::fork();
        if (pid < 0) return nullptr;
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // The server ends with the test process, even one that crashes,
            // and keeps away from the test's output pipes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execl(k_binary, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2400x1400x24", "-nolisten", "tcp",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        std::unique_ptr<XvfbServer> server(new XvfbServer());
        server->pid_ = pid;
        if (number.empty()) return nullptr;
        server->display_ = ":" + number;
        return server;
    }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& display() const { return display_; }

private:
    XvfbServer() = default;
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace talvo::gui::testing
