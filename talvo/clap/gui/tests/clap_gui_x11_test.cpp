// The CLAP editor in an X11 host window: sizes, the parent, frames on the
// host's timer, the X connection on its posix-fd support, a click reaching
// the host as one gesture, and teardown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "talvo/clap/gui/tests/fake_clap_host.hpp"
#include "talvo/gui/tests/thread_census.hpp"
#include "talvo/gui/tests/xvfb_server.hpp"
// Xlib's macros clash with names in gtest: it comes last.
#include "talvo/gui/tests/x11_test_host.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(ClapGuiTest, HostOpensTheEditorInItsWindowAndSeesTheGestures) {
    if (!testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    // The last argument 0 keeps a value the environment already has. The variable makes Mesa
    // render in software, and it has to be set before the driver loads.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto server = testing::XvfbServer::start();
    ASSERT_NE(server, nullptr);
    // Counted before the editor exists: earlier tests in this process may have left such threads,
    // so the end compares with this number and not with zero.
    const int driver_threads_before = testing::threads_named("llvmpipe");
    // Larger than the editor's maximum of 1600 by 1000, so the sizes used below fit inside the
    // host window.
    testing::X11TestHost x_host(server->display(), 1700, 1100);
    ASSERT_TRUE(x_host.ok());
    const Window top = x_host.window();

    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    clap_plugin_t plugin{};
    // The display is passed explicitly, so the editor connects to the test's own server and not to
    // the one the environment names.
    auto editor_host = std::make_unique<ClapEditorHost>(
        &plugin, &host.host, [] { return std::make_unique<ToggleEditor>(); }, HostContext(edits), server->display());
    const auto* gui = static_cast<const ClapPluginGui*>(ClapEditorHost::extension(k_ext_gui));
    const auto* timer = static_cast<const ClapPluginTimerSupport*>(ClapEditorHost::extension(k_ext_timer_support));
    const auto* fd = static_cast<const ClapPluginPosixFdSupport*>(ClapEditorHost::extension(k_ext_posix_fd_support));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(&plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    ASSERT_TRUE(gui->create(&plugin, "x11", false));
    ASSERT_TRUE(gui->set_scale(&plugin, 1.0));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(&plugin, &w, &h));
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 600u);
    ClapGuiResizeHints hints{};
    ASSERT_TRUE(gui->get_resize_hints(&plugin, &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_FALSE(hints.preserve_aspect_ratio);
    // Requests and answers: 100x100 is raised to the minimum 760x480, 2000x2000 is cut to the
    // maximum 1600x1000, and 800x500 lies between and stays.
    const std::pair<PixelSize, PixelSize> adjustments[] = {
        {{100, 100}, {760, 480}}, {{2000, 2000}, {1600, 1000}}, {{800, 500}, {800, 500}}};
    for (auto [wanted, got] : adjustments) {
        // adjust_size takes the wish and returns the answer in the same two variables, so each
        // round works on copies.
        std::uint32_t aw = wanted.width, ah = wanted.height;
        ASSERT_TRUE(gui->adjust_size(&plugin, &aw, &ah));
        EXPECT_EQ((PixelSize{aw, ah}), got);
    }

    ClapWindow window{};
    window.api = "x11";
    window.x11 = top;
    ASSERT_TRUE(gui->set_parent(&plugin, &window));
    ASSERT_EQ(host.live_timers.size(), 1u);
    EXPECT_EQ(host.period_ms, 15u);
    ASSERT_EQ(host.live_fds.size(), 1u);
    ASSERT_TRUE(gui->show(&plugin));
    auto run_until = [&](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            // Descriptors are served before timers, so input that has arrived is read ahead of the
            // timer callback in the same turn.
            for (int f : host.live_fds) fd->on_fd(&plugin, f, k_fd_read);
            for (clap_id t : host.live_timers) timer->on_timer(&plugin, t);
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    };
    // Looks the window up on each call, which is valid only between set_parent and destroy.
    auto pixel = [&](int x, int y) { return x_host.pixel(*editor_host->session().window(), x, y); };
    // The point 10,10 lies outside the button. Once it shows the background a frame is on screen,
    // so the button's off colour can be checked without another wait.
    ASSERT_TRUE(run_until([&] { return pixel(10, 10) == k_background; }));
    EXPECT_EQ(pixel(350, 130), Rgba::opaque(55, 64, 70));

    // --sync waits until the pointer has moved before button 1 is clicked. The editor is not
    // served while the command runs, so the events are read by the loop that follows.
    const std::string click = "DISPLAY=" + server->display() + " xdotool mousemove --sync 350 130 click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EventSink sink;
    ASSERT_TRUE(run_until([&] {
        edits->drain(&sink.list);
        return sink.events.size() >= 3;
    }));
    EXPECT_EQ(sink.events, (std::vector<EventSink::Event>{begin(16), value(16, 1.0), end(16)}));
    // Waits for a frame with the on colour, since the events may be drained before that frame is
    // visible.
    EXPECT_TRUE(run_until([&] { return pixel(350, 130) == Rgba::opaque(164, 221, 242); }));

    ASSERT_TRUE(gui->set_size(&plugin, 1200, 700));
    // One dimension out of range is enough for a refusal: set_size does not clamp as adjust_size
    // does. The size stays at 1200x700, as the pixel below shows.
    EXPECT_FALSE(gui->set_size(&plugin, 1700, 700)) << "beyond the maximum";
    // This point lies outside the former 960x600, so only a frame drawn at the new size can colour
    // it.
    EXPECT_TRUE(run_until([&] { return pixel(1190, 690) == k_background; }));

    gui->destroy(&plugin);
    EXPECT_TRUE(host.live_timers.empty());
    EXPECT_TRUE(host.live_fds.empty());
    EXPECT_FALSE(gui->get_size(&plugin, &w, &h)) << "nothing left after destroy";
    // Checked without waiting, so destroy has to end the render thread before it returns.
    EXPECT_EQ(testing::threads_named("talvo-render"), 0) << "the render thread has ended";
    EXPECT_EQ(testing::threads_named("llvmpipe"), driver_threads_before) << "and the driver threads it started";
    editor_host.reset();
}

}  // namespace
}  // namespace talvo::gui
