// The editor's parameter edits as CLAP events, and the gui extension's
// refusals that need no window.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "platform/test_support/allocation_guard.hpp"
#include "talvo/clap/gui/tests/fake_clap_host.hpp"

namespace talvo::gui {
namespace {

using namespace testing;

// Follows a mix of good and bad edits along both paths: at once to the plug-in's write callback,
// later to the host as events.
TEST(ClapParamEditsTest, HostContextGesturesBecomeOrderedClapEvents) {
    FakeClapHost host;
    ParamsSeen seen;
    auto edits = make_edits(host, seen);
    const HostContext context(edits);
    // automate is a whole gesture in one call: begin, value, end. For 103 the normalized 0.25
    // becomes 12 * 0.25 - 12 = -9 in the event.
    context.automate(103, 0.25);
    context.begin_edit(16);
    context.set_param(16, 1.0);
    context.set_param(16, std::nan(""));  // refused: reaches neither the plug-in nor the host
    context.set_param(16, 7.0);           // clamped into 0..1
    context.end_edit(16);
    // The meter callback of make_edits returns half the id, so 4 gives 2.0.
    EXPECT_EQ(context.get_meter(4), 2.0f);
    EXPECT_GT(host.flush_requests, 0) << "not processing: the host is asked to flush";
    // The plug-in receives normalized values: 103 arrives as 0.25, 7.0 as 1.0, and NaN leaves no
    // entry.
    EXPECT_EQ(seen.writes, (std::vector<std::pair<std::uint32_t, double>>{{103, 0.25}, {16, 1.0}, {16, 1.0}}));

    EventSink sink;
    sink.events.reserve(16);  // the host's list, not the drain, may allocate
    {
        // drain is called on the audio thread while processing, where it must not allocate. The
        // scope ends before the comparison below builds its vectors.
        platform::testing::AllocationGuard guard;
        edits->drain(&sink.list);
    }
    EXPECT_EQ(sink.events, (std::vector<EventSink::Event>{begin(103), value(103, -9.0), end(103), begin(16),
                                                          value(16, 1.0), value(16, 1.0), end(16)}))
        << "values go out plain, as the adapter declares its ranges";
}

TEST(ClapParamEditsTest, WritesAreCountedInFlightAndSentValuesReported) {
    FakeClapHost host;
    ParamsSeen seen;
    // Declared before edits, which keeps a pointer to it.
    std::atomic<std::uint32_t> writes{0};
    auto edits = make_edits(host, seen, &writes);
    // The HostContext is a temporary: the queued events belong to edits and outlast it.
    HostContext(edits).automate(103, 0.25);
    HostContext(edits).automate(16, 0.0);
    // Each write sees 1 and the counter ends at 0, so it is raised before the callback and lowered
    // after it, not summed up over writes.
    EXPECT_EQ(seen.in_flight, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(writes.load(), 0u);
    std::vector<std::pair<std::uint32_t, double>> sent;
    EventSink sink;
    // The callback is a plain function pointer, so its target travels as the context argument. It
    // is told of values only; begin and end are not reported.
    edits->drain(
        &sink.list,
        [](void* context, std::uint32_t id, double plain) noexcept {
            static_cast<std::vector<std::pair<std::uint32_t, double>>*>(context)->emplace_back(id, plain);
        },
        &sent);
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
    // With room for one event the sink takes the begin and refuses the value, which has to stay
    // first in line.
    sink.limit = 1;
    edits->drain(&sink.list);
    ASSERT_EQ(sink.events.size(), 1u);
    // The limit counts the whole list, not one drain. The second drain goes on with the value and
    // the end, with nothing lost or sent twice.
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
    // 300 values more than the queue's capacity, so part of the burst has to wait outside it.
    const int n = int(GestureQueue::k_capacity) + 300;
    context.begin_edit(103);
    // The values i / n rise from 0 and are all different, so a lost or swapped one shows at its
    // index.
    for (int i = 0; i < n; ++i) context.set_param(103, double(i) / n);
    context.end_edit(103);
    EXPECT_GT(edits->waiting(), 0u);
    EventSink sink;
    // Makes room in the queue; what waits outside it is moved in by later gestures, not by this
    // drain.
    edits->drain(&sink.list);
    // The next gesture on the GUI thread moves the waiting events along.
    context.begin_edit(16);
    while (edits->waiting() > 0) context.end_edit(16), context.begin_edit(16);
    edits->drain(&sink.list);
    // At least, not exactly: begin, n values and end come first, and the gestures of 16 used to
    // push them along follow.
    ASSERT_GE(sink.events.size(), std::size_t(n) + 2);
    EXPECT_EQ(sink.events[0], begin(103));
    // The begin event has index 0, so value i is found at i + 1.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(sink.events[std::size_t(i) + 1], value(103, plain_of(103, double(i) / n))) << i;
    EXPECT_EQ(sink.events[std::size_t(n) + 1], end(103));
}

TEST(ClapGuiTest, CallsForAnUnknownPluginAreRefused) {
    const auto* gui = static_cast<const ClapPluginGui*>(ClapEditorHost::extension(k_ext_gui));
    // Taken from GuiSession, so the test names no platform and a refusal cannot come from a
    // foreign api.
    const char* api = GuiSession::k_api.data();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(ClapEditorHost::extension("clap.params"), nullptr);
    // No ClapEditorHost was built for this plug-in, so the calls find nothing to act on. destroy
    // has no result; it just has to return.
    clap_plugin_t stranger{};
    std::uint32_t w = 1, h = 1;
    EXPECT_FALSE(gui->create(&stranger, api, false));
    EXPECT_FALSE(gui->get_size(&stranger, &w, &h));
    gui->destroy(&stranger);
}

// A host is told the api is supported exactly when create then succeeds,
// whether or not it offers timers (without them the editor needs a timer of
// its own, which Windows has and Linux has not).
TEST(ClapGuiTest, ApiSupportAndCreateAgreeWithAndWithoutHostTimers) {
    const auto* gui = static_cast<const ClapPluginGui*>(ClapEditorHost::extension(k_ext_gui));
    const char* api = GuiSession::k_api.data();
    // Without timers the answer depends on the platform, so create is compared with what
    // is_api_supported said and not with a constant.
    for (const bool timers : {true, false}) {
        SCOPED_TRACE(timers ? "host with timers" : "host without timers");
        FakeClapHost host;
        host.offer_timers = timers;
        clap_plugin_t plugin{};
        // An empty HostContext will do, since no parent is set and no parameter is edited here.
        ClapEditorHost editor_host(
            &plugin, &host.host, [] { return std::make_unique<ToggleEditor>(); }, HostContext());
        const bool supported = gui->is_api_supported(&plugin, api, false);
        EXPECT_EQ(gui->create(&plugin, api, false), supported);
        if (timers) { EXPECT_TRUE(supported); }
        EXPECT_FALSE(gui->is_api_supported(&plugin, nullptr, false));
        // Also reached when create was refused, so destroy has to cope with an editor that was
        // never created.
        gui->destroy(&plugin);
    }
}

}  // namespace
}  // namespace talvo::gui
