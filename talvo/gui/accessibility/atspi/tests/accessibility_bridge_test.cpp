// The bridge where no screen reader can be reached: no session bus, a
// session bus without an accessibility bus, and a bus that never answers.
// Each costs a thread that ends (or is ended at once) and logs nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/tests/thread_census.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;
using Link = AccessibilityBridge::Link;

std::vector<AccessRecord> some_records() {
    AccessRecord r;
    r.id = WidgetId::from("switch");
    r.info.role = AccessRole::CheckBox;
    r.info.label = "Power on";
    r.info.selected = true;
    r.info.actions = AccessAction::Click | AccessAction::Focus;
    return {r};
}

bool wait_for(const AccessibilityBridge& bridge, Link link, std::chrono::milliseconds limit = 10s) {
    for (auto stop = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < stop;) {
        if (bridge.link() == link) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A private folder, and the session bus address pointing wherever a case says.
class QuietBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("talvo_atspi_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Set before any bridge thread reads the environment.
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Publishes, runs until the bridge gives up, and checks it said nothing.
    void expect_quiet_give_up() {
        AccessRequestQueue requests;
        ::testing::internal::CaptureStderr();
        {
            auto bridge = AccessibilityBridge::start("Quiet", requests);
            bridge->publish(some_records(), true);
            EXPECT_TRUE(wait_for(*bridge, Link::Unavailable));
            // The thread has ended by itself; publishing now costs nothing.
            for (int i = 0; i < 50 && testing::threads_named("talvo-atspi") > 0; ++i) std::this_thread::sleep_for(10ms);
            EXPECT_EQ(testing::threads_named("talvo-atspi"), 0);
            bridge->publish(some_records(), false);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(requests.take().empty());
    }

    std::filesystem::path folder_;
    pid_t daemon_ = -1;
};

TEST_F(QuietBridgeTest, NoSessionBus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "absent").string()).c_str(), 1);
    expect_quiet_give_up();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    expect_quiet_give_up();
}

TEST_F(QuietBridgeTest, ASessionBusWithoutAccessibility) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    // A session bus that can start no services, so no accessibility bus.
    const std::filesystem::path config = folder_ / "bus.conf";
    const std::filesystem::path socket = folder_ / "bus";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = ::fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
        std::freopen("/dev/null", "w", stderr);
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + config.string()).c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(socket));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    expect_quiet_give_up();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(QuietBridgeTest, ClosingNeverWaitsOnABusThatDoesNotAnswer) {
    // A socket that takes connections into its backlog and never speaks.
    const std::filesystem::path path = folder_ / "silent";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);

    AccessRequestQueue requests;
    ::testing::internal::CaptureStderr();
    {
        auto bridge = AccessibilityBridge::start("Silent", requests);
        bridge->publish(some_records(), true);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(bridge->link(), Link::Connecting);
        EXPECT_EQ(testing::threads_named("talvo-atspi"), 1);
        const auto before = std::chrono::steady_clock::now();
        bridge.reset();
        // Far below any D-Bus timeout (25 s): the close did not wait on the bus.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    }
    EXPECT_EQ(testing::threads_named("talvo-atspi"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::close(listener);
}

}  // namespace
}  // namespace talvo::gui
