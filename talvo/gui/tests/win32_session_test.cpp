// The editor session on Windows: "win32" child windows in a host window of
// the test's own, frames on the host's timer, input from the host's message
// loop reaching the editor, and teardown when the host's window goes first.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "talvo/gui/gui_session.hpp"
#include "talvo/gui/tests/recording_edits.hpp"

namespace talvo::gui {
namespace {

// The rectangle runs from (300, 200) to (400, 260), so its centre is (350, 230). At the content
// scale of 1.0 checked below, that is also the client pixel the test clicks.
const Rect k_button{{300, 200}, {400, 260}};

using testing::Gesture;
using testing::RecordingEdits;

// A power button: a click toggles parameter 16 in one gesture.
class ButtonEditor final : public Editor {
public:
    // The click is handled before the button is painted, so the frame that sees it already draws
    // the new colour.
    void frame(Ui& ui, const HostContext& host) override {
        ui.painter().fill_rect(ui.area(), 0, Rgba::opaque(20, 24, 28));
        if (ui.interact(WidgetId::from("power"), k_button, Sense::Click | Sense::Focus).clicked) {
            on_ = !on_;
            // Since on_ starts false, the first click sends 1.0 and the next would send 0.0.
            host.automate(16, on_ ? 1.0 : 0.0);
        }
        ui.painter().fill_rect(k_button, 4, on_ ? Rgba::opaque(164, 221, 242) : Rgba::opaque(55, 64, 70));
    }

private:
    bool on_ = false;
};

// Keeps only live registrations: unregistering erases the entry, so an empty vector after
// destroy() means everything was given back.
class FakeServices final : public HostServices {
public:
    std::optional<std::uint32_t> register_timer(std::uint32_t) override {
        // The id is fixed at 7, and the tests must pass the same number to on_timer().
        timers.push_back(7);
        return 7;
    }
    void unregister_timer(std::uint32_t id) override { std::erase(timers, id); }
    bool register_fd(int fd) override {
        fds.push_back(fd);
        return true;
    }
    void unregister_fd(int fd) override { std::erase(fds, fd); }
    std::vector<std::uint32_t> timers;
    std::vector<int> fds;
};

class Win32SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "STATIC" is a class the system registers, so the fixture needs no window class or
        // procedure of its own.
        host_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1000, 700, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
        ShowWindow(host_, SW_SHOWNA);
        edits_ = std::make_shared<RecordingEdits>();
        // The session is declared after the services and the recorder, so even without TearDown it
        // would be destroyed before them.
        session_ = std::make_unique<GuiSession>([] { return std::make_unique<ButtonEditor>(); }, HostContext(edits_),
                                                services_);
    }
    void TearDown() override {
        // The session goes while its parent still exists, because destroying the host window would
        // take the child window with it.
        session_.reset();
        // A test may already have destroyed the host, and IsWindow is also false for the null
        // handle left by a failed creation.
        if (IsWindow(host_)) DestroyWindow(host_);
    }

    // The host's loop: messages, and a frame on every timer tick, until
    // `done` holds or 20 s pass.
    bool run_frames_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The condition is tested before the first tick, so one that already holds returns true
        // without running a frame.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            // No system timer is involved: the tick is a direct call, made after the waiting
            // messages have been dispatched.
            session_->on_timer(7);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return true;
    }
    // Valid only between a successful set_parent() and destroy(), since the optional is
    // dereferenced unchecked.
    HWND child() const { return reinterpret_cast<HWND>(*session_->window()); }

    HWND host_ = nullptr;
    FakeServices services_;
    std::shared_ptr<RecordingEdits> edits_;
    std::unique_ptr<GuiSession> session_;
};

TEST_F(Win32SessionTest, OpensAChildOfTheHostAndRoutesClicksToTheEditor) {
    EXPECT_TRUE(session_->is_api_supported("win32", false));
    EXPECT_FALSE(session_->is_api_supported("x11", false));
    EXPECT_FALSE(session_->is_api_supported("win32", true)) << "embedded only";
    ASSERT_TRUE(session_->create("win32", false));
    // The refusal must leave the session usable, as the next line gives it a real parent.
    EXPECT_FALSE(session_->set_parent("win32", 0)) << "no parent window";
    ASSERT_TRUE(session_->set_parent("win32", reinterpret_cast<std::uintptr_t>(host_)));
    EXPECT_EQ(GetParent(child()), host_);
    EXPECT_EQ(services_.timers.size(), 1u);
    EXPECT_TRUE(services_.fds.empty()) << "the host's message loop delivers the input";
    EXPECT_EQ(session_->content_scale(), 1.0);
    RECT client{};
    GetClientRect(child(), &client);
    EXPECT_EQ(client.right, 960);
    EXPECT_EQ(client.bottom, 600);
    ASSERT_TRUE(session_->show());
    ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 2; }));

    // A click on the button, as the host's loop delivers it.
    SendMessageW(child(), WM_MOUSEMOVE, 0, MAKELPARAM(350, 230));
    ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 3; }));
    // Press and release are both sent with no tick between them, so a whole click has to be
    // recognised from one batch of input.
    SendMessageW(child(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(350, 230));
    SendMessageW(child(), WM_LBUTTONUP, 0, MAKELPARAM(350, 230));
    ASSERT_TRUE(run_frames_until([&] { return !edits_->gestures.empty(); }));
    EXPECT_EQ(edits_->gestures, (std::vector<Gesture>{{'b', 16, 0.0}, {'s', 16, 1.0}, {'e', 16, 0.0}}));

    // Resizing through the host, clamped as on Linux.
    EXPECT_EQ(session_->adjust_size({100, 100}), (PixelSize{760, 480}));
    // This is above the minimum, so it must be taken unchanged, even though it exceeds the 1000 by
    // 700 host: a child may be larger than its parent and is merely clipped.
    ASSERT_TRUE(session_->set_size({1200, 800}));
    GetClientRect(child(), &client);
    EXPECT_EQ(client.right, 1200);
    EXPECT_EQ(client.bottom, 800);

    session_->destroy();
    EXPECT_TRUE(services_.timers.empty());
}

TEST_F(Win32SessionTest, HostWindowDestroyedFirstStillClosesCleanly) {
    ASSERT_TRUE(session_->create("win32", false));
    ASSERT_TRUE(session_->set_parent("win32", reinterpret_cast<std::uintptr_t>(host_)));
    ASSERT_TRUE(session_->show());
    ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 1; }));
    // DestroyWindow destroys the children too before it returns, so the ticks that follow find the
    // child handle already invalid.
    DestroyWindow(host_);
    for (int i = 0; i < 5; ++i) session_->on_timer(7);  // frames into a window that is gone
    session_->destroy();
    // The session must drop the dead handle rather than keep reporting it.
    EXPECT_FALSE(session_->window().has_value());
}

}  // namespace
}  // namespace talvo::gui
