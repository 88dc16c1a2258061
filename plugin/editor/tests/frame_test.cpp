/*
 * Drives the editor through a Bench and compares the shapes recorded by a RecordingPainter with
 * expected places, colours and counts. A typical test sets power, meter readings or a packed note
 * word, runs one or more frames, then filters the recorded shapes by text, fill or size. Expected
 * places are mostly in design units at scale 1, so many can be compared exactly. Paint order
 * matters: the first shape lies at the back, and the last copy of a glowing text is the text
 * itself. The meter scale, colour mixing, note names and note decision are also checked directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/editor/editor.hpp"
#include "plugin/editor/frame.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"
#include "plugin/editor/tests/frame_bench.hpp"
#include "plugin/lib/quorl.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;
using testing::Bench;
// Serves both as an input reading and as a table marker for "no bar". NaN is unequal to itself, so
// the tests must look for it with std::isnan, not with ==.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr tg::Rgba k_white = tg::Rgba::opaque(255, 255, 255);

// Keeps the painter's order, which callers rely on: with glow, back() is the text proper and
// front() is a copy from the outer halo ring. The shapes are copied, so the result stays usable
// after further frames.
std::vector<tg::TextShape> texts_of(const tg::RecordingPainter& p, std::string_view text) {
    std::vector<tg::TextShape> out;
    for (const tg::TextShape& t : p.shapes_of<tg::TextShape>())
        if (t.text == text) out.push_back(t);
    return out;
}

// The colour must match exactly, alpha included, so a fill that is still partway through an
// animation is not found.
std::vector<tg::RectShape> rects_filled(const tg::RecordingPainter& p, tg::Rgba fill) {
    std::vector<tg::RectShape> out;
    for (const tg::RectShape& r : p.shapes_of<tg::RectShape>())
        if (r.fill == fill) out.push_back(r);
    return out;
}

// The filled rectangles starting at the bar's corner of a meter row.
std::vector<tg::RectShape> bar_parts(const tg::RecordingPainter& p, float y0) {
    // The bar lies 2 inside a track 12 high: for the input row, 462 gives y from 464 to 472. The
    // exact float comparison works because these places are whole numbers at scale 1. A normal bar
    // comes first and its red part, if there is one, second.
    std::vector<tg::RectShape> out;
    for (const tg::RectShape& r : p.shapes_of<tg::RectShape>())
        if (r.rect.min.y == y0 + 2 && r.rect.max.y == y0 + 10 && !r.fill.is_transparent()) out.push_back(r);
    return out;
}

constexpr float k_x0 = 96;  // the track's start at s = 1
// Tops of the input and output tracks, in design units.
constexpr float k_in_y0 = 462, k_out_y0 = 490;

// ---- helpers with known answers ----

TEST(FrameMathTest, MeterPeakAndLevel) {
    // The peak is the larger channel, and a NaN channel gives way to the other one. The result is
    // NaN just when both are, which meter_level then turns into "no bar".
    EXPECT_EQ(meter_peak(0.5f, 0.25f), 0.5f);
    EXPECT_EQ(meter_peak(k_nan, 0.5f), 0.5f);
    EXPECT_EQ(meter_peak(0.5f, k_nan), 0.5f);
    EXPECT_TRUE(std::isnan(meter_peak(k_nan, k_nan)));
    // The scale runs from -60 to +6 dB, 66 dB in all, so full scale sits at 60/66. Half amplitude
    // is -6.02 dB, and 53.98 / 66 = 0.81787.
    EXPECT_NEAR(meter_level(1.0f), 60.0 / 66.0, 1e-6);
    EXPECT_NEAR(meter_level(0.5f), 0.81787, 1e-5);
    EXPECT_EQ(meter_level(2.0f), 1.0f);
    // A negative level means that no bar is drawn, which differs from 0, an empty bar. 1e-6 is
    // -120 dB and gives the negative mark; 1e-4 is -80 dB and clamps to 0. NaN and infinity also
    // count as no bar.
    EXPECT_LT(meter_level(1e-6f), 0.0f);
    EXPECT_LT(meter_level(k_nan), 0.0f);
    EXPECT_LT(meter_level(INFINITY), 0.0f);
    EXPECT_EQ(meter_level(1e-4f), 0.0f) << "below -60 dBFS clamps to an empty bar";
}

// The ends must return their colours unchanged, since other tests compare the resting title colour
// exactly. The halfway value is the one the title animation test expects at half power.
TEST(FrameMathTest, TitleMixAtHalfPower) {
    EXPECT_EQ(mix(tg::Rgba::opaque(170, 176, 180), k_lit, 0.5f), tg::Rgba(203, 213, 218, 255));
    EXPECT_EQ(mix(tg::Rgba::opaque(170, 176, 180), k_lit, 0.0f), tg::Rgba::opaque(170, 176, 180));
    EXPECT_EQ(mix(tg::Rgba::opaque(170, 176, 180), k_lit, 1.0f), k_lit);
}

// The octave is the note divided by 12, rounded down, minus 1: 60 / 12 - 1 = 4 gives C4. The
// negative notes pin the rounding: -1 must fall in group -1 and give B-2, where division that
// truncates towards zero would give octave -1.
TEST(FrameMathTest, NoteNames) {
    const std::pair<std::int32_t, const char*> cases[] = {{11, "B-1"},  {12, "C0"},  {130, "Bb9"}, {0, "C-1"},
                                                          {40, "E2"},   {60, "C4"},  {54, "F#3"},  {-1, "B-2"},
                                                          {-12, "C-2"}, {-13, "B-3"}};
    for (const auto& [note, name] : cases) EXPECT_EQ(note_name(note), name) << note;
}

// ---- meters ----

TEST(FrameMetersTest, BarsFollowThePeakTable) {
    // One pair of channel readings with the x where the bar must end, and whether the part past
    // the 0 dB mark is painted red.
    struct Case {
        float left, right;
        float bar_end;  // NaN: no bar
        bool red;
    };
    // The marks span 542 from an inset of 3, while the bar spans 544 from an inset of 2. At 0 dB
    // the bar therefore ends at 496.545 and passes the mark at 495.727 by 0.818.
    const float x0db = k_x0 + 3 + 542.0f * 60 / 66;
    // The two readings near 0.9886 straddle the point where the bar's end reaches the mark, about
    // -0.099 dB. Red thus starts slightly below full scale, because it depends on the bar's end
    // passing the mark and not on the reading passing 1.0.
    const Case cases[] = {
        {1.0f, 0.0f, k_x0 + 496.545f, true},
        {0.98864f, 0.0f, k_x0 + 2 + 544 * meter_level(0.98864f), true},
        {0.9885f, 0.0f, k_x0 + 2 + 544 * meter_level(0.9885f), false},
        {0.5f, 0.0f, k_x0 + 2 + 544 * 0.81787f, false},
        {2.0f, 0.0f, k_x0 + 546, true},
        {1e-6f, 0.0f, k_nan, false},
        {k_nan, 0.5f, k_x0 + 2 + 544 * 0.81787f, false},
    };
    EXPECT_NEAR(x0db, k_x0 + 495.727f, 1e-3);
    Bench bench;
    bench.set_power(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << " / " << c.right);
        // The whole set of readings is replaced, so nothing carries over from the case before.
        bench.meters_->values = {{k_meter_in_left, c.left}, {k_meter_in_right, c.right}};
        const auto parts = bar_parts(bench.settled(), k_in_y0);
        if (std::isnan(c.bar_end)) {
            EXPECT_TRUE(parts.empty());
            continue;
        }
        // Asserted and not merely expected, because the lines below index into the vector.
        ASSERT_EQ(parts.size(), c.red ? 2u : 1u);
        EXPECT_EQ(parts[0].rect.min.x, k_x0 + 2);
        EXPECT_NEAR(parts[0].rect.max.x, c.bar_end, 2e-3);
        EXPECT_EQ(parts[0].fill, tg::Rgba(139, 188, 206, 217));
        EXPECT_EQ(parts[0].radius, 1);
        // The main bar keeps its full length and the red part is painted over its end, so both
        // rectangles share the same right edge.
        if (c.red) {
            EXPECT_NEAR(parts[1].rect.min.x, x0db, 1e-3);
            EXPECT_EQ(parts[1].rect.max.x, parts[0].rect.max.x);
            EXPECT_EQ(parts[1].fill, k_meter_over);
        }
    }
    bench.meters_->values = {{k_meter_in_left, 1.0f}};
    const auto parts = bar_parts(bench.settled(), k_in_y0);
    ASSERT_EQ(parts.size(), 2u);
    // 496.545 - 495.727 = 0.818, the overshoot at exactly full scale. The right channel has no
    // reading here, and the left one alone sets the peak.
    EXPECT_NEAR(parts[1].rect.width(), 0.818f, 1e-3);
}

TEST(FrameMetersTest, OutputColourFollowsPowerAndLabelsShareTheMarks) {
    Bench bench;
    bench.meters_->values = {{k_meter_out_left, 0.5f}, {k_meter_out_right, 0.5f}};
    bench.set_power(true);
    auto parts = bar_parts(bench.settled(), k_out_y0);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].fill, tg::Rgba(139, 188, 206, 217));
    bench.set_power(false);
    parts = bar_parts(bench.settled(), k_out_y0);
    ASSERT_EQ(parts.size(), 1u);
    // Each channel of the lit fill is halved with halves rounded up, alpha too: 139 / 2 = 69.5
    // gives 70 and 217 / 2 = 108.5 gives 109.
    EXPECT_EQ(parts[0].fill, tg::Rgba(70, 94, 103, 109));

    const auto& p = bench.settled();
    const float x0db = k_x0 + 3 + 542.0f * 60 / 66;
    for (const char* label : {"-48", "-24", "-12", "0"}) {
        // An exact count of one is possible only after dropping equal texts painted higher up in
        // the window.
        std::vector<tg::TextShape> shapes;  // under the meters (the register has a "0" too)
        for (const tg::TextShape& t : texts_of(p, label))
            if (t.pos.y > k_out_y0) shapes.push_back(t);
        ASSERT_EQ(shapes.size(), 1u) << label;
        EXPECT_EQ(shapes[0].color, tg::Rgba(85, 88, 90, 128));
    }
    // Taking the last "0" relies on the meter labels being painted after the register. Widths come
    // from a fresh RecordingPainter, so the check uses the same kind of text metrics as the
    // recorded frame.
    const tg::TextShape zero = texts_of(p, "0").back();
    const float width = tg::RecordingPainter().measure_text(zero.font, zero.size, "0", 0).x;
    EXPECT_NEAR(zero.pos.x + width / 2, x0db, 1e-3) << "the 0 label is centred on the 0 dB mark";
    ASSERT_EQ(texts_of(p, "IN").size(), 1u);
    const tg::TextShape in = texts_of(p, "IN")[0];
    // The row label is aligned by its right edge, which ends 8 before the track starts.
    EXPECT_NEAR(in.pos.x + tg::RecordingPainter().measure_text(in.font, in.size, "IN", 0).x, k_x0 - 8, 1e-3);
}

TEST(FrameMetersTest, HighContrastTracksAlwaysShowABar) {
    Bench bench("high_contrast=1\nreduced_motion=0\n");
    // These readings pick the two cases where the looks differ: 1e-6 would give no bar in the
    // normal look, and 1.0 would add a red part.
    bench.meters_->values = {{k_meter_in_left, 1e-6f}, {k_meter_out_left, 1.0f}};
    const auto& p = bench.settled();
    const auto in = bar_parts(p, k_in_y0);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].rect.min.x, in[0].rect.max.x) << "zero width";
    EXPECT_EQ(in[0].fill, k_white);
    EXPECT_EQ(in[0].radius, 0);
    const auto out = bar_parts(p, k_out_y0);
    ASSERT_EQ(out.size(), 1u) << "no red part";
    EXPECT_EQ(out[0].fill, k_white);
    // The outline is matched by rectangle and stroke together. The track is 548 wide, so the
    // longest normal bar, ending at 546, stays 2 short of its right edge.
    int tracks = 0;
    for (const tg::RectShape& r : p.shapes_of<tg::RectShape>())
        if (r.rect == tg::Rect{{k_x0, k_in_y0}, {k_x0 + 548, k_in_y0 + 12}} &&
            r.stroke == tg::Stroke{1, k_white, tg::StrokePlacement::Inside})
            ++tracks;
    EXPECT_EQ(tracks, 1);
}

// ---- background, header, looks ----

TEST(FrameLookTest, NormalLookPaintsThePlateAndDimsWhenBypassed) {
    Bench bench;
    bench.set_power(false);
    const auto& p = bench.settled();
    const auto images = p.shapes_of<tg::ImageShape>();
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images[0].rect, (tg::Rect{{0, 0}, {960, 600}})) << "the plate first, under everything";
    // The dim area is the left panel, (18, 72) to (708, 582), grown by 3 on each side. It must
    // appear once, since a second translucent layer would darken the panel further.
    const auto dims = rects_filled(p, k_bypass_dim);
    ASSERT_EQ(dims.size(), 1u);
    EXPECT_EQ(dims[0].rect, (tg::Rect{{15, 69}, {711, 585}}));
    EXPECT_EQ(dims[0].radius, 6);
    // The first rectangle is the background fill, which spans the full area.
    const auto first = p.shapes_of<tg::RectShape>().front();
    EXPECT_EQ(first.rect, (tg::Rect{{0, 0}, {960, 600}}));
    EXPECT_EQ(first.fill, k_background);

    bench.set_power(true);
    const auto& on = bench.settled();
    EXPECT_TRUE(rects_filled(on, k_bypass_dim).empty());
    const auto title = texts_of(on, "KELVANE");
    ASSERT_EQ(title.size(), 13u) << "glow 0.6 at full power: twelve halo copies and the text";
    EXPECT_EQ(title.back().color, k_lit);
}

// Runs one power change at chosen times, so the colours can be compared at exact points of the
// 0.18 s animation.
TEST(FrameLookTest, TitleFollowsThePowerAnimation) {
    Bench bench;
    bench.set_power(false);
    bench.settled();
    bench.set_power(true);
    const double t = bench.time();
    // This frame lets the editor see the change at time t, which starts the animation there.
    // Without it the next frame, at t + 0.09, would be the first to notice the change.
    bench.frame({}, t);
    const auto half = texts_of(bench.frame({}, t + 0.09), "KELVANE");
    ASSERT_EQ(half.size(), 13u);
    EXPECT_EQ(half.back().color, tg::Rgba(203, 213, 218, 255)) << "p = 0.5 halfway through 0.18 s";
    // At p = 0.5 the glow is 0.6 * 0.5 = 0.3, and the outer ring takes a tenth of that.
    EXPECT_EQ(half.front().color, k_accent.scaled(0.3f * 0.10f)) << "the outer ring at glow 0.6 p";
    EXPECT_EQ(texts_of(bench.frame({}, t + 0.18), "KELVANE").back().color, k_lit);
}

TEST(FrameLookTest, LetterboxFillsTheWholeArea) {
    Bench bench;
    // The height limits the scale to 600 / 600 = 1. The 960 wide canvas is then centred, leaving
    // (1600 - 960) / 2 = 320 on both sides, which the background has to cover.
    const auto& p = bench.settled({1600, 600});
    const auto first = p.shapes_of<tg::RectShape>().front();
    EXPECT_EQ(first.rect, (tg::Rect{{0, 0}, {1600, 600}}));
    EXPECT_EQ(first.fill, k_background);
    EXPECT_EQ(p.shapes_of<tg::ImageShape>()[0].rect, (tg::Rect{{320, 0}, {1280, 600}}));
}

TEST(FrameLookTest, HighContrastIsFlat) {
    Bench bench("high_contrast=1\nreduced_motion=0\n");
    bench.set_power(false);
    // The first frame already paints with the file's flag.
    EXPECT_TRUE(bench.frame().shapes_of<tg::ImageShape>().empty());
    const auto& p = bench.settled();
    EXPECT_TRUE(p.shapes_of<tg::ImageShape>().empty());
    EXPECT_TRUE(rects_filled(p, k_bypass_dim).empty()) << "no dimming";
    const auto title = texts_of(p, "KELVANE");
    ASSERT_EQ(title.size(), 1u) << "no glow";
    EXPECT_EQ(title[0].color, k_white);
    // The header rule must be the first line recorded; the tick test in this look counts on the
    // same order.
    const auto lines = p.shapes_of<tg::LineShape>();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], (tg::LineShape{{0, 58}, {960, 58}, 2, k_white}));
    // In this look both panels are drawn as opaque black boxes with an outline. The count of one
    // catches a panel that is missing as well as one painted twice.
    for (const tg::Rect panel : {tg::Rect{{18, 72}, {708, 582}}, tg::Rect{{722, 72}, {942, 582}}}) {
        int found = 0;
        for (const tg::RectShape& r : p.shapes_of<tg::RectShape>())
            if (r.rect == panel && r.fill == tg::Rgba::opaque(0, 0, 0) &&
                r.stroke == tg::Stroke{1.5f, k_text, tg::StrokePlacement::Inside})
                ++found;
        EXPECT_EQ(found, 1);
    }
}

TEST(FrameLookTest, EveryFrameAsksForTheNextIn33Ms) {
    Bench bench;
    bench.frame();
    EXPECT_EQ(bench.repaint_after(), std::optional<float>(0.0f)) << "the fonts' first frame asks for the next at once";
    // No input arrives and nothing is changed between these frames, yet the request stays at 33
    // ms, about 30 frames a second.
    for (int i = 0; i < 3; ++i) {
        bench.frame();
        EXPECT_EQ(bench.repaint_after(), std::optional<float>(0.033f));
    }
}

// ---- view toggles ----

TEST(FrameToggleTest, MotionClickWithoutAFolderChangesOnlyTheSession) {
    Bench bench(std::nullopt, false);
    bench.set_power(true);
    bench.settled();
    // Lies inside the second toggle rectangle, whose y runs from 496.5 to 516.5.
    const tg::Vec2 motion{800, 506};
    // The move comes before the press so that the pointer is over the toggle, and the release
    // follows in a frame of its own to complete the click.
    bench.frame({tg::PointerMoved{motion}, tg::ButtonPressed{tg::PointerButton::Primary, motion}});
    const auto& p = bench.frame({tg::ButtonReleased{tg::PointerButton::Primary, motion}});
    EXPECT_TRUE(bench.editor().session().reduced_motion);
    EXPECT_FALSE(bench.editor().session().high_contrast);
    EXPECT_EQ(texts_of(p, "REDUCED").size(), 1u) << "the toggle shows its new value at once";
    EXPECT_EQ(texts_of(p, "FULL").size(), 0u);
    EXPECT_EQ(texts_of(p, "NORMAL").size(), 1u);
    // With no folder there is no path to save to, so the new value lives in the session alone.
    EXPECT_FALSE(bench.editor().session().settings_path.has_value());

    // The rest of the frame painted with the old flags; the next runs without
    // animation times: a power change lands at once.
    bench.set_power(false);
    const auto& next = bench.frame();
    // With animation the title would need 0.18 s to reach its unlit colour; here the first frame
    // after the change already has it.
    EXPECT_EQ(texts_of(next, "KELVANE").back().color, tg::Rgba::opaque(170, 176, 180));
}

TEST(FrameToggleTest, ContrastClickWithAFolderSavesBothValues) {
    Bench bench;
    bench.settled();
    // Lies inside the first toggle rectangle, whose y runs from 471.5 to 491.5.
    const tg::Vec2 contrast{800, 481};
    bench.frame({tg::PointerMoved{contrast}, tg::ButtonPressed{tg::PointerButton::Primary, contrast}});
    const auto& p = bench.frame({tg::ButtonReleased{tg::PointerButton::Primary, contrast}});
    // One click writes the complete file: a format line, then both flags, including the one that
    // did not change. The comparison is byte for byte, so order and line ends count.
    EXPECT_EQ(testing::read_file(bench.settings_file()), "kelvane-view v1\nhigh_contrast=1\nreduced_motion=0\n");
    EXPECT_EQ(texts_of(p, "HIGH").size(), 1u);
    EXPECT_FALSE(p.shapes_of<tg::ImageShape>().empty()) << "the plate stays until the next frame";
    EXPECT_TRUE(bench.frame().shapes_of<tg::ImageShape>().empty());
}

TEST(FrameToggleTest, BoxAndFocusLook) {
    Bench bench("high_contrast=0\nreduced_motion=1\n");
    const auto& p = bench.settled();
    // The motion toggle is on: its box inset by 2.5 is filled with the accent.
    const tg::Rect box{{738.5f, 501}, {749.5f, 512}};
    const auto fills = rects_filled(p, k_accent);
    bool found = false;
    // Searches through the matches because other elements may be filled with the accent colour
    // too.
    for (const auto& r : fills) found = found || (r.rect == box.inset(2.5f) && r.radius == 1);
    EXPECT_TRUE(found);
    const auto state = texts_of(p, "REDUCED");
    ASSERT_EQ(state.size(), 1u);
    // The two toggles show both states side by side: the active value has the normal text colour,
    // and the inactive one the same grey as the unlit title.
    EXPECT_EQ(state[0].color, k_text);
    EXPECT_EQ(texts_of(p, "NORMAL")[0].color, tg::Rgba::opaque(170, 176, 180));
}

TEST(FrameToggleTest, KeyboardFocusOutlinesAndActivates) {
    Bench bench(std::nullopt, false);
    bench.settled();
    // The register and the power column come first in the focus order.
    bench.frame({tg::KeyStroke{tg::Key::Tab, {}}});
    bench.frame({tg::KeyStroke{tg::Key::Tab, {}}});
    // The third Tab reaches the contrast toggle. Adding a focusable control ahead of it would
    // shift this count.
    const auto& focused = bench.frame({tg::KeyStroke{tg::Key::Tab, {}}});
    const tg::Rect contrast{{736.5f, 471.5f}, {894.5f, 491.5f}};
    int outlines = 0;
    for (const tg::RectShape& r : focused.shapes_of<tg::RectShape>())
        if (r.rect == contrast.grown(2) && r.radius == 2 &&
            r.stroke == tg::Stroke{1.5f, k_text, tg::StrokePlacement::Outside})
            ++outlines;
    EXPECT_EQ(outlines, 1) << "the focus outline at m = 1";
    // Focus carries over from the previous frame, so Space acts on the contrast toggle without any
    // pointer input.
    bench.frame({tg::KeyStroke{tg::Key::Space, {}}});
    EXPECT_TRUE(bench.editor().session().high_contrast) << "keyboard activation is a click";
    EXPECT_FALSE(bench.editor().session().reduced_motion);
}

// ---- note display ----

struct NoteShapes {
    // The painted parts of the note display. The name also holds its halo copies, so its size
    // tells whether the note glows.
    std::vector<tg::TextShape> name;
    std::vector<tg::RectShape> halo;
    std::vector<tg::RectShape> needle;
};
NoteShapes note_shapes(const tg::RecordingPainter& p, std::string_view name) {
    NoteShapes out;
    out.name = texts_of(p, name);
    for (const tg::RectShape& r : p.shapes_of<tg::RectShape>()) {
        // Halo and needle are recognised by size, 11 by 24 and 3.5 by 20, because their place
        // moves with the cents. The small tolerance absorbs rounding in width and height, which
        // are differences of float coordinates.
        if (std::fabs(r.rect.width() - 11) < 1e-4f && std::fabs(r.rect.height() - 24) < 1e-4f) out.halo.push_back(r);
        if (std::fabs(r.rect.width() - 3.5f) < 1e-4f && std::fabs(r.rect.height() - 20) < 1e-4f)
            out.needle.push_back(r);
    }
    return out;
}

TEST(NoteDisplayTest, InTuneNoteIsLitWithGlowAndHalo) {
    Bench bench;
    // The word packs the note above the low byte and the cents plus 128 in it: 0x3C is 60, or C4,
    // and 0x80 is 128, or 0 cents.
    bench.set_note(0x3C80);
    bench.tick();
    bench.settled();
    // Moves the block counter again, so the note counts as fresh in the frame that is checked,
    // whatever time the settling took.
    bench.tick();
    const auto s = note_shapes(bench.frame(), "C4");
    ASSERT_EQ(s.name.size(), 13u);
    EXPECT_EQ(s.name.back().color, k_lit);
    ASSERT_EQ(s.halo.size(), 1u);
    EXPECT_EQ(s.halo[0].fill, k_in_tune_halo);
    // The zero point at x 369 is the middle of the note area, which runs from 84 to 654.
    EXPECT_EQ(s.halo[0].rect.center(), (tg::Vec2{369, 213}));
    EXPECT_EQ(s.halo[0].radius, 2);
    ASSERT_EQ(s.needle.size(), 1u);
    EXPECT_EQ(s.needle[0].rect.center(), (tg::Vec2{369, 213}));
    EXPECT_EQ(s.needle[0].fill, k_lit);
    EXPECT_EQ(s.needle[0].radius, 1);
}

TEST(NoteDisplayTest, TuneToleranceAndNeedlePlace) {
    struct Case {
        int cents;
        bool in_tune;
        float needle_x;
    };
    // The needle moves 3.8 per cent: 5 cents give 19, 6 give 22.8 and 50 give 190. The tolerance
    // includes 5 cents on both sides, and 6 is already out of tune.
    const Case cases[] = {{5, true, 369 + 19},      {-5, true, 369 - 19},    {6, false, 369 + 22.8f},
                          {-6, false, 369 - 22.8f}, {-50, false, 369 - 190}, {50, false, 369 + 190}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cents);
        // A new bench for each case keeps the needle and the note watch free of the previous one,
        // and reduced motion lets the needle be read at its target.
        Bench bench("high_contrast=0\nreduced_motion=1\n");
        // Adding 128 keeps the low byte positive, so negative cents do not spill into the note
        // bits: -50 is stored as 78.
        bench.set_note(std::uint32_t((60 << 8) | (c.cents + 128)));
        bench.tick();
        const auto s = note_shapes(bench.settled(), "C4");
        ASSERT_FALSE(s.name.empty());
        EXPECT_EQ(s.name.size(), c.in_tune ? 13u : 1u);
        EXPECT_EQ(s.name.back().color, c.in_tune ? k_lit : k_text);
        EXPECT_EQ(s.halo.size(), c.in_tune ? 1u : 0u);
        ASSERT_EQ(s.needle.size(), 1u);
        EXPECT_NEAR(s.needle[0].rect.center().x, c.needle_x, 1e-3);
    }
}

TEST(NoteDisplayTest, AFrozenCounterHidesTheNoteAfterHalfASecond) {
    Bench bench;
    bench.set_note(0x3C80);
    bench.tick();
    bench.settled();
    bench.tick();
    // The counter moved just before, so the frame at t0 is the first to see its new value and
    // starts the half second there.
    const double t0 = bench.time() + 1.0;
    EXPECT_EQ(note_shapes(bench.frame({}, t0), "C4").needle.size(), 1u);
    EXPECT_EQ(note_shapes(bench.frame({}, t0 + 0.499), "C4").needle.size(), 1u);
    // The limit is strict: a note is shown while less than 0.5 s has passed, so 0.499 still shows
    // it and exactly 0.5 does not.
    const auto gone = note_shapes(bench.frame({}, t0 + 0.5), "C4");
    EXPECT_TRUE(gone.name.empty());
    EXPECT_TRUE(gone.needle.empty());
    EXPECT_EQ(bench.frame({}, t0 + 0.6).shapes_of<tg::LineShape>().size(), 11u) << "the ticks stay";
    bench.tick();
    EXPECT_EQ(note_shapes(bench.frame({}, t0 + 0.7), "C4").name.size(), 13u) << "back at once";
}

TEST(NoteDisplayTest, DecisionKeepsTheWatchForTheNoNoteWordAndSeesAWrap) {
    // Calls the decision directly with chosen times, without painting. The owner must outlive the
    // reference taken from it.
    const auto owner = QuorlParams::create();
    QuorlParams& params = *owner;
    Session session;
    // Starts at the largest 32-bit value so that a single block wraps the counter.
    params.live_note().set_blocks(0xFFFFFFFFu);
    // 0x28 is note 40, and 0x83 is 131, which is 3 cents above the offset of 128.
    params.live_note().publish(0x2883);
    NoteView v = decide_note(params.live_note(), session, 10.0);
    EXPECT_TRUE(v.shown);
    EXPECT_EQ(v.note, 40);
    EXPECT_EQ(v.cents, 3);
    EXPECT_EQ(session.note_watch, (NoteWatch{0xFFFFFFFFu, 10.0}));
    params.live_note().count_block();  // wraps to 0
    v = decide_note(params.live_note(), session, 20.0);
    EXPECT_TRUE(v.shown);
    // After the wrap the counter is smaller than the watched value and must still count as
    // movement, so the decision has to test for a difference, not for an increase.
    EXPECT_EQ(session.note_watch, (NoteWatch{0, 20.0}));
    params.live_note().clear();
    // The counter goes on to 1 while no note is published. The watch stays at 0, so when the note
    // returns the counter differs from it and the note shows immediately.
    params.live_note().count_block();
    v = decide_note(params.live_note(), session, 30.0);
    EXPECT_FALSE(v.shown);
    EXPECT_EQ(session.note_watch, (NoteWatch{0, 20.0})) << "the no-note word leaves the watch alone";
    params.live_note().publish(0x2883);
    EXPECT_TRUE(decide_note(params.live_note(), session, 40.0).shown) << "a new counter value shows at once";
    EXPECT_EQ(session.note_watch, (NoteWatch{1, 40.0}));
    // The counter is unchanged, so the elapsed time decides. With a NaN time the comparison with
    // the limit is false, and the note is hidden.
    EXPECT_FALSE(decide_note(params.live_note(), session, k_nan).shown) << "a NaN difference is not less";
}

TEST(NoteDisplayTest, NoNoteWordPaintsOnlyTheTicks) {
    Bench bench;
    // Processing runs but no note is published, so a moving counter alone must not bring up a name
    // or needle.
    bench.tick();
    const auto& p = bench.settled();
    EXPECT_TRUE(note_shapes(p, "C4").needle.empty());
    EXPECT_EQ(p.shapes_of<tg::LineShape>().size(), 11u);
}

TEST(NoteDisplayTest, HighContrastIsWhiteWithoutGlow) {
    Bench bench("high_contrast=1\nreduced_motion=0\n");
    bench.set_note(0x3C80);
    bench.tick();
    const auto& p = bench.settled();
    const auto s = note_shapes(p, "C4");
    ASSERT_EQ(s.name.size(), 1u);
    EXPECT_EQ(s.name[0].color, k_white);
    EXPECT_TRUE(s.halo.empty());
    ASSERT_EQ(s.needle.size(), 1u);
    EXPECT_EQ(s.needle[0].fill, k_white);
    const auto lines = p.shapes_of<tg::LineShape>();
    ASSERT_EQ(lines.size(), 12u) << "the header line, then eleven ticks";
    for (int k = -5; k <= 5; ++k) {
        const tg::LineShape& t = lines[std::size_t(k + 6)];
        EXPECT_NEAR(t.a.x, 369 + 38.0f * float(k), 1e-3);
        EXPECT_EQ(t.color, k_white);
        EXPECT_EQ(t.width, k == 0 ? 1.6f : 1.0f);
        EXPECT_NEAR(t.b.y - t.a.y, k == 0 ? 18 : 8, 1e-4);
    }
}

TEST(NoteDisplayTest, NoteNamesInTheFrame) {
    // The note part is signed: the upper 24 bits of 0xFFFFFF80 are all ones and must be read as
    // -1, giving B-2. These words lie within the tuning tolerance, so 13 copies are expected
    // throughout.
    const std::pair<std::uint32_t, const char*> cases[] = {{(11u << 8) | 128, "B-1"},  {(12u << 8) | 128, "C0"},
                                                           {(130u << 8) | 128, "Bb9"}, {(0u << 8) | 128, "C-1"},
                                                           {(40u << 8) | 131, "E2"},   {0xFFFFFF80u, "B-2"}};
    for (const auto& [word, name] : cases) {
        Bench bench;
        bench.set_note(word);
        bench.tick();
        EXPECT_EQ(texts_of(bench.settled(), name).size(), 13u) << name;
    }
}

// The real plug-in logic in this process: A2 played with the drop at −5
// sounds E2, and the display says so in tune while processing runs.
TEST(NoteDisplayTest, RealEngineShowsTheSoundingNoteAndHidesItWhenProcessingStops) {
    Bench bench;
    QuorlParams& params = *bench.params_;
    // Power and the drop are set before the state is built from the same params that the bench's
    // editor reads.
    params.set_plain(k_power_id, 1.0);
    params.set_plain(k_drop_id, -5.0);
    QuorlDspState state(params);
    constexpr double k_rate = 48000;
    constexpr std::uint32_t k_block = 480;
    Quorl::reset(state, params, {k_rate, k_block});
    std::vector<float> in(k_block), out_l(k_block), out_r(k_block);
    // Runs on across blocks and across calls to run, so the sine has no jump in phase at block
    // borders.
    std::uint64_t frame_index = 0;
    // A block of 480 samples at 48 kHz is 10 ms. The tone is 110 Hz, or A2, fed to both channels;
    // five semitones lower is note 45 - 5 = 40, or E2.
    const auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::uint32_t i = 0; i < k_block; ++i)
                in[i] = 0.5f * float(std::sin(2.0 * M_PI * 110.0 * double(frame_index++) / k_rate));
            const float* inputs[] = {in.data(), in.data()};
            float* outputs[] = {out_l.data(), out_r.data()};
            const AudioBlock block{std::span<const float* const>(inputs, 2), std::span<float* const>(outputs, 2), 0,
                                   k_block};
            Quorl::process(state, params, block, ProcessContext{});
        }
    };
    bench.settled();
    run(100);  // one second of audio
    bench.frame();
    // Another 30 ms moves the block counter after the previous frame, so the next frame sees
    // processing still running.
    run(3);
    const auto& p = bench.frame();
    const auto name = texts_of(p, "E2");
    ASSERT_EQ(name.size(), 13u) << "in tune, with glow";
    EXPECT_EQ(name.back().color, k_lit);

    // No block is processed after this point, so the counter stands still: the note is still there
    // after a quarter of a second and gone at half a second.
    const double stopped = bench.time();
    EXPECT_EQ(texts_of(bench.frame({}, stopped + 0.25), "E2").size(), 13u);
    EXPECT_TRUE(texts_of(bench.frame({}, stopped + 0.5), "E2").empty());
}

}  // namespace
}  // namespace quorl::editor
