/*
 * Checks the shared drawing helpers: the focus outline, the recessed well, colour scaling and the
 * stretched texture. Expected shapes are written out as numbers and compared with what a
 * RecordingPainter collected, so a change to one offset or alpha fails here. One test paints
 * through ImGui instead and counts vertices, since a list of shapes cannot tell whether a stroke
 * of width zero leaves any geometry behind.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/imgui_painter.hpp"
#include "widgets/skin.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

// The rectangle grows by 2 × scale and the stroke is 1.5 × scale wide, or 2 at scale 1 in high
// contrast. The corner radius is a whole number capped at 255, so at scale 200 the growth is 400
// and the stroke 300, yet the radius stops at 255.
TEST(SkinTest, FocusOutlineIsGrownOutsideInTextColour) {
    struct Case {
        float scale;
        bool high_contrast;
        RectShape expected;
    };
    const Rect r{{10, 20}, {50, 40}};
    const Rgba text = editor_skin().text;
    const Case cases[] = {
        {1.0f, false, {r.grown(2), 2, {}, {1.5f, text, StrokePlacement::Outside}}},
        {1.0f, true, {r.grown(2), 2, {}, {2.0f, text, StrokePlacement::Outside}}},
        {1.25f, false, {r.grown(2.5f), 3, {}, {1.875f, text, StrokePlacement::Outside}}},  // radius 2.5 rounds up
        {200.0f, false, {r.grown(400), 255, {}, {300.0f, text, StrokePlacement::Outside}}},
        {0.0f, false, {r, 0, {}, {0.0f, text, StrokePlacement::Outside}}},
    };
    for (const Case& c : cases) {
        Skin skin = editor_skin();
        skin.high_contrast = c.high_contrast;
        RecordingPainter p;
        skin.paint_focus(p, r, c.scale);
        EXPECT_TRUE(same_shapes(p.shapes(), {c.expected})) << "scale " << c.scale;
    }
}

TEST(SkinTest, FocusOutlineAtScaleZeroDrawsNoVertex) {
    GuiContext context;
    context.begin_frame({100, 100}, 1.0f, 1.0f / 60.0f);
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    ImGuiPainter painter(list, context.fonts());
    // The list may already hold vertices, so counts are compared before and after each call.
    const int before = list.VtxBuffer.Size;
    editor_skin().paint_focus(painter, {{10, 10}, {50, 50}}, 0.0f);
    const int after_zero = list.VtxBuffer.Size;
    editor_skin().paint_focus(painter, {{10, 10}, {50, 50}}, 1.0f);
    const int after_one = list.VtxBuffer.Size;
    context.end_frame({});
    EXPECT_EQ(after_zero, before);
    EXPECT_GT(after_one, after_zero) << "a real outline does draw";
}

// The lines run from the left edge plus the radius to the right edge minus it, here 16 to 104. The
// shades lie 0.5, 1.5 and 2.5 below the top, with alpha falling by 45 each time, and the highlight
// lies 0.5 below the bottom edge.
TEST(SkinTest, WellIsAFillThreeShadesAndAHighlight) {
    const Rect r{{10, 10}, {110, 40}};
    RecordingPainter p;
    paint_well(p, r, 6.0f, 1.0f, editor_skin());
    const std::vector<Shape> expected{
        RectShape{r, 6, Rgba{8, 7, 9, 232}, {}},
        LineShape{{16, 10.5f}, {104, 10.5f}, 1.0f, Rgba::black(150)},
        LineShape{{16, 11.5f}, {104, 11.5f}, 1.0f, Rgba::black(105)},
        LineShape{{16, 12.5f}, {104, 12.5f}, 1.0f, Rgba::black(60)},
        LineShape{{16, 40.5f}, {104, 40.5f}, 0.8f, Rgba{14, 14, 14, 14}},
    };
    EXPECT_TRUE(same_shapes(p.shapes(), expected));

    // A radius beyond half the width gives lines drawn backwards, unchanged.
    RecordingPainter wide;
    // Scale 2 doubles the offsets and line widths but not the radius: x runs from 8 to 10 − 8 = 2,
    // and the first shade sits at y = 1.
    paint_well(wide, {{0, 0}, {10, 10}}, 8.0f, 2.0f, editor_skin());
    EXPECT_TRUE(same_shape(wide.shapes()[1], LineShape{{8, 1}, {2, 1}, 2.0f, Rgba::black(150)}));
    EXPECT_TRUE(same_shape(wide.shapes()[4], LineShape{{8, 11}, {2, 11}, 1.6f, Rgba{14, 14, 14, 14}}));

    // High contrast swaps all five shapes for one unfilled border.
    Skin contrast = editor_skin();
    contrast.high_contrast = true;
    RecordingPainter hc;
    paint_well(hc, r, 6.0f, 1.0f, contrast);
    EXPECT_TRUE(same_shapes(hc.shapes(), {RectShape{r, 6, {}, {1.0f, contrast.line, StrokePlacement::Inside}}}));
}

TEST(SkinTest, AccentHalvedAndTextureStretched) {
    // Alpha is scaled along with the colour, as premultiplied colour needs: 255 × 0.5 = 127.5
    // becomes 128.
    EXPECT_EQ(editor_skin().accent.scaled(0.5f), (Rgba{82, 111, 121, 128}));
    RecordingPainter p;
    paint_texture(p, TextureId{4}, {{1, 2}, {3, 4}}, Rgba::opaque(9, 9, 9));
    const std::vector<Shape> expected{
        ImageShape{TextureId{4}, {{1, 2}, {3, 4}}, {0, 0}, {1, 1}, Rgba::opaque(9, 9, 9)}};
    EXPECT_EQ(p.shapes(), expected);
}

}  // namespace
}  // namespace vantrel_amp_ui
