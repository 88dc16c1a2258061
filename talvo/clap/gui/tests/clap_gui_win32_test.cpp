// The CLAP editor in a Win32 host window: the "win32" api, the host's HWND
// as parent, frames on the host's timer, a click from the host's message
// loop reaching the host as one gesture, and teardown.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "talvo/clap/gui/tests/fake_clap_host.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Takes one editor through the order a host follows: create, set_scale, set_parent, show,
// set_size, destroy. Later steps rest on earlier ones, so a step the rest depends on is an ASSERT.
TEST(ClapGuiWin32Test, HostOpensTheEditorInItsWindowAndSeesTheGestures) {
    // STATIC is a predefined window class, so nothing has to be registered. WS_CLIPCHILDREN keeps
    // the parent from painting over the editor's child window.
    HWND top = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1300, 900, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(top, nullptr);
    // SW_SHOWNA shows the window without activating it, so the test does not take the focus.
    ShowWindow(top, SW_SHOWNA);

    // host and seen are declared before edits and so outlive it: edits holds a pointer to one and
    // a reference to the other.
    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    // Stays zeroed, with no callbacks. Its address is what ties the extension calls below to this
    // ClapEditorHost.
    clap_plugin_t plugin{};
    auto editor_host = std::make_unique<ClapEditorHost>(
        &plugin, &host.host, [] { return std::make_unique<ToggleEditor>(); }, HostContext(edits));
    const auto* gui = static_cast<const ClapPluginGui*>(ClapEditorHost::extension(k_ext_gui));
    const auto* timer = static_cast<const ClapPluginTimerSupport*>(ClapEditorHost::extension(k_ext_timer_support));

    const char* api = nullptr;
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
    // check.
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(&plugin, &api, &floating));
    EXPECT_STREQ(api, "win32");
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->is_api_supported(&plugin, "x11", false));
    EXPECT_FALSE(gui->is_api_supported(&plugin, "win32", true)) << "embedded only";
    // The refusal comes before the accepted create, which thereby also shows that a refused api
    // does not block a later one.
    EXPECT_FALSE(gui->create(&plugin, "x11", false));
    ASSERT_TRUE(gui->create(&plugin, "win32", false));
    ASSERT_TRUE(gui->set_scale(&plugin, 1.0));

    // Parents the window does not take: another api's handle, an unknown api.
    ClapWindow window{};
    window.api = "x11";
    window.x11 = 1;
    EXPECT_FALSE(gui->set_parent(&plugin, &window));
    window.api = "cocoa";
    window.ptr = top;
    EXPECT_FALSE(gui->set_parent(&plugin, &window));
    EXPECT_FALSE(editor_host->session().window().has_value()) << "a refused parent opens nothing";

    window.api = "win32";
    window.win32 = top;
    ASSERT_TRUE(gui->set_parent(&plugin, &window));
    // The optional holds a window only once a parent was accepted, which the ASSERT above ensures.
    const HWND child = reinterpret_cast<HWND>(*editor_host->session().window());
    EXPECT_EQ(GetParent(child), top);
    ASSERT_EQ(host.live_timers.size(), 1u);
    EXPECT_EQ(host.period_ms, 15u);
    EXPECT_TRUE(host.live_fds.empty()) << "the host's message loop delivers the input";
    RECT client{};
    GetClientRect(child, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height: 960 by 600
    // at scale 1.0.
    EXPECT_EQ(client.right, 960);
    EXPECT_EQ(client.bottom, 600);
    ASSERT_TRUE(gui->show(&plugin));

    // The host's loop: messages, and the timer's callback on every tick.
    auto run_until = [&](const std::function<bool()>& done) {
        // The 20 s are an upper bound for slow machines; the loop returns as soon as done() holds.
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            // Walks the host's own list, so on_timer must not register or unregister a timer
            // during this loop.
            for (clap_id t : host.live_timers) timer->on_timer(&plugin, t);
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    };
    ASSERT_TRUE(run_until([&] { return editor_host->session().frames_presented() >= 2; }));

    // For a window of the same thread SendMessageW calls the window procedure directly, so the
    // move is handled on return. The point 350,130 lies on the button.
    SendMessageW(child, WM_MOUSEMOVE, 0, MAKELPARAM(350, 130));
    // Read after the move, so the wait below ends with a frame that was presented with the pointer
    // already on the button.
    const std::uint64_t before = editor_host->session().frames_presented();
    ASSERT_TRUE(run_until([&] { return editor_host->session().frames_presented() > before; }));
    // Press and release follow each other without a turn of the loop between them: a click shorter
    // than a frame still has to count.
    SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(350, 130));
    SendMessageW(child, WM_LBUTTONUP, 0, MAKELPARAM(350, 130));
    // Lives across the turns of the loop, so events that leave in several drains add up to the
    // three of one gesture.
    EventSink sink;
    ASSERT_TRUE(run_until([&] {
        edits->drain(&sink.list);
        return sink.events.size() >= 3;
    }));
    EXPECT_EQ(sink.events, (std::vector<EventSink::Event>{begin(16), value(16, 1.0), end(16)}));

    ASSERT_TRUE(gui->set_size(&plugin, 1200, 700));
    // No message is pumped after set_size, so the child has to have its new size when the call
    // returns.
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 1200);
    EXPECT_EQ(client.bottom, 700);

    gui->destroy(&plugin);
    EXPECT_TRUE(host.live_timers.empty());
    EXPECT_FALSE(IsWindow(child)) << "the editor's window has gone";
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(gui->get_size(&plugin, &w, &h)) << "nothing left after destroy";
    // DestroyWindow takes child windows with it, so the parent goes last; the IsWindow check above
    // then proves that the editor removed its window itself.
    editor_host.reset();
    DestroyWindow(top);
}

// A host that offers "win32" but no timer-support: the editor is offered,
// created and drawn on a timer of its own, which the host's message loop
// delivers; nothing of it is left after destroy.
TEST(ClapGuiWin32Test, WithoutHostTimersTheEditorDrawsOnItsOwnTimer) {
    HWND top = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1300, 900, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(top, nullptr);
    ShowWindow(top, SW_SHOWNA);

    FakeClapHost host;
    // Set before the ClapEditorHost is built, so the timer extension is missing from its first
    // query on.
    host.offer_timers = false;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    clap_plugin_t plugin{};
    auto editor_host = std::make_unique<ClapEditorHost>(
        &plugin, &host.host, [] { return std::make_unique<ToggleEditor>(); }, HostContext(edits));
    const auto* gui = static_cast<const ClapPluginGui*>(ClapEditorHost::extension(k_ext_gui));
    EXPECT_TRUE(gui->is_api_supported(&plugin, "win32", false));
    ASSERT_TRUE(gui->create(&plugin, "win32", false));
    ClapWindow window{};
    window.api = "win32";
    window.win32 = top;
    ASSERT_TRUE(gui->set_parent(&plugin, &window));
    ASSERT_TRUE(gui->show(&plugin));

    // The host's loop dispatches messages and nothing else.
    auto pump_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        // The limit can be chosen because the last call below waits out its whole time.
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    // Frames may already have been presented by now, so the wait counts three more from here.
    const std::uint64_t shown = editor_host->session().frames_presented();
    ASSERT_TRUE(pump_until([&] { return editor_host->session().frames_presented() >= shown + 3; }));

    gui->destroy(&plugin);
    editor_host.reset();
    // The condition is never true, so this pumps for the full 300 ms and its result is ignored.
    pump_until([] { return false; }, 300ms);  // a tick left behind would reach freed memory here
    EXPECT_TRUE(host.live_timers.empty());
    DestroyWindow(top);
}

}  // namespace
}  // namespace talvo::gui
