/*
 * Tests the editor window end to end against a real X server, Xvfb, with a fake host around it.
 * Each test opens a session, then ticks the host's timers by hand until the render thread has
 * shown what is expected. Results are read from the outside: pixels and sizes from the X server,
 * parameter edits from a recorder, and threads by name. Because drawing happens on another thread,
 * checks on the picture poll with a time limit instead of looking once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "talvo/gui/gui_session.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/tests/recording_edits.hpp"
#include "talvo/gui/tests/thread_census.hpp"
#include "talvo/gui/tests/xvfb_server.hpp"
// Xlib's macros (None, Bool) clash with names in gtest: it comes last.

#include "talvo/gui/tests/x11_test_host.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;

constexpr Rgba k_background = Rgba::opaque(20, 40, 60);
constexpr Rgba k_white = Rgba::opaque(255, 255, 255);
const Rect k_button{{300, 100}, {400, 160}};

using testing::Gesture;
using testing::RecordingEdits;

// Paints a known scene and toggles parameter 16 when its button is clicked.
class SceneEditor final : public Editor {
public:
    // The counter belongs to the fixture, as the session creates the editor itself and the test
    // has no other way to see the call.
    explicit SceneEditor(int* opened) : opened_(opened) {}
    void opened() override { ++*opened_; }
    void frame(Ui& ui, const HostContext& host) override {
        Painter& p = ui.painter();
        p.fill_rect(ui.area(), 0, k_background);
        p.fill_rect({{100, 100}, {200, 150}}, 0, k_white);
        p.glow({{150, 300}, 10, 50, Rgba::opaque(164, 221, 242)});
        const Response r = ui.interact(WidgetId::from("power"), k_button, Sense::Click | Sense::Focus);
        if (r.clicked) {
            on_ = !on_;
            host.automate(16, on_ ? 1.0 : 0.0);
        }
        p.fill_rect(k_button, 4, on_ ? Rgba::opaque(164, 221, 242) : Rgba::opaque(55, 64, 70));
    }

private:
    int* opened_;
    bool on_ = false;
};

// Records what the session registers and drops what it unregisters, so empty lists after closing
// prove that nothing was left behind.
class FakeServices final : public HostServices {
public:
    std::optional<std::uint32_t> register_timer(std::uint32_t period) override {
        period_ms = period;
        // Ids count up from 1 and are not reused, so a timer registered later cannot be mistaken
        // for an old one.
        timers.push_back(++next);
        return next;
    }
    void unregister_timer(std::uint32_t id) override { std::erase(timers, id); }
    bool register_fd(int fd) override {
        fds.push_back(fd);
        return true;
    }
    void unregister_fd(int fd) override { std::erase(fds, fd); }
    std::vector<std::uint32_t> timers;
    std::vector<int> fds;
    std::uint32_t period_ms = 0;
    std::uint32_t next = 0;
};

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        // The final 0 keeps a value that is already set in the environment. Software drawing makes
        // the tests independent of a graphics card.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        server_ = testing::XvfbServer::start();
        ASSERT_NE(server_, nullptr) << "Xvfb did not start";
        x_host_ = std::make_unique<testing::X11TestHost>(server_->display(), 2000, 1200);
        ASSERT_TRUE(x_host_->ok());
        host_window_ = x_host_->window();
        edits_ = std::make_shared<RecordingEdits>();
        // The session calls this to make its editor, so the fixture must outlive the session.
        session_ = std::make_unique<GuiSession>([this] { return std::make_unique<SceneEditor>(&opened_); },
                                                HostContext(edits_), services_, server_->display());
    }
    void TearDown() override {
        // The session closes its window while the X server and the host window still exist. After
        // a skipped or failed set-up the pointers may be null, and resetting them does nothing.
        session_.reset();
        x_host_.reset();
    }

    // Drives the host's timer until `done` holds or three seconds pass.
    bool run_frames_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            // Nothing else ticks the session, so frames advance only while this loop runs. The
            // condition is checked after each round of ticks, and false means the time ran out.
            for (std::uint32_t t : services_.timers) session_->on_timer(t);
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    }

    // Needs an open window: the optional is dereferenced unchecked, so call it only after
    // set_parent has succeeded.
    Rgba pixel(int x, int y) { return x_host_->pixel(*session_->window(), x, y); }
    PixelSize child_size() { return x_host_->size_of(*session_->window()); }

    std::unique_ptr<testing::XvfbServer> server_;
    std::unique_ptr<testing::X11TestHost> x_host_;
    unsigned long host_window_ = 0;
    FakeServices services_;
    std::shared_ptr<RecordingEdits> edits_;
    std::unique_ptr<GuiSession> session_;
    int opened_ = 0;
};

// Limits follow the scale. At 1 the editor opens at 960 by 600 and may range from 760 by 480 to
// 1600 by 1000; at 2 all of these double, so 100 by 100 is adjusted to 1520 by 960. Refused calls
// must leave the size as it was, and a failed parent must leave neither a window nor a timer.
TEST_F(EditorWindowTest, ApiChoicesAndSizesBeforeTheWindowOpens) {
    EXPECT_TRUE(session_->is_api_supported("x11", false));
    EXPECT_FALSE(session_->is_api_supported("x11", true));
    EXPECT_FALSE(session_->is_api_supported("win32", false));
    EXPECT_FALSE(session_->get_size().has_value()) << "no size before create";
    EXPECT_FALSE(session_->create("cocoa", false));
    ASSERT_TRUE(session_->create("x11", false));
    EXPECT_FALSE(session_->create("x11", false)) << "one editor per session";
    EXPECT_EQ(session_->get_size(), (PixelSize{960, 600}));
    EXPECT_TRUE(session_->can_resize());
    ASSERT_TRUE(session_->set_scale(2.0));
    EXPECT_EQ(session_->get_size(), (PixelSize{1920, 1200}));
    EXPECT_EQ(session_->adjust_size({100, 100}), (PixelSize{1520, 960}));
    EXPECT_EQ(session_->adjust_size({9000, 9000}), (PixelSize{3200, 2000}));
    EXPECT_FALSE(session_->set_scale(-1.0));
    EXPECT_FALSE(session_->set_size({100, 100})) << "sizes outside the limits are refused";
    EXPECT_EQ(session_->get_size(), (PixelSize{1920, 1200}));
    EXPECT_FALSE(session_->set_parent("x11", 0x7ffffff0ul)) << "a parent that does not exist";
    EXPECT_FALSE(session_->window().has_value());
    EXPECT_TRUE(services_.timers.empty());
}

TEST_F(EditorWindowTest, ShowsThePaintedSceneResizesAndTearsDown) {
    // Counted before opening, since other driver threads may already be running; the end of the
    // test compares against this number instead of zero.
    const int driver_threads_before = testing::threads_named("llvmpipe");
    ASSERT_TRUE(session_->create("x11", false));
    ASSERT_TRUE(session_->set_parent("x11", host_window_));
    EXPECT_EQ(opened_, 1);
    ASSERT_EQ(services_.timers.size(), 1u);
    EXPECT_EQ(services_.period_ms, 15u);
    ASSERT_EQ(services_.fds.size(), 1u);
    ASSERT_TRUE(session_->show());

    // Waits for the pixel as well as the count, because a presented frame need not have reached
    // the X server's window yet.
    ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 2 && pixel(5, 5) == k_background; }))
        << "the window never showed the scene; got " << to_string(pixel(5, 5));
    EXPECT_EQ(pixel(150, 125), k_white);
    // The white box runs from x 100 up to but not including 200, so both 99 and 200 must show the
    // background.
    EXPECT_EQ(pixel(99, 125), k_background);
    EXPECT_EQ(pixel(200, 125), k_background);
    if (const char* keep = std::getenv("TALVO_GUI_KEEP_WINDOW_PNG")) {
        EXPECT_TRUE(write_png(keep, x_host_->capture(*session_->window())).has_value());
    }
    // Lies 20 pixels right of the glow's centre. The background's blue is 60, so the blue here
    // must exceed 120.
    const Rgba glow = pixel(150 + 20, 300);
    EXPECT_GT(glow.b, k_background.b + 60) << "the glow brightens the background: " << to_string(glow);

    // Resizing through the host: clamped sizes are accepted and reach the window.
    EXPECT_EQ(session_->adjust_size({100, 100}), (PixelSize{760, 480}));
    EXPECT_EQ(session_->adjust_size({4000, 4000}), (PixelSize{1600, 1000}));
    // Setting does not clamp: the host has to adjust a size first, and one outside the limits is
    // refused.
    EXPECT_FALSE(session_->set_size({4000, 4000}));
    ASSERT_TRUE(session_->set_size({1200, 800}));
    EXPECT_TRUE(run_frames_until([&] { return child_size() == PixelSize{1200, 800}; }));
    // This point lies outside the old 960 by 600, so it shows that the picture grew and not just
    // the window.
    EXPECT_TRUE(run_frames_until([&] { return pixel(1150, 750) == k_background; })) << "the new area is painted";

    // Must give back the timer and the descriptor and join the render thread before it returns, as
    // the checks below do not wait.
    session_->destroy();
    EXPECT_TRUE(services_.timers.empty());
    EXPECT_TRUE(services_.fds.empty());
    EXPECT_EQ(testing::threads_named("talvo-render"), 0) << "the render thread has ended";
    EXPECT_EQ(testing::threads_named("llvmpipe"), driver_threads_before) << "and the driver threads it started";
}

TEST_F(EditorWindowTest, HostWindowDestroyedFirstStillClosesCleanly) {
    const int driver_threads_before = testing::threads_named("llvmpipe");
    ASSERT_TRUE(session_->create("x11", false));
    ASSERT_TRUE(session_->set_parent("x11", host_window_));
    ASSERT_TRUE(session_->show());
    ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 2; }));
    // Some hosts tear down their window before they close the editor; and a
    // host may have no X error handler of its own (Xlib's default one ends
    // the process on any error).
    auto tolerant = XSetErrorHandler(nullptr);
    XDestroyWindow(x_host_->display(), host_window_);
    // Waits until the server has carried out the destruction, so the frames below really run
    // against a window that is gone.
    XSync(x_host_->display(), False);
    const auto presented = session_->frames_presented();
    // The result is ignored on purpose: whether frames still count as presented is left open, and
    // only surviving the attempts matters.
    run_frames_until([&] { return session_->frames_presented() >= presented + 3; });
    session_->destroy();
    XSetErrorHandler(tolerant);
    EXPECT_EQ(testing::threads_named("talvo-render"), 0);
    EXPECT_EQ(testing::threads_named("llvmpipe"), driver_threads_before);
}

TEST_F(EditorWindowTest, ClickInTheWindowReachesTheHostAsOneGesture) {
    ASSERT_TRUE(session_->create("x11", false));
    ASSERT_TRUE(session_->set_parent("x11", host_window_));
    ASSERT_TRUE(session_->show());
    // One presented frame shows that the editor is up and drawing before the click is sent.
    ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 1; }));
    // The host window sits at the screen's origin and the editor at the host
    // window's, so screen and editor coordinates agree at scale 1.
    const std::string command = "DISPLAY=" + server_->display() + " xdotool mousemove --sync 350 130 click 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(run_frames_until([&] { return edits_->gestures.size() >= 3; }));
    // The button starts off, so one click automates parameter 16 to 1.0. The recorder must hold
    // exactly these three entries in this order; a second click or a split edit would add more.
    EXPECT_EQ(edits_->gestures, (std::vector<Gesture>{{'b', 16, 0.0}, {'s', 16, 1.0}, {'e', 16, 0.0}}));
    EXPECT_TRUE(run_frames_until([&] { return pixel(350, 130) == Rgba::opaque(164, 221, 242); }));
}

}  // namespace
}  // namespace talvo::gui
