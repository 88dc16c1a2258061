/*
 * Checks how a gesture, a Begin, Sets and an End for one parameter id, travels from a widget to
 * the host. One test compares what automate() appends to a VectorSink with the list edit() builds.
 * The other feeds scripted events into a HostContextSink and compares the calls arriving at
 * RecordingEdits, written as text so that a mismatch reads directly in the failure output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text_form.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "widgets/gesture.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using testing::edit;

// The host's side, as text: "begin 16", "set 16 0.5", "end 16".
class RecordingEdits final : public talvo::gui::HostEdits {
public:
    void begin_edit(std::uint32_t id) override { calls.push_back("begin " + std::to_string(id)); }
    void set_param(std::uint32_t id, double v) override {
        // The number's text is part of the expected strings: 1.0f must arrive as "1" and 0.5f as
        // "0.5".
        calls.push_back("set " + std::to_string(id) + " " + platform::to_text(v));
    }
    void end_edit(std::uint32_t id) override { calls.push_back("end " + std::to_string(id)); }
    float get_meter(std::uint32_t) const override { return 0.0f; }
    std::vector<std::string> calls;
};

TEST(GestureTest, AutomateSendsOneCompleteEditInOrder) {
    VectorSink sink;
    // An entry for another id is already in the sink, so the comparison also catches an automate()
    // that clears or reorders it.
    sink.gesture(9, GestureEvent::begin());
    automate(sink, 16, 0.25f);
    std::vector<VectorSink::Entry> expected{{9, GestureEvent::begin()}};
    for (const auto& e : edit(16, 0.25f)) expected.push_back(e);
    EXPECT_EQ(sink.events, expected) << "appended after what was there";
    EXPECT_EQ(to_string(GestureEvent::begin()), "Begin");
    EXPECT_EQ(to_string(GestureEvent::set(0.5f)), "Set(0.5)");
    EXPECT_EQ(to_string(GestureEvent::end()), "End");
}

TEST(GestureTest, HostSinkForwardsOnlyTheOutermostGesture) {
    using E = GestureEvent;
    struct Case {
        const char* name;
        std::vector<VectorSink::Entry> events;
        bool end_all;
        std::vector<std::string> host;
    };
    // In "nested", the second Begin and the first End of id 5 produce no host call, while the Set
    // between them passes through.
    const Case cases[] = {
        {"automate", edit(16, 1.0f), false, {"begin 16", "set 16 1", "end 16"}},
        {"nested",
         {{5, E::begin()}, {5, E::begin()}, {5, E::set(0.5f)}, {5, E::end()}, {5, E::end()}},
         false,
         {"begin 5", "set 5 0.5", "end 5"}},
        {"nesting ends at the outer End only",
         {{5, E::begin()}, {5, E::begin()}, {5, E::end()}, {5, E::set(0.25f)}, {5, E::end()}},
         false,
         {"begin 5", "set 5 0.25", "end 5"}},
        {"lone End", {{5, E::end()}}, false, {}},
        {"two ids interleaved",
         {{5, E::begin()}, {6, E::begin()}, {5, E::end()}, {6, E::end()}},
         false,
         {"begin 5", "begin 6", "end 5", "end 6"}},
        {"Set with nothing open is an edit of its own",
         {{7, E::set(0.75f)}},
         false,
         {"begin 7", "set 7 0.75", "end 7"}},
        {"end_all ends what is open once",
         {{5, E::begin()}, {5, E::begin()}, {6, E::begin()}},
         true,
         {"begin 5", "begin 6", "end 5", "end 6"}},
        {"end_all with nothing open", {{5, E::begin()}, {5, E::end()}}, true, {"begin 5", "end 5"}},
    };
    for (const Case& c : cases) {
        auto edits = std::make_shared<RecordingEdits>();
        // A new sink for each case, so no gesture left open by one case can alter the next.
        HostContextSink sink{talvo::gui::HostContext(edits)};
        for (const auto& [id, e] : c.events) sink.gesture(id, e);
        if (c.end_all) {
            sink.end_all();
            EXPECT_FALSE(sink.is_open(5)) << c.name;
            // A lone End after end_all() must add no second "end 5" to the calls compared below.
            sink.gesture(5, E::end());  // nothing left to end
        }
        EXPECT_EQ(edits->calls, c.host) << c.name;
    }
}

}  // namespace
}  // namespace vantrel_amp_ui
