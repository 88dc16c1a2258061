// The VST3 view in a Win32 host window: "HWND" parents, and frames on the
// view's own timer, since a Windows host's frame has no run loop.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "talvo/vst3/gui/tests/fake_plug_frame.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;
using namespace vst3_view_abi;
using testing::FakeFrame;
using testing::PlainEditor;

// The host's message loop alone, until `done` holds or 20 s pass.
bool pump_until(const std::function<bool()>& done) {
    // A steady clock keeps the limit right if the system time changes. Each pass empties the
    // message queue before asking done, so the timer messages that drive the view have been
    // dispatched by then, and the short sleep keeps the wait from spinning.
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Takes one view through refusal, attach, drawing, resize, removal and a second attach, then
// checks that its references balance.
TEST(Vst3PlugViewWin32Test, AttachesToAnHwndAndDrawsOnItsOwnTimer) {
    HWND top = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1100, 800, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(top, nullptr);
    ShowWindow(top, SW_SHOWNA);

    Vst3PlugView* view = Vst3PlugView::create([] { return std::make_unique<PlainEditor>(); }, HostContext());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);

    FakeFrame frame;
    // Must be set before the view attaches, as the view asks the frame for a run loop when it
    // registers its timer.
    frame.offer_run_loop = false;
    view->setFrame(&frame);
    EXPECT_EQ(view->attached(top, "X11EmbedWindowID"), kInvalidArgument);
    EXPECT_EQ(view->attached(nullptr, "HWND"), kInvalidArgument);
    EXPECT_FALSE(view->session().window().has_value()) << "a refused parent opens nothing";
    ASSERT_EQ(view->attached(top, "HWND"), kResultOk);
    EXPECT_EQ(view->attached(top, "HWND"), kResultFalse) << "attached once";
    const HWND child = reinterpret_cast<HWND>(*view->session().window());
    EXPECT_EQ(GetParent(child), top);
    // The frame received no timer, so frames seen below cannot have come from a host run loop.
    EXPECT_EQ(frame.timer, nullptr);
    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 960);
    EXPECT_EQ(client.bottom, 600);

    // Nothing but the host's message loop runs: the frames come from the
    // view's own timer.
    ASSERT_TRUE(pump_until([&] { return view->session().frames_presented() >= 3; }));

    // 5000 by 5000 is beyond the limits, so the child ends at 1600 by 1000.
    ViewRect big{0, 0, 5000, 5000};
    ASSERT_EQ(view->onSize(&big), kResultOk);
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 1600);
    EXPECT_EQ(client.bottom, 1000);

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(IsWindow(child));
    ASSERT_EQ(view->attached(top, "HWND"), kResultOk) << "a later attach opens a fresh window";
    // Taken as a baseline after the second attach, so frames drawn by the first window cannot
    // satisfy the wait.
    const std::uint64_t reopened = view->session().frames_presented();
    EXPECT_TRUE(pump_until([&] { return view->session().frames_presented() > reopened; }));
    ASSERT_EQ(view->removed(), kResultOk);
    // The view holds a reference on its frame until it is given another or null, so this comes
    // before the count is checked.
    view->setFrame(nullptr);
    EXPECT_EQ(frame.refs, 1) << "every frame reference was given back";
    EXPECT_EQ(view->release(), 0u);
    // The parent goes last, since destroying it earlier would take the view's child window with
    // it.
    DestroyWindow(top);
}

}  // namespace
}  // namespace talvo::gui
