// The window shell: layout, brand, band, rails, preset box, page plate,
// border and tabs, through a recording painter whose text metric is 0.5 ×
// the size per character with an ascent of 0.8 × the size.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "widgets/shell.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;
using namespace vantrel_amp_ui::shell;

// Black and white are opaque here because the high contrast looks are compared with exactly these
// two values, whatever colours the theme carries.
constexpr Rgba k_black = Rgba::opaque(0, 0, 0);
constexpr Rgba k_white = Rgba::opaque(255, 255, 255);
constexpr TextureId k_art{7};
constexpr FontId k_prop = RecordingPainter::k_proportional;

// Gives the thirteen colour roles different values, so a painter that picks the wrong role fails
// the comparison. The artwork and high contrast members keep their defaults, which selects the
// drawn look.
ShellTheme drawn_theme() {
    ShellTheme t;
    t.band = Rgba::opaque(20, 21, 22);
    t.band_rail = Rgba::opaque(30, 31, 32);
    t.highlight = Rgba::opaque(200, 200, 200);
    t.rail = Rgba::opaque(50, 51, 52);
    t.surface = Rgba::opaque(60, 61, 62);
    t.inner = Rgba::opaque(70, 71, 72);
    t.inner_hover = Rgba::opaque(80, 81, 82);
    t.inner_selected = Rgba::opaque(90, 91, 92);
    t.inner_line = Rgba::opaque(100, 101, 102);
    t.text = Rgba::opaque(230, 231, 232);
    t.dim = Rgba::opaque(150, 151, 152);
    t.accent = Rgba::opaque(164, 221, 242);
    t.frame = Rgba::opaque(40, 40, 40);
    return t;
}
ShellTheme art_theme() {
    ShellTheme t = drawn_theme();
    t.art = k_art;
    return t;
}
// Keeps the ordinary theme colours in place while switching high contrast on, so a painter that
// still reads a themed colour shows up. The artwork is optional because tests run both ways to
// prove that high contrast takes precedence over it.
ShellTheme contrast_theme(bool with_art) {
    ShellTheme t = drawn_theme();
    t.high_contrast = true;
    if (with_art) t.art = k_art;
    return t;
}

// Placement matters to the comparison: an inside stroke stays within its rectangle, so the
// expected rectangles are the nominal ones and need no half-width correction.
Stroke inside(float width, Rgba c) { return {width, c, StrokePlacement::Inside}; }
// A stroke with an empty fill. Its counterpart below has a fill and an empty stroke, so a shape
// that should have both is written out as a RectShape in the tests.
RectShape outline(Rect r, float width, Rgba c, std::uint8_t radius = 0) { return {r, radius, {}, inside(width, c)}; }
RectShape fill(Rect r, Rgba c, std::uint8_t radius = 0) { return {r, radius, c, {}}; }
LineShape line(Vec2 a, Vec2 b, float width, Rgba c) { return {a, b, width, c}; }
// Text as paint_baseline_text lays it out with the fake metric.
TextShape text_on(float x, float baseline, float size, std::string t, Rgba c, float spacing) {
    // The recorded position is the top of the text, so the baseline is raised by the ascent:
    // baseline 46 at size 15 gives 46 − 12 = 34.
    return {k_prop, size, {x, baseline - 0.8f * size}, std::move(t), c, spacing};
}

// Runs one paint call on a fresh painter and returns its shapes by value, so the list outlives the
// local painter. The default clip is vast so that it cannot interfere with shapes at test
// coordinates; pass a smaller one to check behaviour under a caller's clip.
template <typename Paint>
std::vector<Shape> record(Paint&& paint, Rect clip = {{-1e9f, -1e9f}, {1e9f, 1e9f}}) {
    RecordingPainter p(clip);
    paint(p);
    return p.shapes();
}

// The row is the tab widths plus 8 at either end and 4 between neighbours: 3 × 90 + 16 + 8 = 294.
// It is centred on 540, the middle of the band, then moved left if it would pass 733, which is 15
// short of the preset box, and finally held at 16 or more.
TEST(ShellLayoutTest, CentresTheTabRowLeftOfThePresetBox) {
    struct Case {
        const char* name;
        std::vector<float> widths;
        float left, total;
        std::vector<float> tab_x;
    };
    // For 300 and 200 the total is 520. Centring would end the row at 800, so it is pulled back to
    // end at 733 and starts at 213. With a total of 800 that rule would give −67, so the lower
    // limit of 16 wins and the row runs on to 816.
    const Case cases[] = {
        {"no tabs", {}, 532, 16, {}},
        {"three of 90", {90, 90, 90}, 393, 294, {401, 495, 589}},
        {"ends at 733", {300, 200}, 733 - 520, 520, {221, 525}},
        {"a row 800 wide starts at 16", {390, 390}, 16, 800, {24, 418}},
    };
    // The band and the preset box are checked for every case because tab widths must not move
    // them.
    for (const Case& c : cases) {
        const ShellLayout l = shell::layout({0, 0}, 1.0f, c.widths);
        EXPECT_TRUE(same_rect(l.tab_row_rect, {{c.left, 19}, {c.left + c.total, 63}})) << c.name;
        ASSERT_EQ(l.tab_rects.size(), c.widths.size()) << c.name;
        for (std::size_t k = 0; k < c.widths.size(); ++k)
            EXPECT_TRUE(same_rect(l.tab_rects[k], {{c.tab_x[k], 25}, {c.tab_x[k] + c.widths[k], 57}})) << c.name << k;
        EXPECT_TRUE(same_rect(l.band_rect, {{0, 0}, {1080, 82}}));
        EXPECT_TRUE(same_rect(l.preset_rect, {{748, 21}, {1048, 61}}));
    }
    // Origin and scale apply to every rectangle.
    const std::vector<float> three{90, 90, 90};
    // Tab widths go in unscaled and are multiplied along with everything else: the second tab
    // starts at 10 + 2 × 495 = 1000 and is 180 wide. Passing widths that are already scaled would
    // apply the scale twice.
    const ShellLayout l = shell::layout({10, 20}, 2.0f, three);
    EXPECT_TRUE(same_rect(l.band_rect, {{10, 20}, {2170, 184}}));
    EXPECT_TRUE(same_rect(l.tab_row_rect, {{796, 58}, {1384, 146}}));
    EXPECT_TRUE(same_rect(l.preset_rect, {{1506, 62}, {2106, 142}}));
    EXPECT_TRUE(same_rect(l.tab_rects[1], {{1000, 70}, {1180, 134}}));
}

// A label is 6.5 per character at size 13, plus 1.4 between characters and none after the last. A
// tab adds 40 to that, rounds up to a whole number and is never narrower than 90.
TEST(ShellLayoutTest, LabelAndTabWidthsMeasureTheProportionalFont) {
    RecordingPainter p;
    EXPECT_FLOAT_EQ(label_width(p, "A"), 6.5f) << "one letter: its glyph, no spacing";
    EXPECT_FLOAT_EQ(label_width(p, ""), 0.0f);
    // The two letters take four bytes in UTF-8. Counting bytes would give 26 + 4.2 = 30.2 instead
    // of 14.4.
    EXPECT_FLOAT_EQ(label_width(p, "\u00c9\u00c9"), 13.0f + 1.4f) << "characters, not bytes";
    const std::string twenty(20, 'M');
    // Twenty letters measure 130 + 19 × 1.4 = 156.6, and 196.6 with the padding rounds up to 197.
    // The single letter and the empty label fall under the minimum and give 90. The views borrow
    // their text, so the string above has to outlive this array.
    const std::string_view labels[] = {"A", twenty, "", "EIGHTEEN LETTERS X"};
    // 18 letters: 117 + 23.8 + 40 = 180.8 rounds up to 181.
    EXPECT_EQ(tab_widths(p, labels), (std::vector<float>{90, 197, 90, 181}));
    // A NaN compares false with everything, so the order of operands in the minimum decides
    // whether it survives. It must not, since the layout adds these widths together and one NaN
    // would spoil the positions that depend on the sum.
    RecordingPainter broken({}, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(tab_widths(broken, labels), (std::vector<float>{90, 90, 90, 90})) << "a NaN width gives 90";
}

// The space for the brand runs from 24 to 14 before the tab row, so the layout must be computed
// first. The roomy row starts at 393 and leaves 355; the crowded one starts at 16 and leaves less
// than nothing, which forces two lines.
TEST(ShellBrandTest, FitsOnOneLineOrBreaksInTwo) {
    const std::vector<float> three{90, 90, 90}, wide{390, 390};
    const ShellLayout roomy = shell::layout({0, 0}, 1.0f, three);
    const ShellLayout crowded = shell::layout({0, 0}, 1.0f, wide);
    // One line is centred on the band: 41 + 0.36 × 13 = 45.68. The two-line baselines sit 16.12
    // apart, or 1.24 × 13, evenly around that same value. High contrast swaps the dim colour for
    // the theme's text colour.
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_brand(p, roomy, 1.0f, drawn_theme()); }),
                            {text_on(24, 45.68f, 13, "VANTREL AUDIO", drawn_theme().dim, 3)}));
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_brand(p, crowded, 1.0f, contrast_theme(false)); }),
                            {text_on(24, 37.62f, 13, "VANTREL", drawn_theme().text, 3),
                             text_on(24, 53.74f, 13, "AUDIO", drawn_theme().text, 3)}));
    // The text needs 120.5 (84.5 of glyphs, 12 gaps of 3): a row starting
    // at 158.5 leaves exactly that (158.5 − 14 − 24); 0.5 less breaks it.
    for (const auto& [row_left, lines] : {std::pair{158.5f, 1u}, std::pair{158.0f, 2u}}) {
        // Moving just the row's left edge isolates the fitting rule from the rest of the layout.
        // Both values are exact in binary floating point, so the equality case is not blurred by
        // rounding.
        ShellLayout l = roomy;
        l.tab_row_rect.min.x = row_left;
        const auto shapes = record([&](Painter& p) { paint_brand(p, l, 1.0f, drawn_theme()); });
        EXPECT_EQ(shapes.size(), lines) << row_left;
    }
    // The font never shrinks below 8 points.
    const ShellLayout small = shell::layout({0, 0}, 0.5f, three);
    // At half scale the size would be 13 × 0.5 = 6.5, so the lower limit applies.
    const auto shapes = record([&](Painter& p) { paint_brand(p, small, 0.5f, drawn_theme()); });
    ASSERT_FALSE(shapes.empty());
    EXPECT_FLOAT_EQ(std::get<TextShape>(shapes[0]).size, 8.0f);
}

// The theme picks one of three looks, and high contrast is decided before artwork. Order matters
// in the expected lists, because later shapes cover earlier ones: the band, then the upper rail
// with its two edge lines, then the lower rail with its own.
TEST(ShellBandTest, DrawnArtworkAndHighContrastLooks) {
    const std::vector<float> none;
    const ShellLayout l = shell::layout({0, 0}, 1.0f, none);
    const ShellTheme t = drawn_theme();
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_band(p, l, 1.0f, t); }),
                            {fill({{0, 0}, {1080, 82}}, t.band), fill({{4, 3}, {1076, 10}}, t.band_rail),
                             line({4, 3}, {1076, 3}, 0.8f, t.highlight), line({4, 10}, {1076, 10}, 1.4f, k_black),
                             fill({{4, 74}, {1076, 82}}, t.band_rail), line({4, 74}, {1076, 74}, 0.8f, t.highlight),
                             line({4, 82}, {1076, 82}, 1.4f, k_black)}));
    // The artwork replaces the whole drawing, rails included, so a single image covering the band
    // is all that may be recorded.
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_band(p, l, 1.0f, art_theme()); }),
                            {ImageShape{k_art, {{0, 0}, {1080, 82}}}}));
    // The same seven shapes as the drawn look, with the fills turned black and the highlight lines
    // white; geometry and line widths stay as they were.
    const std::vector<Shape> contrast{fill({{0, 0}, {1080, 82}}, k_black),     fill({{4, 3}, {1076, 10}}, k_black),
                                      line({4, 3}, {1076, 3}, 0.8f, k_white),  line({4, 10}, {1076, 10}, 1.4f, k_black),
                                      fill({{4, 74}, {1076, 82}}, k_black),    line({4, 74}, {1076, 74}, 0.8f, k_white),
                                      line({4, 82}, {1076, 82}, 1.4f, k_black)};
    for (bool with_art : {false, true})
        EXPECT_TRUE(
            same_shapes(record([&](Painter& p) { paint_band(p, l, 1.0f, contrast_theme(with_art)); }), contrast))
            << "high contrast ignores the artwork: " << with_art;
}

// Scale 2 is used so that a measure left unscaled would show. Screw centres lie 5s in from the
// ends, at 110 and 490, on the rail's middle height of 206, with a disc radius of 2.3s = 4.6 and a
// ring radius of 1.9s = 3.8.
TEST(ShellRailTest, ScrewsLinesAndLooks) {
    const Rect r{{100, 200}, {500, 212}};
    const ShellTheme t = drawn_theme();
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_rail(p, r, 2.0f, t); }),
                            {fill(r, t.rail, 2), line({100, 200}, {500, 200}, 1.6f, t.highlight),
                             line({100, 212}, {500, 212}, 2.4f, k_black), disc({110, 206}, 4.6f, k_black),
                             ring({110, 206}, 3.8f, 1.0f, t.inner_line), disc({490, 206}, 4.6f, k_black),
                             ring({490, 206}, 3.8f, 1.0f, t.inner_line)}));
    // With artwork the rail paints nothing at all, while high contrast below still paints its box
    // even when artwork is set.
    EXPECT_TRUE(record([&](Painter& p) { paint_rail(p, r, 2.0f, art_theme()); }).empty());
    for (bool with_art : {false, true})
        EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_rail(p, r, 2.0f, contrast_theme(with_art)); }),
                                {RectShape{r, 2, k_black, inside(2.0f, k_white)}}));
}

TEST(ShellFocusTest, TwoInsideOutlines) {
    const Rect r{{10, 10}, {110, 50}};
    EXPECT_TRUE(
        same_shapes(record([&](Painter& p) { shell::paint_focus(p, r, 2.0f, drawn_theme()); }),
                    {outline(r, 2.4f, drawn_theme().text), outline(r.inset(5), 1.1f, Rgba{138, 139, 139, 153})}));
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { shell::paint_focus(p, r, 1.0f, contrast_theme(false)); }),
                            {outline(r, 1.2f, k_white), outline(r.inset(2.5f), 0.55f, Rgba{153, 153, 153, 153})}));
}

// The preset box as the layout places it at origin zero and scale 1, so the numbers below match a
// real window. Its middle height is 41.
const Rect k_preset{{748, 21}, {1048, 61}};

// Paint order is part of the contract: surface, inner fill, lines, bar, clipped name, chevron,
// focus. The name is enclosed by the clip pair, so the chevron and the focus outline after it are
// not cut by the name's clip.
TEST(ShellPresetTest, DrawnBoxNameChevronAndFocus) {
    const ShellTheme t = drawn_theme();
    const Rect clip{{0, 0}, {900, 600}};
    const auto shapes =
        record([&](Painter& p) { paint_preset(p, k_preset, "Crunch", false, false, true, 1.0f, t); }, clip);
    // The focus outline goes around the box grown by 2. Its inner line is inset 2.5 from there,
    // which lands 0.5 inside the box itself, hence the last entry.
    const std::vector<Shape> expected{
        RectShape{k_preset, 1, t.surface, inside(1, k_black)},
        fill(k_preset.inset(3), t.inner),
        line({748, 21}, {1048, 21}, 0.8f, t.highlight),
        outline(k_preset.inset(3), 0.8f, t.inner_line),
        fill({{753, 30}, {755, 52}}, t.rail, 0),
        PushClipShape{{{762, 23}, {1008, 59}}},
        text_on(764, 46, 15, "Crunch", t.text, 0.6f),
        PopClipShape{},
        PolylineShape{{{1025, 38.5f}, {1030, 43.5f}, {1035, 38.5f}}, 1.1f, t.dim, false},
        outline(k_preset.grown(2), 1.2f, t.text),
        outline(k_preset.inset(0.5f), 0.55f, t.text.scaled(0.6f)),
    };
    EXPECT_TRUE(same_shapes(shapes, expected));

    // Open: the hover fill, the accent bar and the chevron pointing up.
    const auto open = record([&](Painter& p) { paint_preset(p, k_preset, "Crunch", true, false, false, 1.0f, t); });
    // Nine shapes are the eleven above without the two focus outlines. The indices used below rely
    // on this order: 1 is the inner fill, 4 the bar and 8 the chevron.
    ASSERT_EQ(open.size(), 9u);
    EXPECT_TRUE(same_shape(open[1], fill(k_preset.inset(3), t.inner_hover)));
    EXPECT_TRUE(same_shape(open[4], fill({{753, 30}, {755, 52}}, t.accent)));
    // The chevron keeps its centre at 1030, 41 and its size; opening just swaps the two heights,
    // 38.5 and 43.5.
    EXPECT_TRUE(same_shape(open[8], PolylineShape{{{1025, 43.5f}, {1030, 38.5f}, {1035, 43.5f}}, 1.1f, t.dim, false}));
    const auto hovered = record([&](Painter& p) { paint_preset(p, k_preset, "Crunch", false, true, false, 1.0f, t); });
    EXPECT_TRUE(same_shape(hovered[1], fill(k_preset.inset(3), t.inner_hover)));
    // A short box keeps a bar 2s tall.
    const Rect short_box{{0, 0}, {300, 12}};
    const auto squat = record([&](Painter& p) { paint_preset(p, short_box, "", false, false, false, 2.0f, t); });
    // The bar is normally the box height less 9s at both ends. Here that would be 12 − 36 = −24,
    // so the minimum of 2s = 4 takes over.
    EXPECT_TRUE(same_shape(squat[4], fill({{10, 18}, {14, 22}}, t.rail, 1)));
}

// Eighty letters at 7.5 plus 79 gaps of 0.6 come to 647.4, far more than the 246 the clip leaves.
// The name is cut by the clip and is not shortened or measured to fit.
TEST(ShellPresetTest, LongNameIsClippedBeforeTheChevronWithinTheCallersClip) {
    RecordingPainter p({{0, 0}, {900, 600}});
    const std::string long_name(80, 'W');
    paint_preset(p, k_preset, long_name, false, false, false, 1.0f, drawn_theme());
    const auto clips = p.shapes_of<PushClipShape>();
    ASSERT_EQ(clips.size(), 1u);
    // The recorder keeps the rectangle as requested, so the right edge reads 1008 although the
    // caller's clip ends at 900. Intersect mode is what keeps the name from escaping that clip.
    EXPECT_EQ(clips[0], (PushClipShape{{{762, 23}, {1008, 59}}, ClipMode::Intersect}))
        << "ends 40 before the box's right edge and intersects the caller's clip";
    // A push without its pop would leave later widgets clipped to the name area.
    EXPECT_EQ(p.clip(), (Rect{{0, 0}, {900, 600}})) << "popped again";
}

// On artwork the box, bar and chevron belong to the picture, so only state is painted over it: a
// faint accent outline for hover, a stronger one with an underline for open, nothing when idle.
TEST(ShellPresetTest, ArtworkAndHighContrastLooks) {
    const ShellTheme art = art_theme();
    struct Case {
        const char* name;
        bool open, hovered;
        std::vector<Shape> surface;
    };
    const Case cases[] = {
        {"idle", false, false, {}},
        {"hovered", false, true, {outline(k_preset.inset(1), 1, art.accent.scaled(0.35f), 2)}},
        {"open",
         true,
         false,
         {outline(k_preset.inset(1), 1, art.accent.scaled(0.6f), 2),
          fill({{764, 55}, {790, 56.6f}}, art.accent.scaled(0.85f), 1)}},
    };
    // The name and its clip are the same in all three states and follow whatever the state adds,
    // so the label stays on top.
    for (const Case& c : cases) {
        std::vector<Shape> expected = c.surface;
        expected.push_back(PushClipShape{{{762, 23}, {1008, 59}}});
        expected.push_back(text_on(764, 46, 15, "Clean", art.text, 0.6f));
        expected.push_back(PopClipShape{});
        EXPECT_TRUE(same_shapes(
            record([&](Painter& p) { paint_preset(p, k_preset, "Clean", c.open, c.hovered, false, 1.0f, art); }),
            expected))
            << c.name << ": no chevron with the artwork";
    }
    // Hovered is passed as true, yet the fill stays black: this look has no hover colour. The
    // chevron returns even when artwork is set, because the artwork is not drawn here.
    for (bool with_art : {false, true}) {
        const auto shapes = record(
            [&](Painter& p) { paint_preset(p, k_preset, "Clean", false, true, true, 1.0f, contrast_theme(with_art)); });
        EXPECT_TRUE(same_shapes(
            shapes,
            {RectShape{k_preset, 0, k_black, inside(1.5f, k_white)}, PushClipShape{{{762, 23}, {1008, 59}}},
             text_on(764, 46, 15, "Clean", k_white, 0.6f), PopClipShape{},
             PolylineShape{{{1025, 38.5f}, {1030, 43.5f}, {1035, 38.5f}}, 1.1f, k_white, false},
             outline(k_preset.grown(2), 1.2f, k_white), outline(k_preset.inset(0.5f), 0.55f, k_white.scaled(0.6f))}))
            << "with art: " << with_art;
    }
}

// The plate reaches beyond the page by 16 at the left and right and by 20 below, but not above.
// The caller's clip ends at 300, so intersecting with it would cut the plate short; Replace lets
// it through, and the pop must then restore the caller's clip.
TEST(ShellPagePlateTest, ReplacesTheClipWithThePlateRectangle) {
    RecordingPainter p({{0, 0}, {300, 300}});
    paint_page_plate(p, {{100, 100}, {500, 400}}, 1.0f, k_art);
    EXPECT_TRUE(same_shapes(p.shapes(), {PushClipShape{{{84, 100}, {516, 420}}, ClipMode::Replace},
                                         ImageShape{k_art, {{84, 100}, {516, 420}}}, PopClipShape{}}));
    EXPECT_EQ(p.clip(), (Rect{{0, 0}, {300, 300}}));
}

// One mesh carries the bevel, 6 wide, and the shadow, which fades over the next 7. Eight quads of
// four vertices make 32, and two triangles per quad make 48 indices. Four outlines follow on top.
TEST(ShellBorderTest, BevelShadowMeshAndOutlines) {
    const Rect w{{0, 0}, {1080, 700}};
    const ShellTheme t = drawn_theme();
    const auto shapes = record([&](Painter& p) { paint_window_border(p, w, 1.0f, t); });
    ASSERT_EQ(shapes.size(), 5u);
    const auto& mesh = std::get<MeshShape>(shapes[0]);
    ASSERT_EQ(mesh.vertices.size(), 32u);
    ASSERT_EQ(mesh.indices.size(), 48u);
    // Light is the frame colour moved 0.35 towards the highlight: 40 + 0.35 × 160 = 96. Dark is
    // moved 0.45 towards black: 40 × 0.55 = 22.
    const Rgba light{96, 96, 96, 255}, dark{22, 22, 22, 255}, shade = Rgba::black(130), clear{};
    struct Quad {
        Vec2 corners[4];
        Rgba colours[4];
    };
    // The first four are the bevel: top light, left in the plain frame colour, right and bottom
    // dark, meeting on the corner diagonals. In the shadow quads the first two corners lie on the
    // outer edge and the last two on the inner, so the colour order makes the fade run inwards.
    const Quad quads[] = {
        {{{0, 0}, {1080, 0}, {1074, 6}, {6, 6}}, {light, light, light, light}},
        {{{0, 0}, {6, 6}, {6, 694}, {0, 700}}, {t.frame, t.frame, t.frame, t.frame}},
        {{{1074, 6}, {1080, 0}, {1080, 700}, {1074, 694}}, {dark, dark, dark, dark}},
        {{{6, 694}, {1074, 694}, {1080, 700}, {0, 700}}, {dark, dark, dark, dark}},
        {{{6, 6}, {1074, 6}, {1067, 13}, {13, 13}}, {shade, shade, clear, clear}},
        {{{1074, 6}, {1074, 694}, {1067, 687}, {1067, 13}}, {shade, shade, clear, clear}},
        {{{1074, 694}, {6, 694}, {13, 687}, {1067, 687}}, {shade, shade, clear, clear}},
        {{{6, 694}, {6, 6}, {13, 13}, {13, 687}}, {shade, shade, clear, clear}},
    };
    for (std::uint32_t q = 0; q < 8; ++q) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            const ColoredVertex& v = mesh.vertices[4 * q + k];
            EXPECT_EQ(v.pos, quads[q].corners[k]) << "quad " << q << " corner " << k;
            EXPECT_EQ(v.color, quads[q].colours[k]) << "quad " << q << " corner " << k;
        }
        // Both triangles start from the quad's first corner and share the diagonal to its third.
        // The offset 4q matters: without it all quads would index the first one's vertices.
        const std::vector<std::uint32_t> tri(mesh.indices.begin() + 6 * q, mesh.indices.begin() + 6 * q + 6);
        EXPECT_EQ(tri, (std::vector<std::uint32_t>{4 * q, 4 * q + 1, 4 * q + 2, 4 * q, 4 * q + 2, 4 * q + 3}));
    }
    EXPECT_TRUE(same_shape(shapes[1], outline(w, 1.2f, k_black)));
    // The colour equals the highlight times 0.55, with alpha reduced as well: 200 gives 110 and
    // 255 gives 140.
    EXPECT_TRUE(same_shape(shapes[2], outline(w.inset(1.6f), 0.7f, Rgba{110, 110, 110, 140})));
    EXPECT_TRUE(same_shape(shapes[3], outline(w.inset(4.6f), 0.8f, t.accent.scaled(0.5f))));
    // The one stroke placed outside: it borders the content area at 6 and is drawn over the bevel,
    // so it takes no pixel from the content.
    EXPECT_TRUE(same_shape(shapes[4], RectShape{w.inset(6), 0, {}, {1, k_black, StrokePlacement::Outside}}));

    for (bool with_art : {false, true})
        EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_window_border(p, w, 1.0f, contrast_theme(with_art)); }),
                                {outline(w, 2, k_white)}));
}

// Channels, alpha included, are mixed as stored, then 0.5 is added and the fraction dropped, so
// 127.5 becomes 128. The result is limited to 0..255, not the amount: −1 moves away from the
// target, 100 + 100 = 200, while 2 would reach 510 and stops at 255.
TEST(ShellBorderTest, GammaMixTruncatesHalfUp) {
    struct Case {
        Rgba a, c;
        float t;
        Rgba out;
    };
    const Case cases[] = {
        {{40, 40, 40, 255}, {200, 200, 200, 255}, 0.35f, {96, 96, 96, 255}},
        {{40, 40, 40, 255}, {0, 0, 0, 255}, 0.45f, {22, 22, 22, 255}},
        {{10, 0, 255, 100}, {20, 255, 0, 0}, 0.5f, {15, 128, 128, 50}},
        {{0, 0, 0, 0}, {255, 255, 255, 255}, 2.0f, {255, 255, 255, 255}},
        {{100, 100, 100, 100}, {0, 0, 0, 0}, -1.0f, {200, 200, 200, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(moved_towards(c.a, c.c, c.t), c.out) << to_string(c.a) << " " << c.t;
}

// The first of three 90-wide tabs as the layout places it. Its centre is 446, 41, from which the
// label positions below are derived.
const Rect k_tab{{401, 25}, {491, 57}};

// Selection shows in several ways at once: its own inner fill, three shadow lines fading downwards
// from the inner top edge, an accent bar and a label 0.5 lower than on an idle tab. The top
// highlight line belongs to idle tabs alone.
TEST(ShellTabTest, DrawnSelectedAndIdleTabs) {
    const ShellTheme t = drawn_theme();
    const Rect inner = k_tab.inset(3.2f);  // clamp(0.1 × 32, 2, 5)
    const auto selected = record([&](Painter& p) { paint_tab(p, k_tab, "AMP", true, false, false, 1.0f, t); });
    // The label is centred by its measured width, 19.5 of glyphs plus two gaps of 1.4, so 446 −
    // 11.15 = 434.85. Counting a gap after the last letter would shift it left by 0.7.
    const float label_left = 446 - 0.5f * (3 * 6.5f + 2 * 1.4f);
    EXPECT_TRUE(same_shapes(
        selected,
        {fill(k_tab, t.surface), outline(k_tab.inset(0.5f), 1, k_black), fill(inner, t.inner_selected),
         line({404.2f, 28.7f}, {487.8f, 28.7f}, 1, Rgba::black(140)),
         line({404.2f, 29.7f}, {487.8f, 29.7f}, 1, Rgba::black(100)),
         line({404.2f, 30.7f}, {487.8f, 30.7f}, 1, Rgba::black(60)), outline(inner, 1, t.inner_line),
         fill({{434, 50.2f}, {458, 51.8f}}, t.accent, 1), text_on(label_left, 44.68f, 13, "AMP", t.text, 1.4f)}));
    struct Case {
        bool hovered;
        Rgba inner, label;
    };
    // Hover changes two colours, the inner fill and the label, and leaves the geometry alone, so a
    // tab does not jump under the pointer.
    for (const Case& c : {Case{false, t.inner, t.dim}, Case{true, t.inner_hover, t.text}}) {
        const auto idle = record([&](Painter& p) { paint_tab(p, k_tab, "AMP", false, c.hovered, false, 1.0f, t); });
        EXPECT_TRUE(
            same_shapes(idle, {fill(k_tab, t.surface), outline(k_tab.inset(0.5f), 1, k_black),
                               line({401, 25}, {491, 25}, 1, t.highlight), fill(inner, c.inner),
                               outline(inner, 1, t.inner_line), text_on(label_left, 44.18f, 13, "AMP", c.label, 1.4f)}))
            << "hovered " << c.hovered;
    }
    // The inner inset is 0.1h within 2s..5s.
    for (const auto& [height, inset] : {std::pair{20.0f, 2.0f}, std::pair{60.0f, 5.0f}, std::pair{40.0f, 4.0f}}) {
        // A height of 20 gives exactly the lower limit, 60 would give 6 and is cut to 5, and 40
        // gives 4 untouched. The inner fill is at index 3 because an idle tab paints its highlight
        // line first.
        const Rect tab{{0, 0}, {90, height}};
        const auto shapes = record([&](Painter& p) { paint_tab(p, tab, "", false, false, false, 1.0f, t); });
        EXPECT_TRUE(same_shape(shapes[3], fill(tab.inset(inset), t.inner))) << height;
    }
}

// On artwork the label baseline is 46 in all three states, unlike the drawn tabs, where selection
// moves it. High contrast goes back to the drawn baselines even if artwork is set.
TEST(ShellTabTest, ArtworkHighContrastAndFocus) {
    const ShellTheme art = art_theme();
    const float label_left = 446 - 0.5f * (3 * 6.5f + 2 * 1.4f);
    EXPECT_TRUE(same_shapes(
        record([&](Painter& p) { paint_tab(p, k_tab, "AMP", true, false, false, 1.0f, art); }),
        {fill(k_tab, Rgba::black(70), 2), line({403, 25.5f}, {489, 25.5f}, 1, Rgba::black(130)),
         line({403, 26.5f}, {489, 26.5f}, 1, Rgba::black(90)), line({403, 27.5f}, {489, 27.5f}, 1, Rgba::black(50)),
         fill({{432, 51}, {460, 52.6f}}, art.accent.scaled(0.85f), 1),
         text_on(label_left, 46, 13, "AMP", art.text, 1.4f)}));
    // The fill is white at alpha 8 with the colour already multiplied by alpha, which is why all
    // four channels hold the same small number.
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_tab(p, k_tab, "AMP", false, true, false, 1.0f, art); }),
                            {RectShape{k_tab.inset(1), 2, Rgba{8, 8, 8, 8}, inside(1, art.accent.scaled(0.35f))},
                             text_on(label_left, 46, 13, "AMP", art.text, 1.4f)}));
    EXPECT_TRUE(same_shapes(record([&](Painter& p) { paint_tab(p, k_tab, "AMP", false, false, false, 1.0f, art); }),
                            {text_on(label_left, 46, 13, "AMP", art.dim, 1.4f)}))
        << "an idle tab on the artwork paints only its label";

    // Without theme colours, selection has to show by other means: a dark grey fill, a 2.5 outline
    // instead of 1, and the bar. The focus outlines come last and lie partly outside the tab, so
    // they stay visible over the thick border.
    for (bool with_art : {false, true}) {
        const ShellTheme hc = contrast_theme(with_art);
        EXPECT_TRUE(same_shapes(
            record([&](Painter& p) { paint_tab(p, k_tab, "AMP", true, false, true, 1.0f, hc); }),
            {RectShape{k_tab, 0, Rgba::opaque(40, 40, 40), inside(2.5f, k_white)},
             fill({{434, 50.2f}, {458, 51.8f}}, k_white, 1), text_on(label_left, 44.68f, 13, "AMP", k_white, 1.4f),
             outline(k_tab.grown(2), 1.2f, k_white), outline(k_tab.inset(0.5f), 0.55f, k_white.scaled(0.6f))}))
            << "with art: " << with_art;
        EXPECT_TRUE(same_shapes(
            record([&](Painter& p) { paint_tab(p, k_tab, "AMP", false, false, false, 1.0f, hc); }),
            {RectShape{k_tab, 0, k_black, inside(1, k_white)}, text_on(label_left, 44.18f, 13, "AMP", k_white, 1.4f)}));
    }
}

}  // namespace
}  // namespace vantrel_amp_ui
