/*
 * Runs readout, spaced and glow_text and compares their results with values worked out by hand.
 * The painter records the shapes it is given, so text, position, colour and paint order can be
 * checked without a screen. The glow tests share one helper that lays out a single row and paints
 * it at (100, 50), and they vary only the strength.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin/editor/text_effects.hpp"
#include "talvo/gui/toolkit/recording_painter.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;

TEST(ReadoutTest, StepLabelsUseTheMinusSign) {
    EXPECT_EQ(readout(0), "0 st");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the 12 would become part of \x92.
    EXPECT_EQ(readout(12),
              "\xE2\x88\x92"
              "12 st");
    EXPECT_EQ(readout(20),
              "\xE2\x88\x92"
              "12 st");
    EXPECT_EQ(readout(3),
              "\xE2\x88\x92"
              "3 st");
    // Starts at 1 because label 0 carries no sign.
    for (unsigned k = 1; k < 13; ++k) EXPECT_EQ(k_step_labels[k], "\xE2\x88\x92" + std::to_string(k));
}

TEST(SpacedTest, CountsTheSpaceAfterEveryLetter) {
    tg::RecordingPainter painter;  // 0.5 × size per character
    const SpacedText text = spaced(painter, "KELVANE", tg::FontId{3}, 20.0f, tg::Rgba::opaque(1, 2, 3), 9.0f);
    ASSERT_EQ(text.rows.size(), 1u);
    EXPECT_EQ(text.rows[0].text, "KELVANE");
    // Seven letters of 0.5 × 20 = 10 plus seven gaps of 9 give 133; the gap after the last letter
    // counts.
    EXPECT_FLOAT_EQ(text.width, 7 * 10.0f + 7 * 9.0f);
    EXPECT_FLOAT_EQ(text.height, 20.0f);
    const SpacedText two = spaced(painter, "A\nBC", tg::FontId{3}, 10.0f, {}, 1.0f);
    ASSERT_EQ(two.rows.size(), 2u);
    EXPECT_EQ(two.rows[1].text, "BC");
    EXPECT_FLOAT_EQ(two.rows[1].top, 10.0f);
}

std::vector<tg::TextShape> glow_shapes(float strength, float scale) {
    tg::RecordingPainter painter;
    const SpacedText text = spaced(painter, "KELVANE", tg::FontId{3}, 24.0f, {}, 2.0f);
    glow_text(painter, text, {100.0f, 50.0f}, tg::Rgba::opaque(236, 250, 255), strength, scale);
    return painter.shapes_of<tg::TextShape>();
}

TEST(GlowTextTest, RingsThenTextInTheirColoursAndPlaces) {
    struct Case {
        float strength;
        tg::Rgba rings[3];
    };
    // Each channel, alpha included, is the accent's times strength × share, rounded. Outer ring at
    // strength 1: 164 × 0.10 = 16.4 gives 16, and 255 × 0.10 = 25.5 gives 26.
    const Case cases[] = {
        {1.0f, {{16, 22, 24, 26}, {26, 35, 39, 41}, {36, 49, 53, 56}}},
        {0.6f, {{10, 13, 15, 15}, {16, 21, 23, 24}, {22, 29, 32, 34}}},
    };
    const float offsets[3] = {2.4f, 1.4f, 0.7f};
    for (const Case& c : cases) {
        const std::vector<tg::TextShape> shapes = glow_shapes(c.strength, 2.0f);
        // Three rings of four copies, then the text itself; a second row would double the count.
        ASSERT_EQ(shapes.size(), 13u);
        for (int ring = 0; ring < 3; ++ring) {
            const float d = offsets[ring] * 2.0f;
            const tg::Vec2 expected_at[4] = {{100 + d, 50}, {100 - d, 50}, {100, 50 + d}, {100, 50 - d}};
            for (int k = 0; k < 4; ++k) {
                const tg::TextShape& s = shapes[std::size_t(ring * 4 + k)];
                EXPECT_EQ(s.color, c.rings[ring]) << "strength " << c.strength << " ring " << ring;
                EXPECT_FLOAT_EQ(s.pos.x, expected_at[k].x);
                EXPECT_FLOAT_EQ(s.pos.y, expected_at[k].y);
                EXPECT_EQ(s.text, "KELVANE");
            }
        }
        EXPECT_EQ(shapes.back().color, tg::Rgba::opaque(236, 250, 255));
        EXPECT_EQ(shapes.back().pos, (tg::Vec2{100, 50}));
        EXPECT_NEAR(shapes.front().pos.x - 100.0f, 4.8f, 1e-4f) << "the outer copies lie 4.8 away at scale 2";
    }
}

TEST(GlowTextTest, NoHaloWithoutAPositiveStrength) {
    // NaN fails the strength > 0 comparison, so it takes the same path as zero.
    for (float strength : {0.0f, -1.0f, std::nanf("")}) {
        const std::vector<tg::TextShape> shapes = glow_shapes(strength, 2.0f);
        ASSERT_EQ(shapes.size(), 1u) << strength;
        EXPECT_EQ(shapes[0].color, tg::Rgba::opaque(236, 250, 255));
    }
}

}  // namespace
}  // namespace quorl::editor
