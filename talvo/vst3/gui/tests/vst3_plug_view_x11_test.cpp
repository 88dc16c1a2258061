// The VST3 view in an X11 host window: sizes, the host's run loop, scale
// and removal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "talvo/gui/tests/xvfb_server.hpp"
#include "talvo/vst3/gui/tests/fake_plug_frame.hpp"
// Xlib's macros clash with names in gtest: it comes last.
#include "talvo/gui/tests/x11_test_host.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;
using namespace vst3_view_abi;
using testing::FakeFrame;
using testing::PlainEditor;

// Takes one view through size limits, attaching, drawing, scaling and removal on a private X
// server, and skips itself where Xvfb is missing.
TEST(Vst3PlugViewTest, ViewSizesAndRunLoopUnderAnXServer) {
    if (!testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    // Asks Mesa for software rendering, as a virtual server has no graphics card. The final 0
    // keeps a value already set in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto server = testing::XvfbServer::start();
    ASSERT_NE(server, nullptr);
    // Large enough to hold the view at its largest size here, 2000 by 1250 after scaling.
    testing::X11TestHost x_host(server->display(), 2000, 1300);
    ASSERT_TRUE(x_host.ok());
    const Window top = x_host.window();

    Vst3PlugView* view =
        Vst3PlugView::create([] { return std::make_unique<PlainEditor>(); }, HostContext(), server->display());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 960);
    EXPECT_EQ(size.bottom - size.top, 600);
    EXPECT_EQ(view->canResize(), kResultTrue);
    ViewRect tiny{10, 10, 20, 20};
    ASSERT_EQ(view->checkSizeConstraint(&tiny), kResultTrue);
    // The top left corner stays at 10, 10, and the 10 by 10 request grows to the smallest size,
    // 760 by 480.
    EXPECT_EQ(tiny.right, 10 + 760);
    EXPECT_EQ(tiny.bottom, 10 + 480);

    FakeFrame frame;
    view->setFrame(&frame);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(top), "HWND"), kInvalidArgument);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(top), "X11EmbedWindowID"), kResultOk);
    ASSERT_NE(frame.timer, nullptr);
    EXPECT_EQ(frame.period, 15u);
    ASSERT_NE(frame.handler, nullptr);
    auto pixel = [&](int x, int y) { return x_host.pixel(*view->session().window(), x, y); };
    // Stands in for the host's run loop: each pass reports the descriptor ready, then ticks the
    // timer. Both pointers are tested every time, because the view may unregister them. It gives
    // up after 3 s.
    auto run_until = [&](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            if (frame.handler) frame.handler->onFDIsSet(frame.fd);
            if (frame.timer) frame.timer->onTimer();
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    };
    ASSERT_TRUE(run_until([&] { return pixel(5, 5) == Rgba::opaque(90, 20, 30); }));

    // A host size beyond the limits lands on the nearest accepted size.
    ViewRect big{0, 0, 5000, 5000};
    ASSERT_EQ(view->onSize(&big), kResultOk);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right, 1600);
    EXPECT_EQ(size.bottom, 1000);
    // A new display scale keeps the logical size and asks the frame to resize.
    ASSERT_EQ(view->setContentScaleFactor(1.25f), kResultOk);
    // Only the scale change asks the frame for a new size; the onSize call above came from the
    // host's side and added no entry. At 1.25, 1600 by 1000 becomes 2000 by 1250.
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0].right, 2000);
    EXPECT_EQ(frame.resizes[0].bottom, 1250);
    EXPECT_EQ(view->setContentScaleFactor(-1.0f), kResultFalse);
    // This point lies outside the old 1600 by 1000 area, so the colour shows that drawing reached
    // the enlarged part.
    EXPECT_TRUE(run_until([&] { return pixel(1990, 1240) == Rgba::opaque(90, 20, 30); }));

    ASSERT_EQ(view->removed(), kResultOk);
    // Removal has to take back both registrations, or the host would go on calling handlers of a
    // closed view.
    EXPECT_EQ(frame.timer, nullptr);
    EXPECT_EQ(frame.handler, nullptr);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right, 2000) << "the size survives a close";
    view->setFrame(nullptr);
    EXPECT_EQ(frame.refs, 1) << "every frame reference was given back";
    EXPECT_EQ(view->release(), 0u);
}

}  // namespace
}  // namespace talvo::gui
