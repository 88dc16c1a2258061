// Tooltip layout: wrapping by measured width and the box's place beside the
// widget, measured with the recording painter (every character 0.5 × size wide).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/tooltip.hpp"

namespace talvo::gui {
namespace {

using Lines = std::vector<std::string>;

// Size 10: five points a character.
TEST(TooltipTest, WrapsAtSpacesNewlinesAndInsideOverlongWords) {
    RecordingPainter p;
    struct Case {
        const char* text;
        float width;
        Lines lines;
    };
    // The minus sign takes three bytes in UTF-8 but counts as one character, so two of them fit in
    // 10 points. Runs of spaces shrink to one, and a word too long for a line is cut to whatever
    // fits.
    const Case cases[] = {
        {"short", 100, {"short"}},
        {"one two three four", 45, {"one two", "three", "four"}},  // "one two" is 35, "one two three" 65
        {"one two", 35, {"one two"}},                              // exactly the width
        {"a\nb c", 100, {"a", "b c"}},
        {"abcdefghij xy", 20, {"abcd", "efgh", "ij", "xy"}},  // four characters a line
        {"\xE2\x88\x92\xE2\x88\x92\xE2\x88\x92", 10, {"\xE2\x88\x92\xE2\x88\x92", "\xE2\x88\x92"}},  // by code point
        {"two  spaces", 100, {"two spaces"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_text(p, FontId{1}, 10.0f, c.text, c.width), c.lines);
    }
}

TEST(TooltipTest, BoxGoesBelowElseAboveElseBesideTheWidgetInsideTheArea) {
    const Rect area{{0, 0}, {400, 300}};
    const Vec2 size{100, 40};
    struct Case {
        const char* what;
        Rect widget;
        std::optional<Vec2> pointer;
        Rect box;
    };
    // The gap is 4, also towards the area's edges. Below: top at 100 + 4, left at 150 - 50. Right
    // edge: 390 + 50 would reach 440, so the box ends at 396. Above: 280 + 4 + 40 passes 300, so
    // the box ends at 220 - 4 = 216. Beside a tall widget the box is centred on the widget's
    // height: 155 - 20 = 135. With no side free it goes below and is pushed up to 300 - 4 - 40 =
    // 256.
    const Case cases[] = {
        {"below, centred on the pointer", {{100, 50}, {300, 100}}, Vec2{150, 70}, {{100, 104}, {200, 144}}},
        {"below, centred on the widget", {{100, 50}, {300, 100}}, std::nullopt, {{150, 104}, {250, 144}}},
        {"kept off the right edge", {{100, 50}, {400, 100}}, Vec2{390, 70}, {{296, 104}, {396, 144}}},
        {"above when the bottom is too near", {{100, 220}, {300, 280}}, Vec2{200, 250}, {{150, 176}, {250, 216}}},
        {"right of a tall widget", {{50, 20}, {150, 290}}, Vec2{100, 100}, {{154, 135}, {254, 175}}},
        {"left of a tall widget at the right", {{250, 20}, {390, 290}}, Vec2{300, 100}, {{146, 135}, {246, 175}}},
        {"no room anywhere: inside the area", {{0, 0}, {400, 300}}, Vec2{200, 150}, {{150, 256}, {250, 296}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_tooltip(size, c.widget, c.pointer, area, 4.0f), c.box);
    }
}

TEST(TooltipTest, BoxKeepsTheNeighboursInViewWhereTheAreaLeavesRoom) {
    const Rect area{{0, 0}, {400, 300}};
    const Vec2 size{100, 40};
    const Rect widget{{150, 120}, {250, 140}};
    const Vec2 pointer{200, 130};
    struct Case {
        const char* what;
        std::vector<Rect> neighbours;
        Rect box;
    };
    // Without neighbours the box covers y 144..184. A row at 145..165 overlaps that, so it moves
    // above, to 120 - 4 - 40 = 76; a second row at 90..108 overlaps there too, so it goes right,
    // to 250 + 4. With every side taken it goes past the row below, to 165 + 4 = 169. Sharing only
    // an edge is no overlap, and a neighbour that contains the widget does not count, as no place
    // nearby would clear it.
    const Case cases[] = {
        {"none: below", {}, {{150, 144}, {250, 184}}},
        {"a neighbour elsewhere: below", {{{0, 250}, {50, 300}}}, {{150, 144}, {250, 184}}},
        {"touching the box is no cover", {{{0, 184}, {400, 200}}}, {{150, 144}, {250, 184}}},
        {"a row below: above", {{{150, 145}, {250, 165}}}, {{150, 76}, {250, 116}}},
        {"rows below and above: right", {{{150, 145}, {250, 165}}, {{0, 90}, {400, 108}}}, {{254, 110}, {354, 150}}},
        {"all four sides taken: past the row below",
         {{{150, 145}, {250, 165}}, {{0, 90}, {400, 108}}, {{255, 100}, {400, 160}}, {{0, 100}, {145, 160}}},
         {{150, 169}, {250, 209}}},
        {"a panel around the widget is ignored", {{{100, 100}, {300, 200}}}, {{150, 144}, {250, 184}}},
        {"no room clear of them: below all the same",
         {{{0, 0}, {400, 116}}, {{0, 144}, {400, 300}}},
         {{150, 144}, {250, 184}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_tooltip(size, widget, pointer, area, 4.0f, c.neighbours), c.box);
    }
}

TEST(TooltipTest, LayoutWrapsToTheLookAndTheAreaAndPaintsBoxThenLines) {
    RecordingPainter p;
    TooltipLook look;
    look.size = 10;
    // "Power: ON." is ten characters and adding "Click" would make sixteen, so the line breaks
    // there; "Click to bypass." is sixteen as well and breaks before its last word.
    look.wrap_width = 60;  // twelve characters
    look.padding = 5;
    look.gap = 4;
    // Lines start 15 points apart, but the last one adds just its size of 10 to the height.
    look.line_height = 1.5f;
    const TooltipLayout tip =
        layout_tooltip(p, look, "Power: ON. Click to bypass.", {{0, 0}, {100, 20}}, Vec2{50, 10}, {{0, 0}, {400, 300}});
    EXPECT_EQ(tip.font, p.family(FontFamily::Proportional));
    // Asserted before the lines are indexed, so a wrong count ends the test instead of reading
    // past the end.
    ASSERT_EQ(tip.lines.size(), 3u);
    EXPECT_EQ(tip.lines[0].text, "Power: ON.");
    EXPECT_EQ(tip.lines[1].text, "Click to");
    EXPECT_EQ(tip.lines[2].text, "bypass.");
    // 50 wide text, 3 lines: 15 + 15 + 10 high, 5 of padding around.
    EXPECT_EQ(tip.box, (Rect{{20, 24}, {80, 74}}));
    // Left is the box's 20 plus 5 of padding; top is 24 + 5 and one line step of 15. The box
    // itself is 60 wide, centred on the pointer at 50, and starts 4 below the widget.
    EXPECT_EQ(tip.lines[1].pos, (Vec2{25, 44}));

    // A narrow area narrows the wrap instead of letting the box run out.
    const TooltipLayout narrow =
        layout_tooltip(p, look, "Power: ON. Click to bypass.", {{0, 0}, {40, 10}}, std::nullopt, {{0, 0}, {48, 300}});
    // A full wrap of 60 and padding on both sides would need 70 points, more than the 48 there
    // are.
    EXPECT_LE(narrow.box.max.x, 48.0f);
    EXPECT_GE(narrow.box.min.x, 0.0f);

    paint_tooltip(p, look, tip);
    const auto rects = p.shapes_of<RectShape>();
    const auto texts = p.shapes_of<TextShape>();
    ASSERT_EQ(rects.size(), 1u);
    // The box is painted exactly as laid out, with the look supplying only radius, fill and
    // border.
    EXPECT_EQ(rects[0], (RectShape{tip.box, look.radius, look.fill, look.border}));
    ASSERT_EQ(texts.size(), 3u);
    // The size is the look's 10 and the position comes from the layout, so painting does not
    // measure or wrap again.
    EXPECT_EQ(texts[2], (TextShape{tip.font, 10, tip.lines[2].pos, "bypass.", look.text, 0}));
}

}  // namespace
}  // namespace talvo::gui
