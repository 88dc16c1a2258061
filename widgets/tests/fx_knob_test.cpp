// The effects knob's thirteen painting steps and the effects workspace
// layout, through a recording painter.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widgets/fx_knob.hpp"
#include "widgets/fx_layout.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr Rgba k_accent = Rgba::opaque(164, 221, 242);
constexpr Rgba k_light = Rgba::opaque(224, 218, 205);
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
const Rect k_knob{{0, 0}, {100, 100}};

// Each call records into a fresh painter, so shape indices start at 0 for every painted knob.
std::vector<Shape> paint_knob(float value, const fx_knob::FxKnobLook& look, float scale = 1.0f,
                              const Rect& rect = k_knob) {
    RecordingPainter p;
    fx_knob::paint(p, rect, scale, value, look);
    return p.shapes();
}

// Sets the three fields a value arc needs: lit, show_arc and a visible accent. Dropping any of
// them removes the arc and moves every later shape down by one index.
fx_knob::FxKnobLook lit_look() {
    fx_knob::FxKnobLook look;
    look.lit = true;
    look.show_arc = true;
    look.accent = k_accent;
    return look;
}

// Shapes in order: shadow, plinth, ring, body, face, highlight, 48 knurl
// lines, 16 cap discs, track, [value arc], 11 ticks, pointer, cap.
constexpr std::size_t k_first_knurl = 6;
constexpr std::size_t k_first_cap_disc = k_first_knurl + 48;
// The offsets build on one another: knurl lines start at 6, cap discs at 54, and the track is
// shape 70. A step added or removed before the track must be reflected here.
constexpr std::size_t k_track = k_first_cap_disc + 16;

// The polylines after the track: the value arc when one was painted.
std::vector<PolylineShape> value_arcs(const std::vector<Shape>& shapes) {
    std::vector<PolylineShape> arcs;
    // The search starts past the track because the track is a polyline too. Ticks and pointer are
    // single lines and the cap is a circle, so get_if skips them.
    for (std::size_t i = k_track + 1; i < shapes.size(); ++i)
        if (const auto* arc = std::get_if<PolylineShape>(&shapes[i])) arcs.push_back(*arc);
    return arcs;
}

TEST(FxKnobTest, PaintsTheThirteenStepsInOrderAtScaleOne) {
    fx_knob::FxKnobLook look = lit_look();
    look.centre_mark = true;
    const std::vector<Shape> s = paint_knob(0.5f, look);
    // 6 shapes up to the highlight, 48 knurl lines, 16 cap discs, the track, one arc, 11 ticks,
    // the pointer and the cap make 85. The assertion stops the test here if the count differs,
    // because the fixed indices below depend on it.
    ASSERT_EQ(s.size(), 85u);
    const Vec2 c{50, 50};
    // The plinth radius is 50 + 4.5 = 54.5. The shadow square has that half side and sits 5 lower,
    // so it runs from 50 - 54.5 + 5 = 0.5 to 109.5 vertically; its corner radius is 0.95 × 54.5 =
    // 51.775, rounded to 52.
    EXPECT_TRUE(same_shape(s[0], BlurredRectShape{{{-4.5f, 0.5f}, {104.5f, 109.5f}}, 52, 7.0f, Rgba::black(235)}));
    EXPECT_TRUE(same_shape(s[1], disc(c, 54.5f, Rgba::opaque(5, 5, 7))));
    EXPECT_TRUE(same_shape(s[2], ring(c, 54.5f, 1.3f, Rgba::opaque(77, 74, 80))));
    EXPECT_TRUE(same_shape(
        s[3], CircleShape{c, 50, Rgba::opaque(58, 57, 61), ring(c, 50, 1.2f, Rgba::opaque(158, 153, 151)).stroke}));
    EXPECT_TRUE(same_shape(
        s[4], CircleShape{c, 45, Rgba::opaque(23, 22, 26), ring(c, 45, 1.0f, Rgba::opaque(6, 6, 8)).stroke}));
    // The highlight is off centre, 5 to the left and 6 up.
    EXPECT_TRUE(same_shape(s[5], disc({45, 44}, 38, Rgba::opaque(38, 36, 42))));

    // Knurl: straight up first, from radius 45.5 to 49.5; bright over the top.
    EXPECT_TRUE(same_shape(s[k_first_knurl], LineShape{{50, 4.5f}, {50, 0.5f}, 1.3f, Rgba::opaque(116, 116, 116)}));
    EXPECT_TRUE(same_shape(s[k_first_knurl + 12], LineShape{{95.5f, 50}, {99.5f, 50}, 1.3f, Rgba::opaque(38, 38, 38)}))
        << "line 12 points right (90 degrees)";
    int bright = 0;
    for (int i = 0; i < 48; ++i) {
        const auto& line = std::get<LineShape>(s[k_first_knurl + std::size_t(i)]);
        const bool is_bright = line.color == Rgba::opaque(116, 116, 116);
        bright += is_bright;
        EXPECT_EQ(is_bright, i <= 10 || i >= 38) << "knurl line " << i;
    }
    EXPECT_EQ(bright, 21);

    // Cap shading: largest and lightest first, the last smallest and raised.
    EXPECT_TRUE(same_shape(s[k_first_cap_disc], disc(c, 42, Rgba::opaque(47, 47, 49))));
    EXPECT_TRUE(same_shape(s[k_first_cap_disc + 15], disc({50, 48.75f}, 32, Rgba::opaque(28, 28, 30))));
    // The strict decrease matters: a later disc of equal size and centre would hide the one
    // beneath it.
    for (std::size_t k = 1; k < 16; ++k)
        EXPECT_LT(std::get<CircleShape>(s[k_first_cap_disc + k]).radius,
                  std::get<CircleShape>(s[k_first_cap_disc + k - 1]).radius);

    const auto& track = std::get<PolylineShape>(s[k_track]);
    // 37 points bound 36 divisions of the 270-degree sweep, so one division is 7.5 degrees.
    ASSERT_EQ(track.points.size(), 37u);
    EXPECT_FALSE(track.closed);
    EXPECT_FLOAT_EQ(track.width, 2.3f);
    EXPECT_EQ(track.color, Rgba::opaque(51, 47, 55));
    // The track's ends lie on the diagonals, where both offsets from the centre are 45.5 × √½,
    // about 32.17. That puts the first point near (17.8, 82.2).
    const float d = 45.5f * std::sqrt(0.5f);
    // Points are wrapped in lines of equal width and colour so that same_shape compares positions
    // alone.
    EXPECT_TRUE(same_shape(LineShape{track.points.front(), track.points.back(), 0, {}},
                           LineShape{{50 - d, 50 + d}, {50 + d, 50 + d}, 0, {}}))
        << "from lower left to lower right";

    const auto& arc = std::get<PolylineShape>(s[k_track + 1]);
    // Value 0.5 covers 18 of the 36 divisions, which takes 19 points and ends straight up.
    ASSERT_EQ(arc.points.size(), 19u);
    EXPECT_TRUE(
        same_shape(LineShape{arc.points.back(), arc.points.back(), 0, {}}, LineShape{{50, 4.5f}, {50, 4.5f}, 0, {}}));
    for (std::size_t i = 0; i < arc.points.size(); ++i)
        EXPECT_TRUE(same_shape(LineShape{arc.points[i], {}, 0, {}}, LineShape{track.points[i], {}, 0, {}}))
            << "the arc runs on the track, point " << i;
    EXPECT_FLOAT_EQ(arc.width, 1.5f);
    EXPECT_EQ(arc.color, k_accent);

    // Ticks from radius 50 to 56; the middle one marked.
    EXPECT_TRUE(same_shape(s[k_track + 2 + 5], LineShape{{50, 0}, {50, -6}, 1.4f, k_light}));
    EXPECT_TRUE(same_shape(s[k_track + 2 + 0], LineShape{{50 - 50 * std::sqrt(0.5f), 50 + 50 * std::sqrt(0.5f)},
                                                         {50 - 56 * std::sqrt(0.5f), 50 + 56 * std::sqrt(0.5f)},
                                                         0.7f,
                                                         Rgba::opaque(67, 64, 71)}));
    // At value 0.5 the pointer is vertical, from radius 6 (y = 44) to radius 35.5 (y = 14.5). It
    // is the last shape but one, so only the cap covers it.
    EXPECT_TRUE(same_shape(s[83], LineShape{{50, 44}, {50, 14.5f}, 2.5f, k_light}));
    EXPECT_TRUE(same_shape(
        s[84], CircleShape{c, 3.4f, Rgba::opaque(7, 6, 9), ring(c, 3.4f, 0.8f, Rgba::opaque(112, 108, 113)).stroke}));
}

// The expected point counts fit 1 + ceil(36 × value) for values within 0 to 1: 0.01 is 0.36 of a
// division and gives 2 points, while just past 1/36 gives 3. An arc needs lit, show_arc, a value
// above 0 and a visible colour; active replaces the accent with the light colour, so even a
// transparent accent then shows.
TEST(FxKnobTest, ValueArcFollowsValueLightAndColour) {
    struct Case {
        const char* name;
        float value;
        bool lit, show_arc, active;
        Rgba accent;
        std::size_t points;  // 0: no arc
        Rgba colour;
    };
    const Rgba clear = Rgba::transparent();
    const Case cases[] = {
        {"value 0", 0.0f, true, true, false, k_accent, 0, {}},
        {"one division", 0.01f, true, true, false, k_accent, 2, k_accent},
        {"just past a division", 1.0f / 36.0f + 1e-3f, true, true, false, k_accent, 3, k_accent},
        {"whole track", 1.0f, true, true, false, k_accent, 37, k_accent},
        {"half", 0.5f, true, true, false, k_accent, 19, k_accent},
        {"unlit", 0.5f, false, true, false, k_accent, 0, {}},
        {"arc not asked for", 0.5f, true, false, false, k_accent, 0, {}},
        {"active takes the light colour", 0.5f, true, true, true, k_accent, 19, k_light},
        {"transparent accent", 0.5f, true, true, false, clear, 0, {}},
        {"active ignores the accent", 0.5f, true, true, true, clear, 19, k_light},
        {"negative", -0.2f, true, true, false, k_accent, 0, {}},
        {"NaN", k_nan, true, true, false, k_accent, 0, {}},
        {"beyond 1 stops at the track's end", 3.0f, true, true, false, k_accent, 37, k_accent},
    };
    for (const Case& c : cases) {
        fx_knob::FxKnobLook look;
        look.lit = c.lit;
        look.show_arc = c.show_arc;
        look.active = c.active;
        look.accent = c.accent;
        const auto arcs = value_arcs(paint_knob(c.value, look));
        if (c.points == 0) {
            EXPECT_TRUE(arcs.empty()) << c.name;
            continue;
        }
        // Asserting the count first keeps arcs[0] valid; a failure leaves the test, so the
        // remaining cases do not run.
        ASSERT_EQ(arcs.size(), 1u) << c.name;
        EXPECT_EQ(arcs[0].points.size(), c.points) << c.name;
        EXPECT_EQ(arcs[0].color, c.colour) << c.name;
    }
}

// The rows separate the flags: hovered or active brightens the ring, lit chooses the pointer
// colour, and centre_mark changes the middle tick. The last row has lit and centre_mark without
// hover, showing that neither affects the ring.
TEST(FxKnobTest, RingPointerAndTickFollowTheFlags) {
    struct Case {
        bool lit, hovered, active, centre_mark;
        Rgba ring, pointer, tick;
        float tick_width;
    };
    const Rgba dark = Rgba::opaque(77, 74, 80), bright = Rgba::opaque(158, 153, 151);
    const Rgba unlit = Rgba::opaque(91, 86, 94), plain = Rgba::opaque(67, 64, 71);
    const Case cases[] = {
        {false, false, false, false, dark, unlit, plain, 0.7f},
        {false, true, false, false, bright, unlit, plain, 0.7f},
        {false, false, true, false, bright, unlit, plain, 0.7f},
        {true, true, true, true, bright, k_light, k_light, 1.4f},
        {true, false, false, true, dark, k_light, k_light, 1.4f},
    };
    for (const Case& c : cases) {
        fx_knob::FxKnobLook look;
        look.lit = c.lit;
        look.hovered = c.hovered;
        look.active = c.active;
        look.centre_mark = c.centre_mark;
        look.accent = k_accent;
        // Value 0 paints no arc even when lit, so the shape positions are the same in every row.
        const std::vector<Shape> s = paint_knob(0.0f, look);
        const std::string name = std::to_string(c.lit) + std::to_string(c.hovered) + std::to_string(c.active);
        EXPECT_EQ(std::get<CircleShape>(s[2]).stroke.color, c.ring) << name;
        // Without an arc: ticks follow the track directly, then the pointer.
        const auto& tick = std::get<LineShape>(s[k_track + 1 + 5]);
        EXPECT_EQ(tick.color, c.tick) << name;
        EXPECT_FLOAT_EQ(tick.width, c.tick_width) << name;
        // Counted from the end, the pointer is found without relying on the number of shapes
        // before it.
        const auto& pointer = std::get<LineShape>(s[s.size() - 2]);
        EXPECT_EQ(pointer.color, c.pointer) << name;
        // Value 0 points along the diagonal, where each offset is the radius times √½: radius 6
        // gives about (45.8, 54.2) and radius 35.5 about (24.9, 75.1).
        const float d = std::sqrt(0.5f);
        EXPECT_TRUE(
            same_shape(pointer, LineShape{{50 - 6 * d, 50 + 6 * d}, {50 - 35.5f * d, 50 + 35.5f * d}, 2.5f, c.pointer}))
            << "value 0 points to the lower left";
    }
}

TEST(FxKnobTest, ScaleSizesTheRimAndClampsTheShadowOffset) {
    // The knob is centred in its rectangle by width; the height plays no part.
    const Rect tall{{10, 20}, {70, 200}};
    const std::vector<Shape> s = paint_knob(0.5f, lit_look(), 2.0f, tall);
    // The width of 60 gives a body radius of 30, and the rim adds 4.5 × 2 = 9 for a plinth radius
    // of 39. The centre is the middle of the rectangle in both directions.
    const Vec2 c{40, 110};
    EXPECT_TRUE(same_shape(s[0], BlurredRectShape{{{1, 81}, {79, 159}}, 37, 14.0f, Rgba::black(235)}))
        << "half side 39, moved down 10, radius round(37.05), blur 14";
    EXPECT_TRUE(same_shape(s[1], disc(c, 39, Rgba::opaque(5, 5, 7))));
    EXPECT_TRUE(same_shape(
        s[84], CircleShape{c, 6.8f, Rgba::opaque(7, 6, 9), ring(c, 6.8f, 1.6f, Rgba::opaque(112, 108, 113)).stroke}));

    // At scale 30 the rim is 135 and the half side 185, so the top edge is 50 - 185 + 127 = -8.
    // Radius and blur are not held to 127: 0.95 × 185 rounds to 176, and 7 × 30 is 210.
    const auto big = paint_knob(0.5f, lit_look(), 30.0f);
    const auto& shadow = std::get<BlurredRectShape>(big[0]);
    EXPECT_FLOAT_EQ(shadow.rect.min.y, 50 - (50 + 135) + 127) << "round(150) is clamped to 127";
    EXPECT_EQ(shadow.radius, 176);
    EXPECT_FLOAT_EQ(shadow.blur, 210);
    // Without the lower limit the blur would be 7 × 0.05 = 0.35.
    const auto tiny = paint_knob(0.5f, lit_look(), 0.05f);
    EXPECT_FLOAT_EQ(std::get<BlurredRectShape>(tiny[0]).blur, 1) << "the blur is at least 1";
}

// The left part has width L = 0.29 × width, clamped to 268 to 365 times the scale. The first
// column takes 0.56 × L, the second ends at L, gaps are 6 and the header 50, both scaled. For a
// width of 1000, L is 290, the first column ends at 162.4, the second starts at 168.4 and the main
// area at 296. With the scale counted as 0, header, columns and gaps collapse and the main area
// takes the whole rectangle.
TEST(FxWorkspaceLayoutTest, SplitsHeaderColumnsAndMainArea) {
    struct Case {
        const char* name;
        Rect rect;
        float scale;
        FxWorkspaceLayout expected;
    };
    const float nan = k_nan;
    const Case cases[] = {
        {"1000 wide: L = 290",
         {{0, 0}, {1000, 700}},
         1.0f,
         {{{0, 0}, {1000, 50}}, {{0, 50}, {162.4f, 700}}, {{168.4f, 50}, {290, 700}}, {{296, 50}, {1000, 700}}}},
        {"800 wide: L = 268",
         {{0, 0}, {800, 600}},
         1.0f,
         {{{0, 0}, {800, 50}}, {{0, 50}, {150.08f, 600}}, {{156.08f, 50}, {268, 600}}, {{274, 50}, {800, 600}}}},
        {"1600 wide: L = 365",
         {{0, 0}, {1600, 600}},
         1.0f,
         {{{0, 0}, {1600, 50}}, {{0, 50}, {204.4f, 600}}, {{210.4f, 50}, {365, 600}}, {{371, 50}, {1600, 600}}}},
        {"offset, scale 2: L = clamp(348, 536, 730)",
         {{100, 20}, {1300, 900}},
         2.0f,
         {{{100, 20}, {1300, 120}},
          {{100, 120}, {400.16f, 900}},
          {{412.16f, 120}, {636, 900}},
          {{648, 120}, {1300, 900}}}},
        {"narrower than the columns: not clipped",
         {{0, 0}, {200, 30}},
         1.0f,
         {{{0, 0}, {200, 50}}, {{0, 50}, {150.08f, 30}}, {{156.08f, 50}, {268, 30}}, {{274, 50}, {200, 30}}}},
        {"NaN scale counts as 0",
         {{10, 20}, {810, 620}},
         nan,
         {{{10, 20}, {810, 20}}, {{10, 20}, {10, 620}}, {{10, 20}, {10, 620}}, {{10, 20}, {810, 620}}}},
        {"negative scale counts as 0",
         {{10, 20}, {810, 620}},
         -1.0f,
         {{{10, 20}, {810, 20}}, {{10, 20}, {10, 620}}, {{10, 20}, {10, 620}}, {{10, 20}, {810, 620}}}},
    };
    for (const Case& c : cases) {
        const FxWorkspaceLayout got = FxWorkspaceLayout::create(c.rect, c.scale);
        // The tolerance allows for float rounding in edges such as 150.08, which have no exact
        // float value.
        EXPECT_TRUE(same_rect(got.header, c.expected.header, 1e-3f)) << c.name;
        EXPECT_TRUE(same_rect(got.first_column, c.expected.first_column, 1e-3f)) << c.name;
        EXPECT_TRUE(same_rect(got.second_column, c.expected.second_column, 1e-3f)) << c.name;
        EXPECT_TRUE(same_rect(got.main_area, c.expected.main_area, 1e-3f)) << c.name;
    }
}

}  // namespace
}  // namespace vantrel_amp_ui
