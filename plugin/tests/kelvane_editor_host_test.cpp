// The editor as CLAP hosts get it: edits through the adapter (in process,
// without a window), and the built Kelvane.clap opened in a window under Xvfb
// and played with the pointer and keys through xdotool.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_support/allocation_guard.hpp"
#include "plugin/kelvane_logic.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/lib/params.hpp"
#include "talvo/clap/clap_gui_abi.hpp"
#include "talvo/clap/clap_instance.hpp"
#include "talvo/clap/clap_product.hpp"
#include "talvo/clap/gui/clap_editor_bridge.hpp"
#include "talvo/clap/host/clap_host.hpp"
#include "talvo/gui/tests/thread_census.hpp"
#include "talvo/gui/tests/xvfb_server.hpp"
// After gtest: Xlib's macros.
#include "talvo/gui/tests/x11_test_host.hpp"

namespace quorl {
namespace {

using namespace std::chrono_literals;
using talvo::clap_host::HostedPlugin;
using talvo::clap_host::OutputEvent;
namespace abi = talvo::clap_abi;

// Gesture events have no value of their own, so begin and end put 0.0 there. With value() they let
// a test write the expected log as a literal, in the order the host should see it.
OutputEvent begin(std::uint32_t id) { return {abi::CLAP_EVENT_PARAM_GESTURE_BEGIN, 0, id, 0.0}; }
OutputEvent value(std::uint32_t id, double v) { return {abi::CLAP_EVENT_PARAM_VALUE, 0, id, v}; }
OutputEvent end(std::uint32_t id) { return {abi::CLAP_EVENT_PARAM_GESTURE_END, 0, id, 0.0}; }
using Log = std::vector<OutputEvent>;

// A copy, so clearing or growing the host's log afterwards leaves an earlier result alone.
Log log_of(const HostedPlugin& hosted) { return {hosted.event_log().begin(), hosted.event_log().end()}; }

// The events on one parameter, in order.
Log log_of(const HostedPlugin& hosted, std::uint32_t id) {
    // Order is kept, so one parameter can be checked while another reports in between: after a
    // click on step 7 the legacy drop's value event does not disturb the drop's begin, value, end.
    Log out;
    for (const OutputEvent& e : hosted.event_log())
        if (e.param_id == id) out.push_back(e);
    return out;
}

std::size_t count_of(const HostedPlugin& hosted, std::uint32_t id) { return log_of(hosted, id).size(); }

// Silent stereo blocks.
struct Silence {
    // Also the block size passed to activate, so no silent block is longer than the plug-in was
    // prepared for.
    static constexpr std::uint32_t k_frames = 256;
    // The pointer arrays below are filled from these vectors' data(). Members initialize in
    // declaration order, so the vectors must come first, and the struct is used in place because a
    // copy's pointers would still lead into the original.
    std::vector<float> l = std::vector<float>(k_frames), r = std::vector<float>(k_frames);
    std::vector<float> ol = std::vector<float>(k_frames), orr = std::vector<float>(k_frames);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    void process(HostedPlugin& hosted) { hosted.process(in, out, k_frames); }
};

// ---- in process: the adapter's side of the edits ----

talvo::gui::ClapEditorBridge& bridge_of(const HostedPlugin& hosted) {
    // Precondition: the plug-in comes from a product with make_clap_editor_bridge installed, as
    // in_process_kelvane sets up. Only then does the cast find the bridge that is returned by
    // reference.
    auto* bridge = talvo::clap::ClapInstance::from(hosted.raw())->editor_bridge();
    return *dynamic_cast<talvo::gui::ClapEditorBridge*>(bridge);
}

// One product serves all in-process tests, while each call creates a fresh plug-in from its
// factory.
std::unique_ptr<HostedPlugin> in_process_kelvane() {
    static talvo::clap::ClapProduct product(identity_record(), &create_kelvane);
    // Runs once per process. The bridge is registered before init, and the result is remembered,
    // so after a failed init every later call returns null as well.
    static const bool ready = [] {
        product.set_editor_bridge(&talvo::gui::make_clap_editor_bridge);
        return product.init("in-process");
    }();
    if (!ready) return nullptr;
    auto hosted = HostedPlugin::create(product.plugin_factory());
    return hosted ? std::move(*hosted) : nullptr;
}

// The same editor calls take two routes to the host: with the plug-in active they leave with the
// next block, and with it inactive through a requested flush.
TEST(KelvaneEditorEdits, ReachTheHostOnceAsPlainValuesInsideTheirGesture) {
    auto hosted = in_process_kelvane();
    ASSERT_NE(hosted, nullptr);
    ASSERT_NE(hosted->extension<abi::ClapPluginGui>("clap.gui"), nullptr);
    ASSERT_TRUE(hosted->activate(48000.0, Silence::k_frames));
    Silence silence;
    // Whatever the plug-in reports on its first block is discarded with the log, leaving only the
    // editor's events to compare.
    silence.process(*hosted);
    hosted->clear_event_log();

    // This one context is used before and after deactivate, so choosing between block and flush is
    // the adapter's work and not the caller's.
    const talvo::gui::HostContext editor = bridge_of(*hosted).host_context();
    editor.begin_edit(k_drop_id);
    // The editor speaks in normalized values and the host in plain ones. The drop runs from -12 to
    // 0, so 3/12 = 0.25 becomes -12 + 0.25 * 12 = -9.
    editor.set_param(k_drop_id, 3.0 / 12.0);  // step 9
    editor.end_edit(k_drop_id);
    EXPECT_FALSE(hosted->flush_requested()) << "while processing, the next block takes them";
    {
        platform::testing::AllocationGuard guard;  // handing the edits out allocates nothing
        // The first block hands out the edits; the second would show a repetition in the log
        // compared below.
        silence.process(*hosted);
        silence.process(*hosted);
    }
    // The legacy drop follows at max(-9, -6) = -6. It has no gesture around it, since the user
    // only touched the drop.
    EXPECT_EQ(log_of(*hosted),
              (Log{begin(k_drop_id), value(k_drop_id, -9.0), end(k_drop_id), value(k_legacy_drop_id, -6.0)}))
        << "plain, not reported again as the plug-in's own change; the legacy drop follows";
    EXPECT_EQ(hosted->value(k_drop_id), -9.0);

    // Processing stopped: the host hears the editor through the flush it is asked for.
    hosted->deactivate();
    hosted->clear_event_log();
    // A single call that must yield the whole gesture: begin, value and end.
    editor.automate(k_power_id, 1.0);
    ASSERT_TRUE(hosted->flush_requested());
    // The tick serves the requested flush, which also takes the request back.
    hosted->tick();
    EXPECT_FALSE(hosted->flush_requested());
    EXPECT_EQ(log_of(*hosted), (Log{begin(k_power_id), value(k_power_id, 1.0), end(k_power_id)}));
    // A further flush would bring out any edit still left in a queue.
    hosted->flush();
    EXPECT_EQ(log_of(*hosted).size(), 3u) << "nothing twice";
}

// Walks the extension through its life cycle: before create, created, resized, rescaled,
// destroyed. Each answer depends on the stage reached, so the order of the calls matters.
TEST(KelvaneEditorEdits, TheGuiExtensionRefusesWhatItCannotDo) {
    auto hosted = in_process_kelvane();
    ASSERT_NE(hosted, nullptr);
    const auto* gui = hosted->extension<abi::ClapPluginGui>("clap.gui");
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(hosted->extension<abi::ClapPluginTimerSupport>("clap.timer-support"), nullptr);
    ASSERT_NE(hosted->extension<abi::ClapPluginPosixFdSupport>("clap.posix-fd-support"), nullptr);
    const abi::clap_plugin_t* p = hosted->raw();
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(gui->get_size(p, &w, &h)) << "nothing before create";
    EXPECT_FALSE(gui->is_api_supported(p, "cocoa", false));
    EXPECT_FALSE(gui->is_api_supported(p, "x11", true)) << "embedded only";
    EXPECT_FALSE(gui->create(p, "x11", true));
    EXPECT_FALSE(gui->create(p, "win32", false));
    ASSERT_TRUE(gui->create(p, "x11", false));
    EXPECT_FALSE(gui->create(p, "x11", false)) << "one editor at a time";
    EXPECT_TRUE(gui->set_scale(p, 1.0));
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 600u);
    EXPECT_TRUE(gui->can_resize(p));
    // Below the minimum in both directions, so adjust_size raises each to 760 and 480. set_size
    // does not do this: it refuses the same 700 by 400, and a host has to adjust first.
    std::uint32_t aw = 700, ah = 400;
    ASSERT_TRUE(gui->adjust_size(p, &aw, &ah));
    EXPECT_EQ(aw, 760u);
    EXPECT_EQ(ah, 480u);
    EXPECT_FALSE(gui->set_size(p, 700, 400));
    EXPECT_TRUE(gui->set_size(p, 1200, 750));
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(w, 1200u);
    // Scaling keeps the logical size set just before, 1200 by 750, so at 2.0 the height is 750 * 2
    // = 1500.
    EXPECT_TRUE(gui->set_scale(p, 2.0));
    ASSERT_TRUE(gui->get_size(p, &w, &h));
    EXPECT_EQ(h, 1500u) << "the logical size at the new scale";
    gui->destroy(p);
    // After destroy the extension answers as it did before create.
    EXPECT_FALSE(gui->get_size(p, &w, &h));
    gui->destroy(p);  // repeated: harmless
    // This editor never got a parent window, and creating and destroying it must leave no timer
    // with the host.
    EXPECT_EQ(hosted->timer_count(), 0u);
}

// ---- the built library in a window ----

class KelvaneInAWindow : public ::testing::Test {
protected:
    // Order matters: the server must run before its display name is known, and the environment
    // must be set before the library is opened. After a skip TearDown still runs, and resetting
    // the empty pointers does nothing.
    void SetUp() override {
        if (!talvo::gui::testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
        // The last argument 0 keeps a value the caller has already set; the other two variables
        // are always replaced.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        // The process id keeps test processes that run side by side out of each other's folders.
        config_ = std::filesystem::temp_directory_path() / ("kelvane_editor_host_" + std::to_string(::getpid()));
        std::filesystem::create_directories(config_);
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        server_ = talvo::gui::testing::XvfbServer::start();
        ASSERT_NE(server_, nullptr);
        setenv("DISPLAY", server_->display().c_str(), 1);
        // Larger than the editor's 960 by 600 at scale 1, so the whole editor fits. The tests use
        // editor positions directly as xdotool's screen positions, which relies on the window and
        // the editor in it sitting at the screen's origin.
        x_ = std::make_unique<talvo::gui::testing::X11TestHost>(server_->display(), 1000, 640);
        ASSERT_TRUE(x_->ok());
        auto library = talvo::clap_host::ClapLibrary::open(KELVANE_CLAP_PATH);
        ASSERT_TRUE(library) << talvo::clap_host::to_string(library.error());
        library_ = std::move(*library);
        auto hosted = HostedPlugin::create(*library_);
        ASSERT_TRUE(hosted);
        hosted_ = std::move(*hosted);
        // The table belongs to the plug-in, so it may be used only while hosted_ lives.
        gui_ = hosted_->extension<abi::ClapPluginGui>("clap.gui");
        ASSERT_NE(gui_, nullptr);
        ASSERT_TRUE(hosted_->activate(48000.0, Silence::k_frames));
    }
    void TearDown() override {
        // Reverse order of dependence: the plug-in goes before the library that holds its code,
        // and the X connection before the server it talks to.
        hosted_.reset();
        library_.reset();
        x_.reset();
        server_.reset();
        // With an error code remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(config_, ec);
    }

    // A failed ASSERT in here leaves only this helper, and the calling test carries on.
    void open_editor() {
        const abi::clap_plugin_t* p = hosted_->raw();
        ASSERT_TRUE(gui_->create(p, "x11", false));
        ASSERT_TRUE(gui_->set_scale(p, 1.0));
        abi::ClapWindow window{};
        window.api = "x11";
        window.x11 = x_->window();
        ASSERT_TRUE(gui_->set_parent(p, &window));
        ASSERT_TRUE(gui_->show(p));
        // The editor runs on the host's loop, so without a registered timer and descriptor it
        // could neither draw nor hear the pointer.
        EXPECT_GT(hosted_->timer_count(), 0u);
        EXPECT_GT(hosted_->fd_count(), 0u);
        // The first frames install the fonts; wait for the settled editor.
        ASSERT_TRUE(run_until([&] { return editor_pixel(480, 590) != talvo::gui::Rgba(); }, 20s));
        // The pixel only proves that something was drawn. Another second lets the editor settle,
        // first with the host's loop idle and then with it running.
        std::this_thread::sleep_for(300ms);
        run_for(700ms);
    }

    // The host's loop: descriptors, timers, flushes and (while active) silent blocks.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // The condition is checked after each round, so the events of that round count. The steady
        // clock keeps the limit unaffected by changes to the system time.
        for (auto stop = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < stop;) {
            hosted_->tick(true);
            // Once deactivated there are no blocks, and edits can only arrive through the flushes
            // that tick serves.
            if (hosted_->active()) silence_.process(*hosted_);
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void run_for(std::chrono::milliseconds time) {
        // The condition never holds, so the loop runs for the full time and its result has no
        // meaning.
        run_until([] { return false; }, time);
    }

    std::vector<Window> children() const {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(x_->display(), x_->window(), &root, &parent, &kids, &n) && kids) {
            // Xlib allocates the list and the caller must free it, so the ids are copied out
            // first.
            out.assign(kids, kids + n);
            XFree(kids);
        }
        return out;
    }
    talvo::gui::Rgba editor_pixel(int x, int y) const {
        const auto kids = children();
        // With no editor window there is a default pixel, which keeps the wait in open_editor
        // going until the editor is attached and drawn.
        return kids.empty() ? talvo::gui::Rgba() : x_->pixel(kids.front(), x, y);
    }

    void xdotool(const std::string& args) {
        // The call blocks, and the host's loop stands still meanwhile. The input waits at the X
        // server until the next run_until or run_for.
        const std::string command = "DISPLAY=" + server_->display() + " xdotool " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Runs until the log holds `n` events.
    bool events_reach(std::size_t n) {
        // At least n, so surplus events do not make the wait time out; the log comparisons that
        // follow catch them.
        return run_until([&] { return hosted_->event_log().size() >= n; });
    }

    std::filesystem::path config_;
    std::unique_ptr<talvo::gui::testing::XvfbServer> server_;
    std::unique_ptr<talvo::gui::testing::X11TestHost> x_;
    std::unique_ptr<talvo::clap_host::ClapLibrary> library_;
    std::unique_ptr<HostedPlugin> hosted_;
    const abi::ClapPluginGui* gui_ = nullptr;
    Silence silence_;
};

// One session in which each step builds on the last: the click on step 7 gives the wheel its
// starting value and the End key its focus.
TEST_F(KelvaneInAWindow, PointerWheelAndKeysEditThroughGestures) {
    open_editor();
    hosted_->clear_event_log();

    xdotool("mousemove --sync 832 112 click 1");  // the power lamp
    ASSERT_TRUE(events_reach(3));
    EXPECT_EQ(log_of(*hosted_), (Log{begin(k_power_id), value(k_power_id, 1.0), end(k_power_id)}));
    EXPECT_EQ(hosted_->value(k_power_id), 1.0);

    hosted_->clear_event_log();
    xdotool("mousemove --sync 409 332 click 1");  // step 7
    ASSERT_TRUE(events_reach(3));
    // The click causes four events, three for the drop and one for the legacy drop, so the wait
    // for three may end early. The extra time collects the rest.
    run_for(200ms);
    EXPECT_EQ(log_of(*hosted_, k_drop_id), (Log{begin(k_drop_id), value(k_drop_id, -7.0), end(k_drop_id)}));
    EXPECT_EQ(log_of(*hosted_, k_legacy_drop_id), (Log{value(k_legacy_drop_id, -6.0)}));
    EXPECT_EQ(hosted_->value(k_drop_id), -7.0);

    // The highlight: step 12's lamp before and after End.
    run_for(400ms);
    // The steps are 46 pixels apart: step 7 is at 409, so step 12 is at 409 + 5 * 46 = 639.
    const talvo::gui::Rgba step12_before = editor_pixel(639, 312);
    hosted_->clear_event_log();
    // The pointer still rests on step 7, so the notch goes from -7 to -8. The legacy drop is
    // already at -6 and stays there.
    xdotool("click 5");  // one wheel notch down over the register
    ASSERT_TRUE(events_reach(3));
    run_for(100ms);
    EXPECT_EQ(log_of(*hosted_, k_drop_id), (Log{begin(k_drop_id), value(k_drop_id, -8.0), end(k_drop_id)}));

    hosted_->clear_event_log();
    xdotool("key End");  // the click focused the register
    ASSERT_TRUE(events_reach(3));
    run_for(100ms);
    EXPECT_EQ(log_of(*hosted_, k_drop_id), (Log{begin(k_drop_id), value(k_drop_id, -12.0), end(k_drop_id)}));
    // The frame with the new highlight may be drawn after the events have arrived, so the pixel is
    // polled.
    EXPECT_TRUE(run_until([&] { return editor_pixel(639, 312) != step12_before; }, 3s))
        << "the highlight moved onto step 12";
}

// A drag as the very first thing after the editor opens, with no window
// manager: the press moves the keyboard focus from the pointer root to the
// editor, and the drag must still carry every step to the release, in each
// of two fresh editors.
TEST_F(KelvaneInAWindow, TheFirstDragAfterOpeningCarriesTheStepsToTheRelease) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Focus back at the pointer root, as on a display without a window manager.
        XSetInputFocus(x_->display(), PointerRoot, RevertToPointerRoot, CurrentTime);
        // Waits until the server has carried out the focus change, so that the editor opens with
        // it in place.
        XSync(x_->display(), False);
        open_editor();
        hosted_->clear_event_log();
        xdotool("mousemove --sync 225 332 mousedown 1");  // step 3
        // Two events are the begin and the first value, so the press has been handled before the
        // pointer moves.
        ASSERT_TRUE(run_until([&] { return count_of(*hosted_, k_drop_id) >= 2; }));
        // The pauses with the loop running let the editor see each position separately and not
        // just the last one.
        run_for(150ms);
        xdotool("mousemove --sync 320 332");
        run_for(150ms);
        xdotool("mousemove --sync 409 332");  // step 7
        run_for(150ms);
        xdotool("mouseup 1");
        // How many values the drag reports depends on the motion events it gets, so the wait looks
        // for the closing event instead of a count.
        ASSERT_TRUE(run_until([&] {
            const Log log = log_of(*hosted_, k_drop_id);
            return !log.empty() && log.back() == end(k_drop_id);
        }));
        const Log log = log_of(*hosted_, k_drop_id);
        // Begin, the pressed step, at least one further value, end. The index accesses below rely
        // on this.
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log.front(), begin(k_drop_id));
        EXPECT_EQ(log[1], value(k_drop_id, -3.0)) << "the pressed step";
        EXPECT_EQ(log[log.size() - 2], value(k_drop_id, -7.0)) << "the step the drag ended on";
        EXPECT_EQ(hosted_->value(k_drop_id), -7.0);
        // The second attempt gets a new editor on the same plug-in, whose drop now starts at -7.
        gui_->destroy(hosted_->raw());
    }
}

TEST_F(KelvaneInAWindow, ClosingMidDragEndsTheGestureAndStoppedHostsHearThroughFlush) {
    open_editor();
    hosted_->clear_event_log();
    xdotool("mousemove --sync 225 332 mousedown 1");  // step 3
    ASSERT_TRUE(run_until([&] { return count_of(*hosted_, k_drop_id) >= 2; }));
    // The button is still down and only begin and value are out, so the third event can only come
    // from closing the editor.
    gui_->destroy(hosted_->raw());
    ASSERT_TRUE(run_until([&] { return count_of(*hosted_, k_drop_id) >= 3; }));
    // A release after the editor has gone must add nothing to the log.
    xdotool("mouseup 1");
    run_for(100ms);
    EXPECT_EQ(log_of(*hosted_, k_drop_id), (Log{begin(k_drop_id), value(k_drop_id, -3.0), end(k_drop_id)}));
    EXPECT_EQ(talvo::gui::testing::threads_named("talvo-render"), 0);
    EXPECT_EQ(hosted_->timer_count(), 0u);
    EXPECT_EQ(hosted_->fd_count(), 0u);

    // Not processing: the click reaches the host through request_flush.
    hosted_->deactivate();
    open_editor();
    hosted_->clear_event_log();
    xdotool("mousemove --sync 832 112 click 1");
    ASSERT_TRUE(events_reach(3));
    EXPECT_EQ(log_of(*hosted_), (Log{begin(k_power_id), value(k_power_id, 1.0), end(k_power_id)}));
    gui_->destroy(hosted_->raw());
}

}  // namespace
}  // namespace quorl
