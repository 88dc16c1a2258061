// The Win32 child window and its Direct3D 11 render thread, inside a parent
// window of the test's own (the host's), on Wine's X11 driver under Xvfb.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "talvo/gui/render/d3d11_render_thread.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "talvo/gui/window/win32_input.hpp"
#include "talvo/gui/window/win32_window.hpp"

namespace talvo::gui {
namespace {

// A host's top-level window (of the system's "STATIC" class), destroyed at
// the end unless the test destroyed it first.
struct HostWindow {
    // Declare this before the child made inside it: locals are destroyed in reverse order, so the
    // child then goes first. Creation and destruction must happen on the same thread, as
    // DestroyWindow requires.
    HWND window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1000, 700,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ~HostWindow() {
        if (IsWindow(window)) DestroyWindow(window);
    }
};

// Packs client coordinates as mouse messages carry them, x in the low 16 bits and y in the high
// 16.
LPARAM at(int x, int y) { return MAKELPARAM(x, y); }

// Waits (dispatching the thread's messages) until `done` holds or 20 s pass.
bool wait_for(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Messages that another thread sends to this thread's windows are delivered only while it
        // retrieves messages, so a wait that merely slept could block the sender.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One frame of a grey rectangle, with the texture uploads it needs.
FramePacket frame_packet(GuiContext& context, Ui& ui, int width, int height) {
    ui.begin_frame({{float(width), float(height)}, 1.0f, 0.0, {}});
    ui.painter().rect({{{10, 10}, {200, 100}}, 4, Rgba::opaque(128, 128, 128), Stroke::none()});
    // Braced initialisers are evaluated left to right, so end_frame() finishes before the uploads
    // are taken. Keep this order, or uploads caused by this frame could be missed.
    FramePacket p{ui.end_frame(Rgba::opaque(0, 0, 0)), context.take_texture_uploads(), width, height};
    return p;
}

TEST(Win32InputTest, KeysAndWheels) {
    const std::pair<unsigned, Key> keys[] = {
        {VK_LEFT, Key::Left}, {VK_RIGHT, Key::Right},   {VK_UP, Key::Up},        {VK_DOWN, Key::Down},
        {VK_HOME, Key::Home}, {VK_END, Key::End},       {VK_RETURN, Key::Enter}, {VK_SPACE, Key::Space},
        {VK_TAB, Key::Tab},   {VK_ESCAPE, Key::Escape}, {VK_PRIOR, Key::PageUp}, {VK_NEXT, Key::PageDown}};
    for (auto [vk, key] : keys) EXPECT_EQ(win32_key(vk), key) << vk;
    // Letters have no Key value, so the result is empty rather than a default key.
    EXPECT_FALSE(win32_key('A').has_value());
    // One notch is 120, so 240 gives two lines. The vertical axis keeps the sign of the delta,
    // while the horizontal one flips it: 120 becomes -1.
    EXPECT_EQ(win32_wheel(240, false), (ScrollEvent{{0, 2}, ScrollUnit::Lines})) << "away from the user scrolls up";
    EXPECT_EQ(win32_wheel(-120, false), (ScrollEvent{{0, -1}, ScrollUnit::Lines}));
    EXPECT_EQ(win32_wheel(120, true), (ScrollEvent{{-1, 0}, ScrollUnit::Lines})) << "tilting right scrolls right";
}

TEST(Win32ChildWindowTest, RefusesAParentThatIsNoWindow) {
    auto w = Win32ChildWindow::create(nullptr, {960, 600});
    ASSERT_FALSE(w.has_value());
    // The error kind is checked as well as the failure, so a refused parent stays distinguishable
    // from other errors.
    EXPECT_EQ(w.error().kind, WindowError::Kind::BadParent);
}

TEST(Win32ChildWindowTest, InputArrivesInPointsAndDialogKeysAreAskedFor) {
    HostWindow host;
    ASSERT_NE(host.window, nullptr);
    auto made = Win32ChildWindow::create(host.window, {960, 600});
    ASSERT_TRUE(made.has_value()) << to_string(made.error());
    // The first dereference opens the result, the second the owning pointer inside it.
    Win32ChildWindow& w = **made;
    HWND child = static_cast<HWND>(w.window());
    EXPECT_EQ(GetParent(child), host.window);
    EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(w.content_scale(), 1.0) << "96 DPI";
    w.show();
    // IsWindowVisible also requires every ancestor to be visible, so under a hidden host the
    // second operand decides.
    EXPECT_TRUE(IsWindowVisible(child) || !IsWindowVisible(host.window));

    // The dialog manager asks this before using keys for its own navigation; without these codes a
    // host that runs dialog handling would keep them.
    const LRESULT codes = SendMessageW(child, WM_GETDLGCODE, 0, 0);
    EXPECT_TRUE(codes & DLGC_WANTARROWS);
    EXPECT_TRUE(codes & DLGC_WANTALLKEYS) << "Enter, Space, Home and End reach the editor";

    SendMessageW(child, WM_MOUSEMOVE, 0, at(200, 100));
    SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, at(200, 100));
    SendMessageW(child, WM_LBUTTONUP, 0, at(202, 104));
    // The wheel delta travels in the high word of wParam, and the low word of 0 means no key or
    // button is held.
    SendMessageW(child, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), at(0, 0));
    SendMessageW(child, WM_KEYDOWN, VK_HOME, 0);
    // This key has no mapping and must produce no event, which is why six messages give five
    // events below.
    SendMessageW(child, WM_KEYDOWN, 'A', 0);
    std::vector<InputEvent> events;
    // The scale passed here, not content_scale(), divides the positions: pixel (200, 100) becomes
    // point (100, 50), and the release at (202, 104) becomes (101, 52).
    w.pump(events, 2.0);
    std::vector<InputEvent> pointer_and_keys;
    // Modifier reports may be mixed in, so they are filtered out before events are counted and
    // indexed.
    for (InputEvent& e : events)
        if (!std::holds_alternative<ModifiersChanged>(e)) pointer_and_keys.push_back(e);
    // A fatal check, because the lines below index up to element 4.
    ASSERT_EQ(pointer_and_keys.size(), 5u);
    EXPECT_EQ(std::get<PointerMoved>(pointer_and_keys[0]).pos, (Vec2{100, 50}));
    EXPECT_EQ(std::get<ButtonPressed>(pointer_and_keys[1]).pos, (Vec2{100, 50}));
    EXPECT_EQ(std::get<ButtonReleased>(pointer_and_keys[2]).pos, (Vec2{101, 52}));
    EXPECT_EQ(std::get<ScrollEvent>(pointer_and_keys[3]), (ScrollEvent{{0, 1}, ScrollUnit::Lines}));
    EXPECT_EQ(std::get<KeyStroke>(pointer_and_keys[4]).key, Key::Home);
    // Emptied first, so that anything found afterwards can only come from the second pump.
    events.clear();
    w.pump(events, 2.0);
    EXPECT_TRUE(events.empty()) << "handed over once";

    w.resize({480, 300});
    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 480);
    EXPECT_EQ(client.bottom, 300);
}

TEST(Win32ChildWindowTest, RendersFramesAndOutlivesALostDeviceAndAGoneParent) {
    HostWindow host;
    auto made = Win32ChildWindow::create(host.window, {320, 200});
    ASSERT_TRUE(made.has_value()) << to_string(made.error());
    (*made)->show();
    // Declared after the window, so a failed assertion that leaves the test early still stops
    // rendering before the child is destroyed.
    auto render = D3d11RenderThread::start((*made)->window());
    ASSERT_TRUE(render.has_value()) << to_string(render.error());
    GuiContext context;
    Ui ui(context);

    (*render)->mailbox().post(frame_packet(context, ui, 320, 200));
    // Posting only hands the packet over; presentation happens on the render thread, so the
    // counter has to be polled.
    ASSERT_TRUE(wait_for([&] { return (*render)->frames_presented() >= 1; }));

    // A lost device is made anew, with the textures uploaded before.
    const std::uint64_t before = (*render)->frames_presented();
    (*render)->simulate_device_loss();
    // A fresh frame is posted on every pass, so success does not depend on one packet surviving
    // the loss.
    ASSERT_TRUE(wait_for([&] {
        (*render)->mailbox().post(frame_packet(context, ui, 320, 200));
        // Both parts are needed: the device was made anew exactly once, and a frame was presented
        // beyond the count taken before the loss.
        return (*render)->devices_recreated() == 1 && (*render)->frames_presented() > before;
    }));

    // The host destroys its window first: the child learns it and is never
    // touched again; rendering stops without harm.
    DestroyWindow(host.window);
    // No messages are dispatched in between: the child is told of its destruction during the
    // DestroyWindow call itself.
    EXPECT_FALSE((*made)->alive());
    (*render)->mailbox().post(frame_packet(context, ui, 320, 200));
    // The render thread goes before the window object whose handle it was started with.
    render->reset();
    made->reset();
}

}  // namespace
}  // namespace talvo::gui
