/*
 * Checks colour rounding, a painter that records shapes instead of drawing them, and UTF-8
 * decoding, all without a graphics context. The recording painter appends shapes, clip pushes and
 * clip pops to one list in call order, while nested clips determine the current clip area. Text
 * gets a fixed advance per code point, so widths and positions can be worked out by hand. Clips
 * are opened by scope objects and closed in reverse order as these go out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/utf8.hpp"

namespace talvo::gui {
namespace {

TEST(ColourTest, ScalingRoundsEveryChannelAndClamps) {
    struct Case {
        Rgba in;
        float k;
        Rgba out;
    };
    // Alpha is scaled with the colours, which keeps a premultiplied colour consistent. Adding a
    // half and truncating turns 110.5 into 111 and 127.5 into 128. NaN has to be caught before the
    // conversion, because turning it into an integer is undefined in C++.
    const Case cases[] = {
        {{164, 221, 242, 255}, 0.5f, {82, 111, 121, 128}},  // halves round up, 121.5 truncates to 121
        {{10, 20, 30, 40}, 1.0f, {10, 20, 30, 40}},
        {{200, 200, 200, 200}, 2.0f, {255, 255, 255, 255}},
        {{200, 200, 200, 200}, -1.0f, {0, 0, 0, 0}},
        {{200, 200, 200, 200}, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.in.scaled(c.k), c.out) << to_string(c.in) << " x " << c.k;
}

TEST(ColourTest, PremultipliesWithRounding) {
    // 9 × 232 / 255 is 8.19, 8 gives 7.28 and 10 gives 9.10, so they round to 8, 7 and 9.
    EXPECT_EQ(Rgba::from_unmultiplied(9, 8, 10, 232), (Rgba{8, 7, 9, 232}));
    EXPECT_EQ(Rgba::from_unmultiplied(255, 255, 255, 14), (Rgba{14, 14, 14, 14}));
    EXPECT_EQ(Rgba::from_unmultiplied(255, 0, 128, 0), Rgba::transparent());
    // Four different channel values reveal any two that change places in packing.
    EXPECT_EQ(Rgba::from_packed(Rgba{1, 2, 3, 4}.packed()), (Rgba{1, 2, 3, 4}));
}

TEST(ColourTest, CornerRadiusRoundsHalfAwayAndClamps) {
    // Rounding halves to even would give 2 for 2.5 and 0 for 0.5, so these cases pin the rule.
    // Negative values and NaN end at 0, large ones at 255.
    const std::pair<float, int> cases[] = {{2.5f, 3},     {1.49f, 1},  {0.5f, 1},         {-3.0f, 0},
                                           {254.5f, 255}, {1e9f, 255}, {std::nanf(""), 0}};
    for (auto [x, r] : cases) EXPECT_EQ(int{corner_radius(x)}, r) << x;
}

TEST(RecordingPainterTest, RecordsShapesInOrderWithNestedClips) {
    RecordingPainter p(Rect{{0, 0}, {100, 100}});
    p.fill_rect({{1, 2}, {3, 4}}, 2, Rgba::opaque(1, 2, 3));
    {
        ClipScope outer(p, {{10, 10}, {60, 60}});
        ClipScope inner(p, {{40, 0}, {200, 50}});
        // The left and bottom edges come from the inner clip, the top and right edges from the
        // outer one.
        EXPECT_EQ(p.clip(), (Rect{{40, 10}, {60, 50}}));
        p.segment({0, 0}, {5, 5}, 1.0f, Rgba::black(255));
    }
    EXPECT_EQ(p.clip(), (Rect{{0, 0}, {100, 100}}));
    {
        // Disjoint clips give an empty area, not an inverted one.
        ClipScope away(p, {{200, 200}, {300, 300}});
        // Plain intersection would run from 200 back to 100, a width of −100.
        EXPECT_EQ(p.clip().width(), 0.0f);
        EXPECT_EQ(p.clip().height(), 0.0f);
    }

    // One rectangle, two pushes, a line and two pops, then a push and a pop for the disjoint clip:
    // eight entries, with the line at index 3.
    ASSERT_EQ(p.shapes().size(), 8u);
    EXPECT_EQ(std::get<RectShape>(p.shapes()[0]), (RectShape{{{1, 2}, {3, 4}}, 2, Rgba::opaque(1, 2, 3), {}}));
    EXPECT_TRUE(std::holds_alternative<PushClipShape>(p.shapes()[1]));
    EXPECT_TRUE(std::holds_alternative<LineShape>(p.shapes()[3]));
    EXPECT_TRUE(std::holds_alternative<PopClipShape>(p.shapes()[4]));
    EXPECT_EQ(p.shapes_of<LineShape>().size(), 1u);
    EXPECT_EQ(to_string(p.shapes()[0]),
              "Rect { rect: [(1, 2) - (3, 4)], radius: 2, fill: Rgba(1, 2, 3, 255), "
              "stroke: Stroke { width: 0, color: Rgba(0, 0, 0, 0), placement: Centered } }");
}

TEST(RecordingPainterTest, ReplacedClipIsExactlyItsRectangleAndPopRestores) {
    RecordingPainter p(Rect{{0, 0}, {100, 100}});
    ClipScope outer(p, {{10, 10}, {60, 60}});
    {
        ClipScope plate(p, {{40, -20}, {200, 50}}, ClipMode::Replace);
        // The top stays at −20 although the canvas starts at 0: replacing ignores the painter's
        // own area as well as the outer clip.
        EXPECT_EQ(p.clip(), (Rect{{40, -20}, {200, 50}}));
        ClipScope inner(p, {{0, 0}, {50, 300}});
        EXPECT_EQ(p.clip(), (Rect{{40, 0}, {50, 50}})) << "later clips intersect the replaced one";
    }
    EXPECT_EQ(p.clip(), (Rect{{10, 10}, {60, 60}}));
    // Three pushes and two pops: the outer scope is still open here.
    ASSERT_EQ(p.shapes().size(), 5u);
    EXPECT_EQ(std::get<PushClipShape>(p.shapes()[0]).mode, ClipMode::Intersect);
    EXPECT_EQ(std::get<PushClipShape>(p.shapes()[1]), (PushClipShape{{{40, -20}, {200, 50}}, ClipMode::Replace}));
    EXPECT_EQ(to_string(p.shapes()[1]), "PushClip { rect: [(40, -20) - (200, 50)], mode: Replace }");
}

TEST(RecordingPainterDeathTest, UnbalancedClipPopIsFatal) {
    RecordingPainter p;
    // The pop runs in a child process, and the pattern is matched against what that process writes
    // to stderr.
    EXPECT_DEATH(p.pop_clip(), "painter clip popped without a matching push");
}

TEST(RecordingPainterTest, MeasuresCodePointsWithLetterSpacing) {
    // Each code point advances 0.5 × 20 = 10, so five of them plus four gaps of 2 are 58 wide.
    RecordingPainter p({}, 0.5f);
    // "−3 st" has a three-byte minus sign: five characters.
    EXPECT_EQ(p.measure_text({}, 20.0f, "\u22123 st", 2.0f), (Vec2{5 * 10.0f + 4 * 2.0f, 20.0f}));
    // With no characters the number of gaps has to be 0, not −1, or the width would be −2.
    EXPECT_EQ(p.measure_text({}, 20.0f, "", 2.0f), (Vec2{0.0f, 20.0f}));
}

TEST(RecordingPainterTest, AnchoredTextIsPlacedFromItsMeasuredSize) {
    // Advance 0.5 × size: "abcd" at size 20 with spacing 2 is 46 wide, 20 high.
    const Rect box{{100, 50}, {300, 90}};
    struct Case {
        TextAlign align;
        Vec2 pos;
    };
    // Vertically the text is centred: 50 + (40 − 20) / 2 = 60. Horizontally the centre case starts
    // at 100 + (200 − 46) / 2 = 177 and the right case at 300 − 46 = 254.
    const Case cases[] = {{TextAlign::Left, {100, 60}}, {TextAlign::Center, {177, 60}}, {TextAlign::Right, {254, 60}}};
    for (const Case& c : cases) {
        RecordingPainter p;
        EXPECT_EQ(p.text_in(box, c.align, FontId{1}, 20.0f, "abcd", Rgba::opaque(1, 2, 3), 2.0f), c.pos);
        ASSERT_EQ(p.shapes().size(), 1u);
        EXPECT_EQ(std::get<TextShape>(p.shapes()[0]),
                  (TextShape{FontId{1}, 20.0f, c.pos, "abcd", Rgba::opaque(1, 2, 3), 2.0f}));
    }
}

TEST(Utf8Test, MalformedBytesDecodeOneAtATime) {
    struct Case {
        std::string_view text;
        std::size_t count;
    };
    // In a broken sequence each byte counts for itself, so the two-byte and three-byte malformed
    // cases count 2 and 3.
    const Case cases[] = {
        {"abc", 3},
        {"\xE2\x88\x92", 1},  // U+2212
        {"\xE2\x88", 2},      // truncated sequence
        {"\xC0\xAF", 2},      // overlong
        {"\xED\xA0\x80", 3},  // surrogate
        {"\xF0\x9F\x8E\xB8", 1},
        {"\xFF", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(count_code_points(c.text), c.count);
    std::size_t i = 0;
    // The index moves past the bad byte only, which leaves the next byte to be judged by itself.
    EXPECT_EQ(next_code_point("\xC0\xAF", i), U'\uFFFD');
    EXPECT_EQ(i, 1u);
}

}  // namespace
}  // namespace talvo::gui
