/*
 * Checks a selector, which picks one of n segments for a parameter value from 0 to 1, from its
 * plain functions up to whole frames. The first tests call the layout, index, label and fitting
 * functions directly. The later ones pass input events through a KitHarness and compare what the
 * frame yields: gestures sent, keys left over, access entries and shapes in paint order. Focus
 * lasts from one frame to the next inside a harness, so the keyboard test opens with Tab frames,
 * while the painting tests take a fresh harness for each case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widgets/selector.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t k_param = 40;
constexpr FontId k_prop = RecordingPainter::k_proportional;

// Expected ids are built from the parameter id and then the segment index. The focus checks
// compare against them, so they must follow the way the selector derives its own.
const WidgetId k_base = WidgetId::from("vantrel-selector").with(std::uint64_t{k_param});
WidgetId segment(std::uint64_t i) { return k_base.with(i); }

TEST(SelectorTest, SegmentsShareTheRectangleWithGaps) {
    struct Case {
        Rect rect;
        std::size_t n;
        float gap;
        std::vector<std::pair<float, float>> spans;  // along the layout's axis
    };
    // Three segments in 100 with gaps of 2 get (100 − 2 × 2) / 3 = 32 each. At width 3 the result
    // would be negative and is held at 0, but each start still moves on by the gap, so the last
    // lies at 4, outside the rectangle.
    const Case cases[] = {
        {{{0, 0}, {100, 20}}, 3, 2, {{0, 32}, {34, 66}, {68, 100}}},
        {{{0, 0}, {100, 20}}, 0, 2, {}},
        {{{0, 0}, {3, 20}}, 3, 2, {{0, 0}, {2, 2}, {4, 4}}},  // too narrow: zero widths, still spaced
        {{{10, 0}, {20, 20}}, 1, 5, {{10, 20}}},
        {{{0, 0}, {k_nan, 20}}, 2, 2, {{0, 0}, {2, 2}}},  // NaN width: 0
    };
    for (const Case& c : cases) {
        const std::vector<Rect> row = segment_rects(c.rect, c.n, c.gap);
        // Swapping x and y turns the row into a column, so one list of spans checks both
        // functions.
        const Rect flipped{{c.rect.min.y, c.rect.min.x}, {c.rect.max.y, c.rect.max.x}};
        const std::vector<Rect> column = stacked_segment_rects(flipped, c.n, c.gap);
        ASSERT_EQ(row.size(), c.spans.size());
        ASSERT_EQ(column.size(), c.spans.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto [a, b] = c.spans[i];
            EXPECT_TRUE(same_rect(row[i], {{a, c.rect.min.y}, {b, c.rect.max.y}})) << i;
            EXPECT_TRUE(same_rect(column[i], {{flipped.min.x, a}, {flipped.max.x, b}})) << i;
        }
    }
}

TEST(SelectorTest, IndexAndValueMapBothWays) {
    struct IndexCase {
        float value;
        std::size_t n, index;
    };
    // The index is value × (n − 1), rounded: 0.5 × 3 = 1.5 gives 2 and 0.49 × 3 = 1.47 gives 1.
    // Finite values out of range go to the nearest end, but an infinity gives 0 like NaN, even a
    // positive one.
    const IndexCase indices[] = {{k_nan, 4, 0}, {k_inf, 4, 0}, {-k_inf, 4, 0}, {0.5f, 4, 2}, {0.49f, 4, 1},
                                 {7.0f, 3, 2},  {0.9f, 1, 0},  {0.9f, 0, 0},   {1.0f, 2, 1}, {-0.2f, 5, 0}};
    for (const IndexCase& c : indices) EXPECT_EQ(selector_index(c.value, c.n), c.index) << c.value << " of " << c.n;
    struct ValueCase {
        std::size_t index, n;
        float value;
    };
    // The inverse is index / (n − 1), with an index past the end held at the last, so 9 of 4 gives
    // 1. A single segment gives 0, where the formula would divide by zero.
    const ValueCase values[] = {{2, 4, 2.0f / 3.0f}, {9, 4, 1.0f}, {0, 1, 0.0f}, {1, 2, 1.0f}, {0, 5, 0.0f}};
    for (const ValueCase& c : values) EXPECT_EQ(selector_value(c.index, c.n), c.value) << c.index << " of " << c.n;
    for (std::size_t n = 2; n < 9; ++n)
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(selector_index(selector_value(k, n), n), k) << k << " of " << n;
}

TEST(SelectorTest, ShortLabelsDropUpperCaseVowelsAfterTheFirstCharacter) {
    // Lower case stays, so Room is unchanged, and Y counts as a consonant. É is not among the
    // dropped vowels, and its two bytes must stay together at either end of the label.
    const std::pair<const char*, const char*> cases[] = {
        {"PLATE", "PLT"},
        {"Room", "Room"},
        {"ECHO", "ECH"},
        {"", ""},
        {"A", "A"},
        {"AEIOU", "A"},
        {"\xC3\x89TAGE", "\xC3\x89TG"},  // É is two bytes and stays first
        {"TAPE\xC3\x89", "TP\xC3\x89"},
        {"YAY", "YY"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(short_segment_label(in), out) << in;
}

TEST(SelectorTest, CaptionsShrinkThenAbbreviateToFit) {
    struct Case {
        Rect rect;
        std::vector<std::string_view> captions;
        float available, font;
        std::vector<std::string> labels;
    };
    // The room for text is the segment's width less 6, and a character of the recording painter is
    // half the font size wide. CATHEDRAL has nine: 26 / 4.5 = 5.78, raised to the floor of 7,
    // where it needs 31.5 and loses its vowels. In 14 there is room for four characters of 3.5, so
    // STRENGTH loses its vowel and is then cut to STRN. SPRING needs 21 and stays whole, since
    // only captions that are too wide are shortened.
    const Case cases[] = {
        {{{0, 0}, {100, 20}},
         {"SPRING", "PLATE", "CATHEDRAL"},
         26,
         7,
         {"SPRING", "PLATE", "CTHDRL"}},  // 5.78 clamped up to 7
        {{{0, 0}, {64, 20}}, {"LOW", "MID", "STRENGTH"}, 14, 7, {"LOW", "MID", "STRN"}},
        {{{0, 0}, {112, 20}}, {"LOW", "MID", "SPREADER"}, 30, 7.5f, {"LOW", "MID", "SPREADER"}},  // lands on 30 exactly
        {{{0, 0}, {100, 20}}, {"PLATE", "ROOM", "HALL"}, 26, 8.4f, {"PLATE", "ROOM", "HALL"}},
        {{{0, 0}, {100, 12}}, {"PLATE", "CATHEDRAL"}, 43, 8, {"PLATE", "CATHEDRAL"}},  // the font is at least 8
        {{{0, 0}, {20, 40}}, {"WWWWWW"}, 14, 7, {"WWWW"}},                             // no vowels: cut from the end
        {{{0, 0}, {8, 40}}, {"WWWWWW"}, 2, 7, {"W"}},  // one character left, still too wide
    };
    for (const Case& c : cases) {
        RecordingPainter p;
        const FittedLabels fitted = fitted_labels(p, segment_rects(c.rect, c.captions.size(), 2)[0], c.captions, 1.0f);
        EXPECT_NEAR(fitted.available, c.available, 1e-4f);
        EXPECT_NEAR(fitted.font, c.font, 1e-4f);
        EXPECT_EQ(fitted.labels, c.labels);
    }
}

// Keeps one harness alive across frames, so that focus set in one is there in the next. Each frame
// overwrites result with what show returned.
struct SelectorRun {
    KitHarness harness;
    std::optional<std::size_t> result;
    KitHarness::Frame frame(std::vector<InputEvent> events, const Selector& s, const Skin& skin = editor_skin(),
                            Rect rect = {{0, 0}, {150, 20}}) {
        return harness.frame(std::move(events),
                             [&](Ui& ui, GestureSink& sink) { result = s.show(ui, rect, 1.0f, skin, sink); });
    }
};

const std::string_view k_three[] = {"Plate", "Room", "Hall"};

TEST(SelectorTest, KeysMoveFromTheFocusedSegment) {
    struct Case {
        const char* name;
        float value;
        int tabs;  // focus on segment tabs − 1
        std::vector<InputEvent> keys;
        std::vector<VectorSink::Entry> sent;
        std::optional<std::size_t> result;
        std::uint64_t focus;
        std::vector<Key> left;
    };
    const auto k = [](Key key, Modifiers m = {}) { return InputEvent{KeyStroke{key, m}}; };
    // A choice sends an edit and returns the index; landing on the segment already selected, as
    // Home does here, only moves the focus. Left on the first segment changes nothing but is still
    // consumed, whereas Ctrl+End, and End in the same frame as Home, are left over.
    const Case cases[] = {
        {"End", 0.0f, 1, {k(Key::End)}, edit(k_param, 1.0f), 2, 2, {}},
        {"Shift+End", 0.0f, 1, {k(Key::End, shift())}, edit(k_param, 1.0f), 2, 2, {}},
        {"Left on the first", 0.0f, 1, {k(Key::Left)}, {}, std::nullopt, 0, {}},
        {"Home and End on the second", 0.0f, 2, {k(Key::Home), k(Key::End)}, {}, std::nullopt, 0, {Key::End}},
        {"Ctrl+End", 0.0f, 1, {k(Key::End, ctrl())}, {}, std::nullopt, 0, {Key::End}},
        {"Right from the focused, not the selected", 1.0f, 1, {k(Key::Right)}, edit(k_param, 0.5f), 1, 1, {}},
        {"Down before Left; Left then moves on from the newly focused segment",
         0.0f,
         2,
         {k(Key::Left), k(Key::Down)},
         [] {
             // Both keys act in one frame, in the selector's order and not that of the events:
             // Down goes from 1 to 2 and sends 1.0, then Left goes back to 1 and sends 0.5. The
             // returned index is that of the last choice.
             auto both = edit(k_param, 1.0f);
             for (const auto& e : edit(k_param, 0.5f)) both.push_back(e);
             return both;
         }(),
         1,
         1,
         {}},
        {"Right twice is one step", 0.0f, 1, {k(Key::Right), k(Key::Right)}, edit(k_param, 0.5f), 1, 1, {}},
    };
    for (const Case& c : cases) {
        SelectorRun run;
        const Selector s{"Mode", k_three, k_param, c.value, false};
        run.frame({}, s);
        // One Tab per frame, each moving the focus on by one segment. The assertion below makes
        // sure that the keys start from the segment the case names.
        for (int t = 0; t < c.tabs; ++t) run.frame({key(Key::Tab)}, s);
        ASSERT_EQ(run.harness.ui().focus().focused(), segment(std::uint64_t(c.tabs - 1))) << c.name;
        const auto f = run.frame(c.keys, s);
        EXPECT_EQ(f.gestures, c.sent) << c.name;
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.harness.ui().focus().focused(), segment(c.focus)) << c.name;
        std::vector<Key> left;
        for (const KeyStroke& stroke : f.keys_left) left.push_back(stroke.key);
        EXPECT_EQ(left, c.left) << c.name;
        // The outline follows the focus in the same frame.
        std::vector<Shape> outlines;
        // Segment borders are stroked Inside, so Outside picks out the focus outline. Comparing
        // with a list of one also catches an outline left behind on the old segment.
        for (const RectShape& r : f.shapes_of<RectShape>())
            if (r.stroke.placement == StrokePlacement::Outside) outlines.push_back(r);
        const Rect focused = segment_rects({{0, 0}, {150, 20}}, 3, 2)[c.focus];
        EXPECT_TRUE(same_shapes(
            outlines, {RectShape{focused.grown(2), 2, {}, {1.5f, editor_skin().text, StrokePlacement::Outside}}}))
            << c.name;
    }
}

TEST(SelectorTest, ClicksChooseUnselectedSegmentsOnly) {
    SelectorRun run;
    const Selector s{"Mode", k_three, k_param, 0.0f, false};
    run.frame({}, s);
    // Each segment is 146 / 3 = 48.67 wide, so x = 75 falls in the second and x = 25 in the first.
    // The selector keeps value 0 throughout: the choice shows in this frame's access entries, yet
    // the next frame starts from segment 0 again.
    auto f = run.frame(click({75, 10}), s);
    EXPECT_EQ(f.gestures, edit(k_param, 0.5f));
    EXPECT_EQ(run.result, std::optional<std::size_t>(1));
    ASSERT_EQ(f.access.size(), 3u);
    EXPECT_EQ(f.access[1].info.role, AccessRole::RadioButton);
    EXPECT_EQ(f.access[1].info.label, "Mode: Room");
    EXPECT_EQ(f.access[1].info.selected, std::optional<bool>(true)) << "selected in the choosing frame";
    EXPECT_EQ(f.access[0].info.selected, std::optional<bool>(false));
    EXPECT_EQ(f.access[1].event, std::optional<AccessEvent>(AccessEvent::Clicked));

    f = run.frame(click({25, 10}), s);  // segment 0 is the caller's value
    EXPECT_TRUE(f.gestures.empty());
    EXPECT_FALSE(run.result.has_value());

    // One choice: selected whatever the value, and activating it is silent.
    const std::string_view one[] = {"Only"};
    const Selector single{"Mode", one, k_param, 0.8f, false};
    f = run.frame(click({75, 10}), single);
    EXPECT_TRUE(f.gestures.empty());
    EXPECT_EQ(f.access.at(0).info.selected, std::optional<bool>(true));

    // No choices: nothing painted, no id made.
    const Selector none{"Mode", {}, k_param, 0.0f, false};
    f = run.frame(click({75, 10}), none);
    EXPECT_TRUE(f.shapes.empty());
    EXPECT_TRUE(f.access.empty());
}

TEST(SelectorTest, RowPaintsWellSegmentsAndCaptions) {
    const Skin skin = editor_skin();
    const Rgba accent = skin.accent;
    const Rgba plain = Rgba::opaque(15, 15, 15);
    struct Case {
        const char* name;
        bool bypassed;
        Rgba selected_fill, underline, selected_caption, caption;
    };
    // Bypassing halves these colours, alpha included: the selected fill goes from 115 to 58. The
    // border of the selected segment keeps the full accent in both cases.
    const Case cases[] = {
        {"live", false, {74, 99, 109, 115}, accent, skin.text, skin.dim},
        {"bypassed", true, {37, 50, 54, 58}, {82, 111, 121, 128}, skin.text.scaled(0.5f), skin.dim.scaled(0.5f)},
    };
    for (const Case& c : cases) {
        SelectorRun run;
        const Selector s{"Mode", k_three, k_param, 0.5f, c.bypassed};
        const auto f = run.frame({}, s, skin, {{0, 0}, {100, 20}});
        const Stroke line{1.0f, skin.line, StrokePlacement::Inside};
        // Paint order is the well, then for each segment its body, the underline if selected, and
        // the caption. Captions are centred: Plate is 5 × 4.2 = 21 wide at size 8.4, so it starts
        // at (32 − 21) / 2 = 5.5 across and (20 − 8.4) / 2 = 5.8 down.
        const std::vector<Shape> expected{
            RectShape{{{-1, -1}, {101, 21}}, 2, Rgba::opaque(6, 6, 8), {}},
            RectShape{{{0, 0}, {32, 20}}, 2, plain, line},
            TextShape{k_prop, 8.4f, {5.5f, 5.8f}, "Plate", c.caption, 0.0f},
            RectShape{{{34, 0}, {66, 20}}, 2, c.selected_fill, {1.0f, accent, StrokePlacement::Inside}},
            LineShape{{42, 17.5f}, {58, 17.5f}, 1.5f, c.underline},
            TextShape{k_prop, 8.4f, {41.6f, 5.8f}, "Room", c.selected_caption, 0.0f},
            RectShape{{{68, 0}, {100, 20}}, 2, plain, line},
            TextShape{k_prop, 8.4f, {75.6f, 5.8f}, "Hall", c.caption, 0.0f},
        };
        EXPECT_TRUE(same_shapes(f.shapes, expected)) << c.name;
    }
    // Hovering an unselected segment lightens it.
    SelectorRun run;
    const auto f =
        run.frame({PointerMoved{{80, 10}}}, Selector{"Mode", k_three, k_param, 0.5f, false}, skin, {{0, 0}, {100, 20}});
    // The well is rectangle 0, so index 3 is the third segment, the one under x = 80. Its fill
    // rises from 15 to 26.
    EXPECT_EQ(f.shapes_of<RectShape>()[3].fill, Rgba::opaque(26, 26, 26));
}

TEST(SelectorTest, PanelLookSinksSegmentsIntoWells) {
    Skin skin = editor_skin();
    skin.panel_look = true;
    struct Case {
        const char* name;
        bool bypassed;
        Rgba outline, indicator, caption;
    };
    // Bypassing is not a plain halving here: the outline's alpha falls from 128 to 77 and the
    // indicator's from 217 to 115. The captions are halved, the unselected one after its usual
    // 0.85.
    const Case cases[] = {
        {"live", false, {82, 111, 121, 128}, {139, 188, 206, 217}, skin.dim.scaled(0.85f)},
        {"bypassed", true, {49, 66, 73, 77}, {74, 99, 109, 115}, skin.dim.scaled(0.85f).scaled(0.5f)},
    };
    for (const Case& c : cases) {
        SelectorRun run;
        const std::string_view two[] = {"Plate", "Room"};
        const auto f = run.frame({}, Selector{"Mode", two, k_param, 1.0f, c.bypassed}, skin, {{0, 0}, {66, 20}});
        const Stroke dim_outline{0.9f, {44, 51, 56, 204}, StrokePlacement::Inside};
        // Five shapes make the well, four the unselected segment and seven the selected one. The
        // selected body is darker, 16 against 28, and has three fading dark lines along its top
        // where the other has a single light one. The well and the bodies do not change with
        // bypassing.
        std::vector<Shape> expected{
            RectShape{{{-3, -3}, {69, 23}}, 4, {8, 7, 9, 232}, {}},  // the recessed well, radius round(3.5)
            LineShape{{0.5f, -2.5f}, {65.5f, -2.5f}, 1.0f, Rgba::black(150)},
            LineShape{{0.5f, -1.5f}, {65.5f, -1.5f}, 1.0f, Rgba::black(105)},
            LineShape{{0.5f, -0.5f}, {65.5f, -0.5f}, 1.0f, Rgba::black(60)},
            LineShape{{0.5f, 23.5f}, {65.5f, 23.5f}, 0.8f, {14, 14, 14, 14}},
            RectShape{{{0, 0}, {32, 20}}, 2, Rgba::opaque(28, 28, 28), {}},
            LineShape{{2, 0.5f}, {30, 0.5f}, 0.8f, {18, 18, 18, 18}},
            RectShape{{{0.5f, 0.5f}, {31.5f, 19.5f}}, 2, {}, dim_outline},
            TextShape{k_prop, 8.4f, {5.5f, 5.8f}, "Plate", c.caption, 0.0f},
            RectShape{{{34, 0}, {66, 20}}, 2, Rgba::opaque(16, 16, 16), {}},
            LineShape{{36, 0.5f}, {64, 0.5f}, 1.0f, Rgba::black(120)},
            LineShape{{36, 1.5f}, {64, 1.5f}, 1.0f, Rgba::black(85)},
            LineShape{{36, 2.5f}, {64, 2.5f}, 1.0f, Rgba::black(50)},
            RectShape{{{34.5f, 0.5f}, {65.5f, 19.5f}}, 2, {}, {0.9f, c.outline, StrokePlacement::Inside}},
            RectShape{{{41, 16.05f}, {59, 17.35f}}, 1, c.indicator, {}},
            TextShape{k_prop, 8.4f, {41.6f, 5.8f}, "Room", c.bypassed ? skin.text.scaled(0.5f) : skin.text, 0.0f},
        };
        EXPECT_TRUE(same_shapes(f.shapes, expected)) << c.name;
    }
}

TEST(SelectorTest, WellsFollowTheLookAndTheLayout) {
    struct Case {
        const char* name;
        bool panel, recessed, high_contrast, stacked;
        std::size_t wells;  // shapes before the first segment
        std::optional<RectShape> first;
    };
    const Rect rect{{0, 0}, {60, 64}};
    // A row has one well behind all its segments, a stack one for each. A recessed well is a
    // rectangle and four lines, so three of them make 15 shapes. A stacked segment is (64 − 2 × 2)
    // / 3 = 20 high, and its flat well, grown by 1, ends at 21.
    const Case cases[] = {
        {"flat row", false, false, false, false, 1, RectShape{rect.grown(1), 2, Rgba::opaque(6, 6, 8), {}}},
        {"flat stacked", false, false, false, true, 3, RectShape{{{-1, -1}, {61, 21}}, 2, Rgba::opaque(6, 6, 8), {}}},
        {"panel, recessed, row", true, true, false, false, 5, std::nullopt},
        {"panel, recessed, stacked", true, true, false, true, 15, std::nullopt},
        {"panel, flat", true, false, false, false, 0, std::nullopt},
        {"panel, high contrast", true, false, true, false, 1,
         RectShape{rect.grown(3), 4, {}, {1.0f, editor_skin().line, StrokePlacement::Inside}}},
    };
    for (const Case& c : cases) {
        Skin skin = editor_skin();
        skin.panel_look = c.panel;
        skin.recessed_wells = c.recessed;
        skin.high_contrast = c.high_contrast;
        KitHarness h;
        const Selector s{"Mode", k_three, k_param, 0.0f, false};
        const auto f = h.frame({}, [&](Ui& ui, GestureSink& sink) {
            if (c.stacked)
                s.show_stacked(ui, rect, 2.0f, 1.0f, skin, sink);
            else
                s.show(ui, rect, 1.0f, skin, sink);
        });
        // The first segment's body is the first shape on segment 0's own rectangle.
        const std::vector<Rect> rects = c.stacked ? stacked_segment_rects(rect, 3, 2) : segment_rects(rect, 3, 2);
        std::size_t body = 0;
        // The index of the first body equals the number of shapes painted before it. Wells are
        // grown beyond the segments, so the exact comparison passes over them.
        while (body < f.shapes.size()) {
            const auto* r = std::get_if<RectShape>(&f.shapes[body]);
            if (r && r->rect == rects[0]) break;
            ++body;
        }
        EXPECT_EQ(body, c.wells) << c.name;
        if (c.first) { EXPECT_TRUE(same_shape(f.shapes.at(0), *c.first)) << c.name; }
    }
}

TEST(SelectorTest, HighContrastIgnoresBypassed) {
    Skin skin = editor_skin();
    skin.high_contrast = true;
    SelectorRun run;
    const auto f = run.frame({}, Selector{"Mode", k_three, k_param, 0.0f, true}, skin, {{0, 0}, {100, 20}});
    const auto rects = f.shapes_of<RectShape>();
    const auto texts = f.shapes_of<TextShape>();
    // One well and three segments; the indexing below relies on this count. The selected segment
    // is inverted, filled with the text colour under a black caption, and the corners are square.
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_TRUE(
        same_shape(rects[1], RectShape{{{0, 0}, {32, 20}}, 0, skin.text, {1.5f, skin.text, StrokePlacement::Inside}}));
    EXPECT_TRUE(same_shape(
        rects[2],
        RectShape{{{34, 0}, {66, 20}}, 0, Rgba::opaque(0, 0, 0), {1.5f, skin.text, StrokePlacement::Inside}}));
    EXPECT_EQ(texts[0].color, Rgba::opaque(0, 0, 0)) << "selected caption";
    EXPECT_EQ(texts[1].color, skin.dim) << "not dimmed although bypassed";
}

}  // namespace
}  // namespace vantrel_amp_ui
