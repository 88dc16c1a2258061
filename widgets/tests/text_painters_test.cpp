/*
 * Checks the text painters that centre tracked text on a point or set it on a baseline, and the
 * row layout they work with. Every test uses a painter with a fixed metric, so widths and heights
 * can be worked out by hand. The painters return the rectangle they covered, and the tests compare
 * it with the positions of the recorded text shapes.
 */
#include <gtest/gtest.h>

#include "widgets/tests/kit_harness.hpp"
#include "widgets/text_painters.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr FontId k_font{1};
constexpr Rgba k_ink = Rgba::opaque(200, 100, 50);

// The fake metric of these tests: advance 0.5 × size, height size, ascent 0.75 × size.
RecordingPainter painter() { return RecordingPainter({}, 0.5f, 0.75f); }

// The width is the letters plus one tracking step fewer than there are letters: 3 × 5 + 2 × 2 =
// 19, so x runs from 90.5 to 109.5. Empty text with tracking 2 comes out as −2, a rectangle whose
// left edge lies right of its right edge.
TEST(TextPaintersTest, TrackedTextIsCentredWithoutTheTrailingSpacing) {
    struct Case {
        const char* text;
        float tracking;
        Rect rect;
    };
    const Case cases[] = {
        {"ABC", 2.0f, {{90.5f, 45}, {109.5f, 55}}},  // 15 of letters + 2 × 2 between
        {"ABC", 0.0f, {{92.5f, 45}, {107.5f, 55}}},
        {"", 2.0f, {{101, 45}, {99, 55}}},  // width −T, one empty row high
        {"", 0.0f, {{100, 45}, {100, 55}}},
        {"AB\nABCD", 1.0f, {{88.5f, 40}, {111.5f, 60}}},  // the widest row (20 + 3), two rows high
    };
    for (const Case& c : cases) {
        RecordingPainter p = painter();
        const Rect r = paint_tracked_text(p, {100, 50}, c.text, k_font, 10.0f, c.tracking, k_ink);
        EXPECT_TRUE(same_rect(r, c.rect)) << c.text << " T " << c.tracking;
    }
}

// The block is centred as a whole and its rows share the left edge, 88.5, so "AB" is not centred
// above "ABCD".
TEST(TextPaintersTest, EachRowIsOneTextShapeBelowTheLast) {
    RecordingPainter p = painter();
    const Rect r = paint_tracked_text(p, {100, 50}, "AB\nABCD", k_font, 10.0f, 1.0f, k_ink);
    const std::vector<Shape> expected{
        TextShape{k_font, 10.0f, r.min, "AB", k_ink, 1.0f},
        TextShape{k_font, 10.0f, {r.min.x, r.min.y + 10}, "ABCD", k_ink, 1.0f},
    };
    EXPECT_TRUE(same_shapes(p.shapes(), expected));
}

// The top is the anchor's y minus the first row's ascent: 50 − 7.5 = 42.5. A first row without
// letters uses 0.8 × 10 = 8 and starts at 42. The second row hangs below and does not shift the
// baseline.
TEST(TextPaintersTest, BaselineTextSitsOnItsBaselineAtEachAnchor) {
    struct Case {
        const char* text;
        TextAlign align;
        Rect rect;
    };
    const Case cases[] = {
        {"ABC", TextAlign::Left, {{100, 42.5f}, {119, 52.5f}}},
        {"ABC", TextAlign::Center, {{90.5f, 42.5f}, {109.5f, 52.5f}}},
        {"ABC", TextAlign::Right, {{81, 42.5f}, {100, 52.5f}}},
        {"ABC", TextAlign(7), {{81, 42.5f}, {100, 52.5f}}},  // anything else acts as the end
        {"\nABC", TextAlign::Left, {{100, 42}, {119, 62}}},  // no letter in the first row: b = 0.8 × size
        {"", TextAlign::Left, {{100, 42}, {98, 52}}},
    };
    for (const Case& c : cases) {
        RecordingPainter p = painter();
        const Rect r = paint_baseline_text(p, {100, 50}, c.text, k_font, 10.0f, 2.0f, k_ink, c.align);
        EXPECT_TRUE(same_rect(r, c.rect)) << c.text << " " << int(c.align);
        const auto texts = p.shapes_of<TextShape>();
        // Holds for the empty string too, which still paints one text shape.
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front().pos, r.min) << "painted from the rectangle's corner";
    }
}

TEST(TextPaintersTest, LayoutIsSharedAndCountsCharactersNotBytes) {
    RecordingPainter p = painter();
    // "É" is two bytes, one letter; the trailing newline adds an empty row.
    const TextLayout layout = layout_text(p, "\xC3\x89T\n", k_font, 10.0f, 2.0f);
    ASSERT_EQ(layout.rows.size(), 2u);
    EXPECT_EQ(layout.rows[0].text, "\xC3\x89T");
    EXPECT_EQ(layout.rows[1].text, "");
    EXPECT_EQ(layout.rows[1].top, 10.0f);
    // The layout counts the spacing after the last letter, which the painted rectangles above
    // leave out.
    EXPECT_EQ(layout.width, 14.0f);  // 2 × 5 + 2 between + 2 after
    EXPECT_EQ(layout.height, 20.0f);
    EXPECT_EQ(layout.baseline, 7.5f);
}

}  // namespace
}  // namespace vantrel_amp_ui
