/*
 * Checks how the 960 by 600 design is fitted into a window area. Layout::for_area derives one
 * scale and a centred canvas, and the control rectangles follow from those two. Exact comparisons
 * are used at scale 1, where the design numbers come out unchanged, and small tolerances at other
 * scales.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/editor/layout.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

TEST(LayoutTest, ScaleAndOriginFitTheCanvasCentred) {
    struct Case {
        float width, height;
        float scale;
        tg::Vec2 origin;
    };
    // The smaller of the two ratios wins. For 760 by 480 these are 0.7917 and 0.8, so the canvas
    // is 475 high and (480 - 475) / 2 = 2.5 is left above it.
    const Case cases[] = {
        {960, 600, 1.0f, {0, 0}},
        {1600, 1000, 5.0f / 3.0f, {0, 0}},
        {1600, 600, 1.0f, {320, 0}},
        {760, 480, 0.7916667f, {0, 2.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const Layout l = Layout::for_area({{0, 0}, {c.width, c.height}});
        EXPECT_NEAR(l.scale, c.scale, 1e-6);
        EXPECT_NEAR(l.canvas.min.x, c.origin.x, 1e-4);
        EXPECT_NEAR(l.canvas.min.y, c.origin.y, 1e-4);
        EXPECT_NEAR(l.canvas.width(), 960 * c.scale, 1e-3);
        EXPECT_NEAR(l.canvas.height(), 600 * c.scale, 1e-3);
    }
    const Layout tall = Layout::for_area({{0, 0}, {1600, 1000}});
    EXPECT_NEAR(tall.canvas.max.x, 1600, 1e-3) << "touches both edges";
    EXPECT_NEAR(tall.canvas.max.y, 1000, 1e-3);
}

TEST(LayoutTest, DegenerateAreasStillGiveAPositiveScale) {
    // The scale never drops below 0.01 in these cases, even for zero, negative or NaN sizes.
    EXPECT_EQ(Layout::for_area({{0, 0}, {0, 0}}).scale, 0.01f);
    EXPECT_EQ(Layout::for_area({{0, 0}, {k_nan, 600}}).scale, 0.01f);
    EXPECT_EQ(Layout::for_area({{0, 0}, {960, k_nan}}).scale, 1.0f) << "an undecided comparison takes the width's";
    EXPECT_EQ(Layout::for_area({{0, 0}, {-5, -5}}).scale, 0.01f);
}

TEST(LayoutTest, DesignRectanglesAtScaleOne) {
    const Layout l = Layout::for_area({{0, 0}, {960, 600}});
    // The two rows are 20 high and start 25 apart, which leaves a gap of 5 between them.
    EXPECT_EQ(l.toggle_rects[0], (tg::Rect{{736.5f, 471.5f}, {894.5f, 491.5f}}));
    EXPECT_EQ(l.toggle_rects[1], (tg::Rect{{736.5f, 496.5f}, {894.5f, 516.5f}}));
    EXPECT_EQ(l.note_area, (tg::Rect{{84, 122}, {654, 238}}));
    EXPECT_EQ(l.meter_area, (tg::Rect{{58, 452}, {668, 528}}));
    EXPECT_EQ(l.maker_at, (tg::Vec2{24, 16}));
}

TEST(LayoutTest, StepsAreEqualCellsAtEveryScale) {
    const Layout l = Layout::for_area({{0, 0}, {960, 600}});
    EXPECT_EQ(l.step_rects[0], (tg::Rect{{66, 298}, {108, 366}}));
    EXPECT_EQ(l.step_rects[12], (tg::Rect{{618, 298}, {660, 366}}));
    // Covers a smaller window, a larger one with the design's proportions, and an uneven size
    // where the scale is not a round number.
    for (const tg::Vec2 size : {tg::Vec2{760, 480}, tg::Vec2{1600, 1000}, tg::Vec2{1234, 777}}) {
        const Layout m = Layout::for_area({{0, 0}, size});
        const float s = m.scale;
        for (int k = 0; k < 13; ++k) {
            const tg::Rect& r = m.step_rects[std::size_t(k)];
            // Cells start 46 apart and are 42 wide, leaving gaps of 4: step 12 starts at 66 + 552
            // = 618.
            EXPECT_NEAR(r.min.x, m.canvas.min.x + (66 + 46 * k) * s, 1e-3);
            EXPECT_NEAR(r.width(), 42 * s, 1e-3);
            EXPECT_NEAR(r.min.y, m.canvas.min.y + 298 * s, 1e-3);
            EXPECT_NEAR(r.height(), 68 * s, 1e-3);
        }
    }
}

TEST(LayoutTest, StepAtPicksTheNearestCentreAndTheLowerOnATie) {
    const Layout l = Layout::for_area({{0, 0}, {960, 600}});
    // Step k has its centre at 87 + 46 k, so steps 3 and 4 lie at 225 and 271 and are equally far
    // from 248.
    EXPECT_EQ(l.step_at(248), 3) << "halfway between 225 and 271";
    EXPECT_EQ(l.step_at(248.5f), 4);
    EXPECT_EQ(l.step_at(225), 3);
    // Positions far outside the row clamp to the first or last step, so the result can index the
    // 13 cells.
    EXPECT_EQ(l.step_at(-1e6f), 0);
    EXPECT_EQ(l.step_at(1e6f), 12);
}

}  // namespace
}  // namespace quorl::editor
