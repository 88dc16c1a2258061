/*
 * Exercises the path from an editor's gesture to a CLAP output event, then the extension tables
 * that a host uses to run the editor. FakeClapHost stands in for the host and records flush
 * requests, timers and fds, while EventSink records the events that drain hands out. The first
 * group of tests needs no window: it makes edits through a HostContext and drains them by hand.
 * The last test opens a real window on an Xvfb display and plays the host's event loop itself,
 * calling the fd and timer callbacks until the expected pixels or events appear.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/test_support/allocation_guard.hpp"
#include "talvo/clap/gui/clap_gui.hpp"
#include "talvo/clap/gui/clap_param_edits.hpp"
#include "talvo/gui/tests/thread_census.hpp"
#include "talvo/gui/tests/xvfb_server.hpp"
// Xlib's macros clash with names in gtest: it comes last.
#include "talvo/gui/tests/x11_test_host.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;
using namespace clap_abi;
using namespace clap_gui_abi;

// A CLAP host as far as the editor needs one: params (request_flush), timer
// support and posix-fd support, each of which can be left out.
struct FakeClapHost {
    clap_host_t host{};
    clap_host_params_t params{};
    ClapHostTimerSupport timers{};
    ClapHostPosixFdSupport fds{};
    // Must be set before a ClapEditorHost is built on this host, because that looks up the timer
    // table once, in its constructor.
    bool offer_timers = true;
    int flush_requests = 0;
    std::vector<clap_id> live_timers;
    std::vector<int> live_fds;
    // The first timer gets id 100, well apart from the id 1 that the editor host uses for a timer
    // of its own.
    clap_id next_timer = 100;
    std::uint32_t period_ms = 0;

    FakeClapHost() {
        host.clap_version = CLAP_VERSION;
        // The callbacks are lambdas without captures and find their state through this pointer. A
        // copy of the struct would still point at the original, so tests keep the host in place
        // and pass it by reference.
        host.host_data = this;
        host.name = "gui test host";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<FakeClapHost*>(h->host_data);
            if (std::string_view(id) == "clap.params") return &self->params;
            if (std::string_view(id) == k_ext_timer_support && self->offer_timers) return &self->timers;
            if (std::string_view(id) == k_ext_posix_fd_support) return &self->fds;
            return nullptr;
        };
        params.request_flush = [](const clap_host_t* h) { ++static_cast<FakeClapHost*>(h->host_data)->flush_requests; };
        timers.register_timer = [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
            auto* self = static_cast<FakeClapHost*>(h->host_data);
            self->period_ms = period;
            *id = self->next_timer++;
            self->live_timers.push_back(*id);
            return true;
        };
        timers.unregister_timer = [](const clap_host_t* h, clap_id id) {
            // std::erase returns how many entries it removed, so this is true just when the id was
            // live; a second unregister of the same id gives false.
            return std::erase(static_cast<FakeClapHost*>(h->host_data)->live_timers, id) == 1;
        };
        fds.register_fd = [](const clap_host_t* h, int fd, ClapPosixFdFlags) {
            static_cast<FakeClapHost*>(h->host_data)->live_fds.push_back(fd);
            return true;
        };
        fds.unregister_fd = [](const clap_host_t* h, int fd) {
            return std::erase(static_cast<FakeClapHost*>(h->host_data)->live_fds, fd) == 1;
        };
    }
};

// Output event list that keeps copies of what it accepts, up to a limit.
struct EventSink {
    struct Event {
        std::uint16_t type;
        std::uint32_t size;
        std::uint16_t space;
        clap_id param_id;
        double value;
        friend bool operator==(const Event&, const Event&) = default;
    };
    std::vector<Event> events;
    // Lowering this makes the sink refuse events once it holds that many, like a host whose list
    // is full.
    std::size_t limit = SIZE_MAX;
    // The list carries the sink's own address as its context, so a sink must not be copied or
    // moved once it is in use.
    clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* h) {
                                  auto* self = static_cast<EventSink*>(l->ctx);
                                  if (self->events.size() >= self->limit) return false;
                                  Event e{h->type, h->size, h->space_id, 0, 0.0};
                                  // The header's type decides which struct the event really is.
                                  // Anything other than a value is read as a gesture, which holds
                                  // because drain sends just these two kinds; a gesture keeps the
                                  // value 0.0.
                                  if (h->type == CLAP_EVENT_PARAM_VALUE) {
                                      const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
                                      e.param_id = v->param_id;
                                      e.value = v->value;
                                  } else {
                                      e.param_id = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
                                  }
                                  self->events.push_back(e);
                                  return true;
                              }};
};

// The expected events include the struct size, so an event with a wrong size in its header fails
// the comparison.
constexpr std::uint32_t k_gesture_size = sizeof(clap_event_param_gesture_t);
constexpr std::uint32_t k_value_size = sizeof(clap_event_param_value_t);
EventSink::Event begin(clap_id id) { return {CLAP_EVENT_PARAM_GESTURE_BEGIN, k_gesture_size, 0, id, 0.0}; }
EventSink::Event value(clap_id id, double v) { return {CLAP_EVENT_PARAM_VALUE, k_value_size, 0, id, v}; }
EventSink::Event end(clap_id id) { return {CLAP_EVENT_PARAM_GESTURE_END, k_gesture_size, 0, id, 0.0}; }

// Filled by the write callback of make_edits, so it shows what reached the plug-in, still
// normalized, apart from what reached the host.
struct ParamsSeen {
    std::vector<std::pair<std::uint32_t, double>> writes;
    std::vector<std::uint32_t> in_flight;  // the write counter seen by each write
};

// The plug-in's conversion: 103 is a drop of −12..0, everything else 0..1.
double plain_of(std::uint32_t id, double normalized) { return id == 103 ? 12.0 * normalized - 12.0 : normalized; }

// The callbacks keep references to seen and the counter, and the edits object keeps a pointer to
// the host, so these must outlive the returned object. The meter callback gives half its id, so
// meter 4 reads 2.0.
std::shared_ptr<ClapParamEdits> make_edits(FakeClapHost& host, ParamsSeen& seen,
                                           std::atomic<std::uint32_t>* writes = nullptr) {
    return std::make_shared<ClapParamEdits>(
        &host.host,
        [&seen, writes](std::uint32_t id, double v) {
            seen.writes.emplace_back(id, v);
            seen.in_flight.push_back(writes ? writes->load() : 0);
            return plain_of(id, v);
        },
        [](std::uint32_t id) { return float(id) * 0.5f; }, writes);
}

TEST(ClapParamEditsTest, HostContextGesturesBecomeOrderedClapEvents) {
    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    const HostContext context(edits);
    context.automate(103, 0.25);
    context.begin_edit(16);
    context.set_param(16, 1.0);
    context.set_param(16, std::nan(""));  // refused: reaches neither the plug-in nor the host
    context.set_param(16, 7.0);           // clamped into 0..1
    context.end_edit(16);
    EXPECT_EQ(context.get_meter(4), 2.0f);
    EXPECT_GT(host.flush_requests, 0) << "not processing: the host is asked to flush";
    // Five values were sent in or tried, four set_param calls among them, yet three writes remain:
    // 0.25, 1.0 and the 7.0 that was clamped to 1.0. The value that is not a number leaves no
    // trace.
    EXPECT_EQ(seen.writes, (std::vector<std::pair<std::uint32_t, double>>{{103, 0.25}, {16, 1.0}, {16, 1.0}}));

    EventSink sink;
    sink.events.reserve(16);  // the host's list, not the drain, may allocate
    {
        platform::testing::AllocationGuard guard;
        edits->drain(&sink.list);
    }
    // automate wraps its value in a begin and an end of its own. For parameter 103 the value 0.25
    // becomes 12 * 0.25 - 12 = -9.
    EXPECT_EQ(sink.events, (std::vector<EventSink::Event>{begin(103), value(103, -9.0), end(103), begin(16),
                                                          value(16, 1.0), value(16, 1.0), end(16)}))
        << "values go out plain, as the adapter declares its ranges";
}

TEST(ClapParamEditsTest, WritesAreCountedInFlightAndSentValuesReported) {
    FakeClapHost host;
    ParamsSeen seen;
    std::atomic<std::uint32_t> writes{0};
    auto edits = make_edits(host, seen, &writes);
    HostContext(edits).automate(103, 0.25);
    HostContext(edits).automate(16, 0.0);
    // Both writes saw the counter at 1: it is raised before the plug-in is written and is back at
    // 0 before the next edit starts.
    EXPECT_EQ(seen.in_flight, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(writes.load(), 0u);
    std::vector<std::pair<std::uint32_t, double>> sent;
    EventSink sink;
    edits->drain(
        &sink.list,
        [](void* context, std::uint32_t id, double plain) noexcept {
            static_cast<std::vector<std::pair<std::uint32_t, double>>*>(context)->emplace_back(id, plain);
        },
        &sent);
    // The callback hears values and no gestures, so six events give two entries, in plain units.
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, double>>{{103, -9.0}, {16, 0.0}}));
}

TEST(ClapParamEditsTest, RefusedEventsWaitForTheNextCallInOrder) {
    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    edits->set_processing(true);
    HostContext(edits).automate(17, 0.5);
    EXPECT_EQ(host.flush_requests, 0) << "while processing the events leave with the next block";
    EventSink sink;
    // With room for one event the sink takes the begin and refuses the value. The value stays at
    // the head of the queue, so the second drain goes on from there and the begin is not sent
    // twice.
    sink.limit = 1;
    edits->drain(&sink.list);
    ASSERT_EQ(sink.events.size(), 1u);
    sink.limit = SIZE_MAX;
    edits->drain(&sink.list);
    EXPECT_EQ(sink.events, (std::vector<EventSink::Event>{begin(17), value(17, 0.5), end(17)}));
    edits->drain(nullptr);  // a missing list is ignored
}

TEST(ClapParamEditsTest, BurstsBeyondTheQueueKeepTheirOrder) {
    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    const HostContext context(edits);
    // With the begin and the end this makes 302 records more than k_capacity, so some have to wait
    // outside the queue.
    const int n = int(GestureQueue::k_capacity) + 300;
    context.begin_edit(103);
    for (int i = 0; i < n; ++i) context.set_param(103, double(i) / n);
    context.end_edit(103);
    EXPECT_GT(edits->waiting(), 0u);
    EventSink sink;
    // Empties the queue but not the overflow, which belongs to the GUI thread and moves along on
    // the next push.
    edits->drain(&sink.list);
    // The next gesture on the GUI thread moves the waiting events along.
    context.begin_edit(16);
    while (edits->waiting() > 0) context.end_edit(16), context.begin_edit(16);
    edits->drain(&sink.list);
    // At least, not exactly: the gestures on parameter 16 that pushed the overflow along come
    // after the burst.
    ASSERT_GE(sink.events.size(), std::size_t(n) + 2);
    EXPECT_EQ(sink.events[0], begin(103));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(sink.events[std::size_t(i) + 1], value(103, plain_of(103, double(i) / n))) << i;
    // The end of the burst follows its last value directly, so the later gestures did not overtake
    // the events that were waiting.
    EXPECT_EQ(sink.events[std::size_t(n) + 1], end(103));
}

constexpr Rgba k_background = Rgba::opaque(20, 40, 60);
// Its centre is (350, 130), the point that the window test clicks and whose colour it reads.
const Rect k_button{{300, 100}, {400, 160}};

// A minimal editor with one toggle, whose state can be seen both as a pixel colour and as an event
// on parameter 16.
class ToggleEditor final : public Editor {
public:
    void frame(Ui& ui, const HostContext& host) override {
        ui.painter().fill_rect(ui.area(), 0, k_background);
        // Input is handled before the button is painted, so the frame that takes the click already
        // shows the new state.
        const Response r = ui.interact(WidgetId::from("power"), k_button, Sense::Click | Sense::Focus);
        if (r.clicked) {
            on_ = !on_;
            host.automate(16, on_ ? 1.0 : 0.0);
        }
        ui.painter().fill_rect(k_button, 4, on_ ? Rgba::opaque(164, 221, 242) : Rgba::opaque(55, 64, 70));
    }

private:
    bool on_ = false;
};

TEST(ClapGuiTest, CallsForAnUnknownPluginOrWithoutTimersAreRefused) {
    const auto* gui = static_cast<const ClapPluginGui*>(ClapEditorHost::extension(k_ext_gui));
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(ClapEditorHost::extension("clap.params"), nullptr);
    // No editor host was registered for this object, so the lookup finds nothing and the calls
    // return their fallback.
    clap_plugin_t stranger{};
    std::uint32_t w = 1, h = 1;
    EXPECT_FALSE(gui->create(&stranger, "x11", false));
    EXPECT_FALSE(gui->get_size(&stranger, &w, &h));
    gui->destroy(&stranger);

    FakeClapHost host;
    host.offer_timers = false;
    clap_plugin_t plugin{};
    ClapEditorHost editor_host(
        &plugin, &host.host, [] { return std::make_unique<ToggleEditor>(); }, HostContext());
    EXPECT_TRUE(gui->is_api_supported(&plugin, "x11", false));
    EXPECT_FALSE(gui->create(&plugin, "x11", false)) << "no frames without the host's timers";
    EXPECT_FALSE(gui->is_api_supported(&plugin, nullptr, false));
}

TEST(ClapGuiTest, HostOpensTheEditorInItsWindowAndSeesTheGestures) {
    if (!testing::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    // The final 0 keeps a value that is already set in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto server = testing::XvfbServer::start();
    ASSERT_NE(server, nullptr);
    // Counted before the editor exists, so the check at the end compares against threads that were
    // there anyway.
    const int driver_threads_before = testing::threads_named("llvmpipe");
    testing::X11TestHost x_host(server->display(), 1700, 1100);
    ASSERT_TRUE(x_host.ok());
    const Window top = x_host.window();

    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    clap_plugin_t plugin{};
    // Held by pointer so that the test can end it explicitly, while the display and the fake host
    // still exist.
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
    // Pairs of wished and granted size: 100 x 100 is raised to the minimum 760 x 480, 2000 x 2000
    // is cut to the maximum 1600 x 1000, and 800 x 500 lies within the limits and stays.
    const std::pair<PixelSize, PixelSize> adjustments[] = {
        {{100, 100}, {760, 480}}, {{2000, 2000}, {1600, 1000}}, {{800, 500}, {800, 500}}};
    for (auto [wanted, got] : adjustments) {
        std::uint32_t aw = wanted.width, ah = wanted.height;
        ASSERT_TRUE(gui->adjust_size(&plugin, &aw, &ah));
        EXPECT_EQ((PixelSize{aw, ah}), got);
    }

    ClapWindow window{};
    window.api = "x11";
    window.x11 = top;
    ASSERT_TRUE(gui->set_parent(&plugin, &window));
    // By the time the parent is set, the session must have one timer and one fd with the host; the
    // loop below drives the editor through these.
    ASSERT_EQ(host.live_timers.size(), 1u);
    EXPECT_EQ(host.period_ms, 15u);
    ASSERT_EQ(host.live_fds.size(), 1u);
    ASSERT_TRUE(gui->show(&plugin));
    // Plays the host's event loop for up to three seconds, so a slow machine gets time and a
    // broken editor still ends the test. The callbacks must not register or unregister anything
    // here, as that would change the vectors being walked.
    auto run_until = [&](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            for (int f : host.live_fds) fd->on_fd(&plugin, f, k_fd_read);
            for (clap_id t : host.live_timers) timer->on_timer(&plugin, t);
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    };
    // Reads from the session's window, so it may be called only while that window exists.
    auto pixel = [&](int x, int y) { return x_host.pixel(*editor_host->session().window(), x, y); };
    ASSERT_TRUE(run_until([&] { return pixel(10, 10) == k_background; }));
    EXPECT_EQ(pixel(350, 130), Rgba::opaque(55, 64, 70));

    // The DISPLAY prefix sends the click to the test's own server and not to the desktop of
    // whoever runs the test.
    const std::string click = "DISPLAY=" + server->display() + " xdotool mousemove --sync 350 130 click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EventSink sink;
    ASSERT_TRUE(run_until([&] {
        // Draining inside the loop is needed because the click is handled in a later frame, and
        // nobody else collects the events.
        edits->drain(&sink.list);
        return sink.events.size() >= 3;
    }));
    EXPECT_EQ(sink.events, (std::vector<EventSink::Event>{begin(16), value(16, 1.0), end(16)}));
    EXPECT_TRUE(run_until([&] { return pixel(350, 130) == Rgba::opaque(164, 221, 242); }));

    ASSERT_TRUE(gui->set_size(&plugin, 1200, 700));
    // The width 1700 exceeds the maximum of 1600, although 700 is an allowed height.
    EXPECT_FALSE(gui->set_size(&plugin, 1700, 700)) << "beyond the maximum";
    // The point (1190, 690) lies outside the first size of 960 x 600, so it can show the
    // background only once the window has grown to 1200 x 700 and been drawn again.
    EXPECT_TRUE(run_until([&] { return pixel(1190, 690) == k_background; }));

    gui->destroy(&plugin);
    EXPECT_TRUE(host.live_timers.empty());
    EXPECT_TRUE(host.live_fds.empty());
    // The editor host is still registered at this point; the call fails because its session no
    // longer has a size to give.
    EXPECT_FALSE(gui->get_size(&plugin, &w, &h)) << "nothing left after destroy";
    EXPECT_EQ(testing::threads_named("talvo-render"), 0) << "the render thread has ended";
    EXPECT_EQ(testing::threads_named("llvmpipe"), driver_threads_before) << "and the driver threads it started";
    // The destructor destroys the session again, so this also covers a second destroy after the
    // host's own.
    editor_host.reset();
}

}  // namespace
}  // namespace talvo::gui
