/*
 * Tests the skin knob from its pure functions up to whole gestures. The first tests check layout,
 * painted shapes and value texts against worked numbers. The later ones use KnobRun, which shows
 * one knob frame after frame and feeds its Set events back into its value, as a host would. They
 * drive drags, resets, scrolling, keys and accessibility requests, and look at the Begin, Set and
 * End entries each produces. The last two cover drags that are interrupted or reset midway.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <memory>
#include <numbers>
#include <random>

#include "talvo/gui/toolkit/editor.hpp"
#include "widgets/knob.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_pi = std::numbers::pi_v<float>;
constexpr std::uint32_t k_param = 12;
// The painted coordinates below follow from this cell at scale 1, so a change here invalidates
// them.
const Rect k_cell{{0, 0}, {60, 80}};  // knob (6.6, 16.6)-(53.4, 63.4), centre (30, 40)
const Vec2 k_centre{30, 40};

// The default of 0.2 differs from the starting value, so a reset from 0.5 is visible as a change.
SkinKnob mix_knob(float value = 0.5f) {
    SkinKnob k;
    k.param_id = k_param;
    k.label = "Mix";
    k.group = "Reverb";
    k.format = {ValueFormat::Percent{}};
    k.value = value;
    k.default_value = 0.2f;
    k.size = KnobSize::Medium;
    return k;
}

TEST(KnobTest, GeometryHasLabelBandKnobSquareAndValueBand) {
    const KnobGeometry g = KnobGeometry::create(k_cell, KnobSize::Medium, 1.0f);
    // The bands are 12.825 high, 1.35 times the 9.5 font checked below. The value band therefore
    // starts at 80 - 12.825 = 67.175.
    EXPECT_TRUE(same_rect(g.label_rect, {{0, 0}, {60, 12.825f}}));
    EXPECT_TRUE(same_rect(g.value_rect, {{0, 67.175f}, {60, 80}}));
    EXPECT_TRUE(same_rect(g.knob_rect, {{6.6f, 16.6f}, {53.4f, 63.4f}}));
    // Too narrow: the square shrinks to the width, below the label band;
    // too small: to nothing.
    EXPECT_TRUE(same_rect(KnobGeometry::create({{0, 0}, {20, 80}}, KnobSize::Large, 1.0f).knob_rect,
                          {{0, 15.525f}, {20, 35.525f}}));
    // With a height of 20, the two text bands leave no room for the square. Its width must come
    // out as 0, not negative.
    const KnobGeometry none = KnobGeometry::create({{0, 0}, {60, 20}}, KnobSize::Small, 1.0f);
    EXPECT_EQ(none.knob_rect.width(), 0.0f);
    // show() lays out with min_font when it is larger (NaN ignored).
    SkinKnob k = mix_knob();
    // 20 is above the knob's own 9.5, so it wins. The NaN further down must leave 9.5 in place.
    k.min_font = 20.0f;
    KitHarness h;
    const auto f = h.frame({}, [&](Ui& ui, GestureSink& sink) { k.show(ui, k_cell, 1.0f, editor_skin(), sink); });
    EXPECT_EQ(f.shapes_of<TextShape>().at(0).size, 20.0f);
    k.min_font = k_nan;
    const auto g2 = h.frame({}, [&](Ui& ui, GestureSink& sink) { k.show(ui, k_cell, 1.0f, editor_skin(), sink); });
    EXPECT_EQ(g2.shapes_of<TextShape>().at(0).size, 9.5f);
}

// Paints one frame in a new harness, so no hover, focus or drag carries over between calls. The
// geometry is built first and passed to show_at(), the path that skips the layout in show().
KitHarness::Frame paint(const SkinKnob& k, const Skin& skin = editor_skin(), float scale = 1.0f,
                        std::vector<InputEvent> events = {}) {
    KitHarness h;
    const KnobGeometry g = KnobGeometry::create(k_cell, k.size, scale);
    return h.frame(std::move(events), [&](Ui& ui, GestureSink& sink) { k.show_at(ui, g, scale, skin, sink); });
}

// A point on a circle round the knob's centre. Angle 0 is straight up and positive angles run
// clockwise, as y grows downwards: at(10, pi / 2) is (40, 40).
Vec2 at(float radius, float angle) {
    return {k_centre.x + radius * std::sin(angle), k_centre.y - radius * std::cos(angle)};
}

TEST(KnobTest, PaintsTrackArcBodyPointerAndTexts) {
    const Skin skin = editor_skin();
    const auto f = paint(mix_knob(0.5f));
    const auto lines = f.shapes_of<PolylineShape>();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].points.size(), 41u);
    // The track has radius 20.4 and starts at -135 degrees, so both offsets are 20.4 × sin 45° =
    // 14.425: left of the centre and below it.
    EXPECT_NEAR(lines[0].points[0].x, 30 - 14.425f, 1e-3f);
    EXPECT_NEAR(lines[0].points[0].y, 40 + 14.425f, 1e-3f);
    EXPECT_EQ(lines[0].width, 2.2f);
    EXPECT_EQ(lines[0].color, skin.line);
    EXPECT_EQ(lines[1].color, skin.accent);
    EXPECT_NEAR(lines[1].points.back().x, 30, 1e-4f) << "0.5 ends straight up";
    EXPECT_NEAR(lines[1].points.back().y, 40 - 20.4f, 1e-4f);
    // Listed in painting order. Recorded text is 4.75 wide per character, half the font size:
    // "Mix" is 14.25 wide and starts 7.125 left of the centre, "50 %" is 19 wide and starts 9.5
    // left. Vertically, a text's middle lies on its band's middle, 12.825 / 2 = 6.4125. The
    // pointer's width is 0.12 × 17.8 = 2.136.
    const std::vector<Shape> body{
        disc({30, 42}, 17.8f, Rgba::black(200)),
        disc(k_centre, 17.8f, Rgba::opaque(58, 58, 58)),
        ring(k_centre, 17.8f, 1.0f, skin.line),
        disc(k_centre, 0.86f * 17.8f, Rgba::opaque(26, 26, 26)),
        disc({30 - 0.12f * 17.8f, 40 - 0.12f * 17.8f}, 0.66f * 17.8f, Rgba::opaque(40, 40, 40)),
        LineShape{at(0.25f * 17.8f, 0), at(0.86f * 17.8f, 0), 2.136f, skin.text},
        TextShape{RecordingPainter::k_proportional, 9.5f, {30 - 7.125f, 6.4125f - 4.75f}, "Mix", skin.dim, 0.0f},
        TextShape{RecordingPainter::k_monospace, 9.5f, {30 - 9.5f, 73.5875f - 4.75f}, "50 %", skin.text, 0.0f},
    };
    // Skips the track and the value arc, which were checked above.
    EXPECT_TRUE(same_shapes({f.shapes.begin() + 2, f.shapes.end()}, body));
}

TEST(KnobTest, ArcsPointersAndFacesByValueAndLook) {
    // NaN paints as 0: no value arc, pointer at −135°.
    auto f = paint(mix_knob(k_nan));
    // The one remaining polyline is the track.
    EXPECT_EQ(f.shapes_of<PolylineShape>().size(), 1u);
    const LineShape pointer = f.shapes_of<LineShape>().back();
    EXPECT_TRUE(same_shape(
        pointer, LineShape{at(4.45f, -0.75f * k_pi), at(0.86f * 17.8f, -0.75f * k_pi), 2.136f, editor_skin().text}));
    EXPECT_EQ(f.shapes_of<TextShape>().back().text, "0 %");

    SkinKnob bipolar = mix_knob(0.5f);
    bipolar.bipolar = true;
    f = paint(bipolar);
    EXPECT_EQ(f.shapes_of<PolylineShape>().size(), 1u) << "no arc at the centre";
    // The bipolar knob's centre mark: 6 long, across the track at radius 20.4. It is painted
    // before the pointer, hence front() here and back() for the pointer above.
    EXPECT_TRUE(same_shape(f.shapes_of<LineShape>().front(),
                           LineShape{{30, 40 - 20.4f + 3}, {30, 40 - 20.4f - 3}, 1.2f, editor_skin().text}));
    bipolar.value = 0.75f;
    f = paint(bipolar);
    const PolylineShape arc = f.shapes_of<PolylineShape>().at(1);
    // The sweep is 1.5 pi, so 0.75 lies (0.75 - 0.5) × 1.5 pi = 3 pi / 8 right of the top. The
    // arc's ends are wrapped in a line of zero width so that same_shape() compares just the two
    // points.
    EXPECT_TRUE(same_shape(LineShape{arc.points.front(), arc.points.back(), 0.0f, {}},
                           LineShape{at(20.4f, 0), at(20.4f, 3 * k_pi / 8), 0.0f, {}}));

    Skin textured = editor_skin();
    textured.knob_face = TextureId{5};
    SkinKnob face = mix_knob();
    face.face_brightness = 0.7f;
    EXPECT_EQ(paint(face, textured).shapes_of<ImageShape>().at(0).tint, Rgba::opaque(179, 179, 179))
        << "f32: 178.5 rounds up";
    face.bypassed = true;
    // 90 fits half of the rounded 179, 89.5 rounded up. Halving the brightness before rounding
    // would give 89.25 and so 89.
    EXPECT_EQ(paint(face, textured).shapes_of<ImageShape>().at(0).tint, Rgba::opaque(90, 90, 90));

    SkinKnob off = mix_knob();
    off.bypassed = true;
    const auto discs = paint(off).shapes_of<CircleShape>();
    // Bypassing halves alpha along with the colours: 58 becomes 29, and 255 becomes 127.5, rounded
    // to 128. Index 1 is the body and 3 the inner cap, in the painting order listed in the test
    // above.
    EXPECT_EQ(discs.at(1).fill, (Rgba{29, 29, 29, 128}));
    EXPECT_EQ(discs.at(3).fill, (Rgba{13, 13, 13, 128}));

    // Hovered: a ring at r + s in dim × 0.6.
    const auto hovered = paint(mix_knob(), editor_skin(), 1.0f, {PointerMoved{k_centre}}).shapes_of<CircleShape>();
    // The ring is painted last. Its colour is dim with the four channels scaled: 170 × 0.6 = 102,
    // 176 × 0.6 = 105.6, rounded to 106, and 255 × 0.6 = 153.
    EXPECT_TRUE(same_shape(hovered.back(), ring(k_centre, 18.8f, 1.0f, {102, 106, 108, 153})));

    // At a scale of 0.25 the pointer's bounds cross: 1.5 wide.
    EXPECT_EQ(paint(mix_knob(), editor_skin(), 0.25f).shapes_of<LineShape>().back().width, 1.5f);
}

TEST(KnobTest, ValueFormats) {
    const std::string_view three[] = {"one", "two", "three"};
    struct Case {
        ValueFormat format;
        float v;
        const char* text;
        float physical;
    };
    // Linear from -12 to 12 at 0.75 is -12 + 0.75 × 24 = 6. Log from 20 to 20000 is 20 × 1000^v;
    // 999.6 shows as "1000 Hz", so the switch to kHz looks at the value before rounding. With
    // three choices, 0.25 × 2 = 0.5 rounds up to index 1 and 0.2 × 2 = 0.4 down to 0. An input of
    // 2.0 is clamped to the top of the range.
    const Case cases[] = {
        {{ValueFormat::Percent{}}, 0.5f, "50 %", 50},
        {{ValueFormat::Percent{}}, k_nan, "0 %", 0},
        {{ValueFormat::BipolarPercent{}}, 0.0f, "-100 %", -100},
        {{ValueFormat::BipolarPercent{}}, 0.5f, "0 %", 0},
        {{ValueFormat::BipolarPercent{}}, 0.4999f, "0 %", 0.4999f * 200 - 100},
        {{ValueFormat::BipolarPercent{}}, 1.0f, "+100 %", 100},
        {{ValueFormat::Linear{-12, 12, 1, "dB"}}, 0.5f, "0.0 dB", 0},
        {{ValueFormat::Linear{-12, 12, 1, "dB"}}, 0.75f, "+6.0 dB", 6},
        {{ValueFormat::Linear{-12, 12, 1, "dB"}}, 0.0f, "-12.0 dB", -12},
        {{ValueFormat::Linear{0, 10, 0, ""}}, 0.25f, "2", 2.5f},  // an exact tie goes to even
        {{ValueFormat::Linear{0, 10, 2, "ms"}}, 2.0f, "10.00 ms", 10},
        {{ValueFormat::Log{20, 20000, "Hz"}}, 0.0f, "20 Hz", 20},
        {{ValueFormat::Log{20, 20000, "Hz"}}, float(std::log(49.98) / std::log(1000.0)), "1000 Hz", 999.6f},
        {{ValueFormat::Log{20, 20000, "Hz"}}, 1.0f, "20.0 kHz", 20000},
        {{ValueFormat::Log{1, 10000, "ms"}}, 0.0f, "1.0 ms", 1},
        {{ValueFormat::Log{1, 10000, "ms"}}, 1.0f, "10000 ms", 10000},  // kHz only for Hz
        {{ValueFormat::Log{0, 10, ""}}, 0.5f, "5.0", 5},                // not positive: linear
        {{ValueFormat::Choices{three}}, 0.25f, "two", 1},
        {{ValueFormat::Choices{three}}, 0.2f, "one", 0},
        {{ValueFormat::Choices{}}, 0.7f, "", 0},
        {{ValueFormat::Custom{[](float v) { return std::string(v > 0.5f ? "high" : "low"); }}}, 0.75f, "high", 75},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.format.format(c.v), c.text) << c.text;
        // The tolerance absorbs float error in the logarithmic cases; near 20000 a float still
        // resolves about 0.002.
        EXPECT_NEAR(c.format.physical(c.v), c.physical, 0.02f) << c.text;
    }
    EXPECT_EQ(signed_text(k_nan, 1, "dB"), "nan dB") << "NaN has no sign";
    // The sign follows the rounded text: -0.04 rounds to zero at one decimal and loses its minus,
    // while -0.06 rounds to -0.1 and keeps it.
    EXPECT_EQ(signed_text(-0.04f, 1, ""), "0.0");
    EXPECT_EQ(signed_text(-0.06f, 1, ""), "-0.1");
}

TEST(KnobTest, FixedDecimalsMatchTheCLocaleFormatting) {
    // A fixed seed, so a failing sample comes back on the next run of the same build.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-8, 12), decimals(0, 6);
    for (int i = 0; i < 20000; ++i) {
        // Scaling by powers of two from 2^-8 to 2^12 covers values near zero as well as values up
        // to 4096, in both signs.
        const float x = std::ldexp(mantissa(rng), exponent(rng));
        const int n = decimals(rng);
        char expected[128];
        // Widening to double is exact, so snprintf rounds the very value that fixed_text() was
        // given. It serves as the reference as long as the C locale has a decimal point.
        std::snprintf(expected, sizeof expected, "%.*f", n, double(x));
        ASSERT_EQ(fixed_text(x, std::uint8_t(n)), expected) << x << " with " << n;
    }
}

// A comma-decimal locale: C++ streams through a numpunct facet, C through a
// German locale (built with localedef on Linux when the system has the
// sources; Windows has its locales built in).
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

#ifdef _WIN32
// Returns an empty text on success and otherwise the reason, which the test below shows when it
// skips.
std::string load_comma_decimal_c_locale() {
    return std::setlocale(LC_ALL, "German_Germany.1252") ? "" : "German_Germany.1252 could not be loaded";
}
#else
std::string load_comma_decimal_c_locale() {
    // A fixed place below the temporary directory, so a later run can use the locale built by an
    // earlier one.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "widgets-knob-locale";
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    const bool built = std::filesystem::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC");  // from an earlier run
    // localedef runs only when nothing was built before. A failure leads to a skip, not a test
    // failure, because the system may lack the locale sources.
    if (!built && std::system(cmd.c_str()) != 0) return "no de_DE locale sources for the C locale part";
    ::setenv("LOCPATH", dir.c_str(), 1);
    // glibc looks at LOCPATH while it loads a locale, so the variable is set just before this call
    // and removed right after. The loaded locale stays in effect.
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ::unsetenv("LOCPATH");
    return set ? "" : "de_DE.UTF-8 could not be loaded";
}
#endif

TEST(KnobTest, FormatsIgnoreACommaDecimalLocale) {
    const ValueFormat db{ValueFormat::Linear{-12, 12, 1, "dB"}};
    // The locale takes ownership of the facet and deletes it with its last copy, so the new needs
    // no delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    EXPECT_EQ(db.format(0.75f), "+6.0 dB");
    // Restored before the C part starts: making a named locale global also sets the C locale,
    // which would undo the German one loaded next.
    std::locale::global(previous);

    // The skip leaves the test here; the stream check above has run by then.
    if (const std::string why = load_comma_decimal_c_locale(); !why.empty()) GTEST_SKIP() << why;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 6.0);
    // Formatted while the comma locale is active. The locale is put back before the checks, so
    // that neither their output nor later tests see it.
    const std::string formatted = db.format(0.75f);
    std::setlocale(LC_ALL, "C");
    // Without this check, the next one would also pass if the locale had never taken effect.
    EXPECT_STREQ(probe, "6,0") << "the locale does use a comma";
    EXPECT_EQ(formatted, "+6.0 dB");
}

TEST(KnobTest, KnobFunctions) {
    struct Label {
        const char* text;
        bool technical;
    };
    // In these cases a Q counts when no letter follows it: "Q2" is technical and "QUALITY" is not,
    // and "QQ" passes by its second Q. The entries with escaped bytes try the same with characters
    // outside ASCII.
    const Label labels[] = {{"Q", true},        {"EQ", true},    {"HIGH Q", true},
                            {"80 HZ", true},    {"Q2", true},    {"Q\xC2\xB7", true},
                            {"QUALITY", false}, {"TONE", false}, {"Q\xC3\x89", false},
                            {"", false},        {"QQ", true},    {"\xCE\xA9Q\xD0\x96", false}};
    for (const Label& l : labels) EXPECT_EQ(technical_label(l.text), l.technical) << l.text;
    EXPECT_EQ(label_font("EQ", 9.5f), (LabelFont{9.5f, FontFamily::Monospace}));
    EXPECT_EQ(label_font("QUALITY", 9.5f), (LabelFont{9.5f, FontFamily::Proportional}));

    // A plain drag covers the full range in 220 points, so 110 up adds 0.5. A fine drag needs
    // 1320: 132 down takes away 0.1.
    EXPECT_EQ(drag_value(0.5f, -110.0f, false, 1.0f), 1.0f);
    EXPECT_EQ(drag_value(0.5f, 132.0f, true, 1.0f), 0.4f);
    EXPECT_EQ(drag_value(0.5f, -1e9f, false, 0.0f), 1.0f) << "scale floored at 0.01";
    EXPECT_EQ(value_angle(k_nan), -0.75f * k_pi);
    EXPECT_EQ(value_angle(0.5f), 0.0f);
    // A bipolar span runs between the value and 0.5, smaller end first; a plain one starts at 0.
    EXPECT_EQ(arc_span(0.25f, true), (std::pair{0.25f, 0.5f}));
    EXPECT_EQ(arc_span(0.25f, false), (std::pair{0.0f, 0.25f}));
    // Five steps are 0, 0.25, 0.5, 0.75 and 1: 0.6 × 4 = 2.4 rounds to 2, giving 0.5.
    EXPECT_EQ(quantize(0.6f, true, 5), 0.5f);
    EXPECT_EQ(quantize(0.6f, true, 1), 0.6f) << "fewer than 2 steps: continuous";
    EXPECT_EQ(quantize(k_nan, true, 5), 0.0f);
    // Page keys move by 0.1 and fine arrows by 0.001. The expected sides repeat the float sum,
    // because the comparison is exact. A stepped knob moves one whole step even with fine set,
    // hence 0.75.
    EXPECT_EQ(key_target(0.5f, Key::PageDown, false, false, 0), 0.5f - 0.1f);
    EXPECT_EQ(key_target(0.5f, Key::Up, true, false, 0), 0.5f + 0.001f);
    EXPECT_EQ(key_target(0.5f, Key::Up, true, true, 5), 0.75f);
    // An empty result marks a key that does not change the value; this differs from a target equal
    // to the current value.
    EXPECT_FALSE(key_target(0.5f, Key::Tab, false, false, 0).has_value());
    EXPECT_FALSE(key_target(0.5f, Key::Enter, false, false, 0).has_value());
    EXPECT_EQ(sanitize(std::numeric_limits<float>::infinity()), 0.0f);
}

// Runs frames of one knob through the harness; `value` follows the edits.
struct KnobRun {
    KitHarness harness;
    SkinKnob knob = mix_knob();
    Skin skin = editor_skin();
    bool shown = true;
    Response response;
    KitHarness::Frame frame(std::vector<InputEvent> events, double dt = 1.0 / 60.0) {
        return harness.frame(
            std::move(events),
            [&](Ui& ui, GestureSink& sink) {
                // The frame still runs without the knob, and response keeps what the last shown
                // frame returned.
                if (!shown) return;
                const std::size_t before = harness.sink().events.size();
                response = knob.show(ui, k_cell, 1.0f, skin, sink);
                // Takes over the values sent in this frame only, after the knob has been shown, so
                // the new value appears from the next frame on. With several Sets, the last one
                // wins.
                for (std::size_t i = before; i < harness.sink().events.size(); ++i)
                    if (harness.sink().events[i].second.kind == GestureEvent::Kind::Set)
                        knob.value = harness.sink().events[i].second.value;
            },
            dt);
    }
    // Returns a copy, so a caller can keep it and compare it with the list after later frames.
    std::vector<VectorSink::Entry> all() { return harness.sink().events; }
};

std::vector<VectorSink::Entry> sets_of(const std::vector<VectorSink::Entry>& events) {
    std::vector<VectorSink::Entry> out;
    for (const auto& e : events)
        if (e.second.kind == GestureEvent::Kind::Set) out.push_back(e);
    return out;
}

::testing::AssertionResult one_edit(const std::vector<VectorSink::Entry>& events, float value) {
    // The size is tested first: || stops there, so a shorter list is never indexed. The parameter
    // id is not compared.
    if (events.size() != 3 || events[0].second != GestureEvent::begin() || events[2].second != GestureEvent::end() ||
        events[1].second.kind != GestureEvent::Kind::Set || std::fabs(events[1].second.value - value) > 1e-6f)
        return ::testing::AssertionFailure() << events.size() << " events, not Begin, Set(" << value << "), End";
    return ::testing::AssertionSuccess();
}

TEST(KnobTest, DragsMoveThroughTheAccumulator) {
    struct Case {
        const char* name;
        bool shift;
        std::uint32_t steps;
        std::vector<float> moves;  // upward, one frame each, after the press
        float last;
        std::size_t sets;
    };
    // Plain: the moves add up to 5, 35, 65, 95, 115 and 125, and the top is reached at 110; the
    // fifth Set is 1 and the sixth move changes nothing. Fine: 132 / 1320 = 0.1. Stepped: 20 up
    // gives 0.591 × 4 = 2.36, still step 2, while 28 up gives 0.627 × 4 = 2.51, step 3, which is
    // 0.75.
    const Case cases[] = {
        {"plain, clamped at 1", false, 0, {5, 30, 30, 30, 20, 10}, 1.0f, 5},
        {"fine", true, 0, {5, 60, 67}, 0.6f, 3},
        {"stepped, 20 up: no step yet", false, 5, {5, 15}, 0.5f, 0},
        {"stepped, 28 up: one step", false, 5, {5, 15, 8}, 0.75f, 1},
    };
    for (const Case& c : cases) {
        KnobRun run;
        run.knob.stepped = c.steps > 0;
        run.knob.steps = c.steps;
        Vec2 p = k_centre;
        if (c.shift) run.frame({ModifiersChanged{{true, false, false, false}}});
        run.frame({PointerMoved{p}, press(p)});
        for (float dy : c.moves) {
            // Up on the screen is a smaller y.
            p.y -= dy;
            run.frame({PointerMoved{p}});
        }
        const auto events = run.all();
        ASSERT_FALSE(events.empty()) << c.name;
        // Begin is expected even where no Set follows, as in the stepped case that never leaves
        // its step.
        EXPECT_EQ(events.front().second, GestureEvent::begin()) << c.name;
        const auto sets = sets_of(events);
        EXPECT_EQ(sets.size(), c.sets) << c.name;
        if (!sets.empty()) { EXPECT_NEAR(sets.back().second.value, c.last, 1e-5f) << c.name; }
        run.frame({release(p)});
        EXPECT_EQ(run.all().back().second, GestureEvent::end()) << c.name;
        // The release adds the End and nothing else; a repeated last Set would show up here.
        EXPECT_EQ(run.all().size(), events.size() + 1) << c.name;
    }
}

TEST(KnobTest, ResetsByDoubleClickOrCommandClickAlways) {
    // 0.2 is already the default: a reset from there must still send a complete edit.
    for (const float start : {0.5f, 0.2f}) {
        // Double click.
        KnobRun run;
        run.knob.value = start;
        run.frame({PointerMoved{k_centre}});
        run.frame(click(k_centre));
        // The second click comes one frame after the first, soon enough to count as a double
        // click. The scroll in the same frame must not add an edit of its own.
        const auto f = run.frame({press(k_centre), release(k_centre), ScrollEvent{{0, 1}, ScrollUnit::Lines}});
        EXPECT_TRUE(one_edit(f.gestures, 0.2f)) << "from " << start;
        // Ctrl+click, with a key in the same frame that must not apply.
        KnobRun ctrl_run;
        ctrl_run.knob.value = start;
        ctrl_run.frame({});
        // Tab gives the knob the focus. Without it, the Up key below would be ignored anyway and
        // prove nothing.
        ctrl_run.frame({key(Key::Tab)});
        const auto g = ctrl_run.frame({ModifiersChanged{{false, true, false, false}}, PointerMoved{k_centre},
                                       press(k_centre), release(k_centre), key(Key::Up)});
        EXPECT_TRUE(one_edit(g.gestures, 0.2f)) << "from " << start;
    }
}

TEST(KnobTest, ScrollStepsTheHoveredKnobAndConsumesIt) {
    struct Case {
        const char* name;
        float value;
        bool shift, hovered;
        std::uint32_t steps;
        std::optional<float> set;
        bool consumed;
    };
    // One line of scroll is 0.01, or 0.001 with Shift, or one whole step of 0.25. At the top
    // nothing is sent, yet the scroll is still consumed, so that it does not move on to something
    // else.
    const Case cases[] = {
        {"plain", 0.5f, false, true, 0, 0.51f, true},
        {"fine", 0.5f, true, true, 0, 0.501f, true},
        {"stepped", 0.5f, false, true, 5, 0.75f, true},
        {"at the top", 1.0f, false, true, 0, std::nullopt, true},
        {"not hovered", 0.5f, false, false, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        KnobRun run;
        run.knob.value = c.value;
        run.knob.stepped = c.steps > 0;
        run.knob.steps = c.steps;
        // Neither outcome expects -1, so it shows if the lambda never ran.
        float left = -1.0f;
        // (200, 200) lies outside the 60 × 80 cell.
        const Vec2 p = c.hovered ? k_centre : Vec2{200, 200};
        run.frame({ModifiersChanged{{c.shift, false, false, false}}, PointerMoved{p}});
        const auto f = run.harness.frame({ScrollEvent{{0, 1}, ScrollUnit::Lines}}, [&](Ui& ui, GestureSink& sink) {
            run.knob.show(ui, k_cell, 1.0f, run.skin, sink);
            // Read inside the frame, right after the knob, to see what it left for later widgets.
            left = ui.vertical_scroll();
        });
        if (c.set) {
            EXPECT_TRUE(one_edit(f.gestures, *c.set)) << c.name;
        } else {
            EXPECT_TRUE(f.gestures.empty()) << c.name;
        }
        EXPECT_EQ(left, c.consumed ? 0.0f : 1.0f) << c.name;
    }
}

TEST(KnobTest, KeysStepTheFocusedKnob) {
    struct Case {
        const char* name;
        std::vector<InputEvent> keys;
        std::optional<float> set;
        std::vector<Key> left;
    };
    // With Up and Down in one frame, Up applies although Down came first, and Down stays in the
    // list. Ctrl+Up is left unconsumed too, so that a shortcut elsewhere can take it.
    const Case cases[] = {
        {"Up", {key(Key::Up)}, 0.51f, {}},
        {"Page Down", {key(Key::PageDown)}, 0.4f, {}},
        {"Home", {key(Key::Home)}, 0.0f, {}},
        {"End", {key(Key::End)}, 1.0f, {}},
        {"Up and Down: Up only", {key(Key::Down), key(Key::Up)}, 0.51f, {Key::Down}},
        {"Ctrl+Up", {key(Key::Up, ctrl())}, std::nullopt, {Key::Up}},
        {"Escape only clears the focus", {key(Key::Escape)}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        KnobRun run;
        run.frame({});
        run.frame({key(Key::Tab)});
        // Without the focus, the cases that expect no edit would pass for the wrong reason.
        ASSERT_TRUE(run.response.has_focus) << c.name;
        const auto f = run.frame(c.keys);
        if (c.set) {
            EXPECT_TRUE(one_edit(f.gestures, *c.set)) << c.name;
        } else {
            EXPECT_TRUE(f.gestures.empty()) << c.name;
        }
        std::vector<Key> left;
        for (const KeyStroke& k : f.keys_left) left.push_back(k.key);
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(KnobTest, AccessibilityRequestsAndRecord) {
    // Has to be built exactly as the knob builds its own id, since requests find their widget by
    // it.
    const WidgetId id = WidgetId::from("vantrel-skin-knob").with(std::uint64_t{k_param});
    struct Case {
        const char* name;
        std::vector<AccessRequest> requests;
        std::optional<float> set;
    };
    // The requests of one frame merge into at most one edit: the last SetValue replaces the value,
    // then the net count of steps is added. 0.3 and one step up give 0.31; one up and one down
    // cancel out and send nothing.
    const Case cases[] = {
        {"set twice: the last", {{id, AccessAction::SetValue, 0.3}, {id, AccessAction::SetValue, 0.7}}, 0.7f},
        {"two up, one down",
         {{id, AccessAction::Increment, 0}, {id, AccessAction::Increment, 0}, {id, AccessAction::Decrement, 0}},
         0.51f},
        {"set then up", {{id, AccessAction::SetValue, 0.3}, {id, AccessAction::Increment, 0}}, 0.31f},
        {"equal counts", {{id, AccessAction::Increment, 0}, {id, AccessAction::Decrement, 0}}, std::nullopt},
        {"another widget", {{WidgetId::from("other"), AccessAction::SetValue, 0.9}}, std::nullopt},
    };
    for (const Case& c : cases) {
        KnobRun run;
        run.frame({});
        // Pushed between two frames, so the next frame is the one that handles them.
        for (const AccessRequest& r : c.requests) run.harness.ui().access_requests().push(r);
        const auto f = run.frame({});
        if (c.set) {
            EXPECT_TRUE(one_edit(f.gestures, *c.set)) << c.name;
        } else {
            EXPECT_TRUE(f.gestures.empty()) << c.name;
        }
    }

    KnobRun run;
    // The pointer rests on the knob because the tooltip is checked as well.
    auto f = run.frame({PointerMoved{k_centre}});
    ASSERT_EQ(f.access.size(), 1u);
    // Refers into f, so it may only be used until f is assigned again below.
    const AccessInfo& info = f.access[0].info;
    EXPECT_EQ(info.role, AccessRole::Slider);
    EXPECT_EQ(info.label, "Reverb Mix, 50 %");
    EXPECT_EQ(info.value, std::optional<double>(0.5));
    // The step is the float 0.01f widened to double, which is not the same number as 0.01.
    EXPECT_EQ(info.range, (std::optional<AccessRange>{{0.0, 1.0, double(0.01f)}}));
    EXPECT_EQ(info.actions, AccessAction::Increment | AccessAction::Decrement | AccessAction::SetValue);
    EXPECT_EQ(f.tooltip, std::optional<std::string>("Mix: 50 %. Drag up/down (Shift = fine), scroll, or arrow keys. "
                                                    "Double-click or Cmd-click resets."));
    run.knob.bypassed = true;
    run.knob.stepped = true;
    run.knob.steps = 5;
    f = run.frame({});
    EXPECT_EQ(f.access.at(0).info.label, "Reverb Mix, 50 %, bypassed");
    // Five steps have four gaps, so one step is 1 / 4.
    EXPECT_EQ(f.access.at(0).info.range->step, 0.25);
}

TEST(KnobTest, DragsThatEndWithoutTheKnobStillEnd) {
    // The window loses the focus mid-drag.
    KnobRun run;
    run.frame({PointerMoved{k_centre}, press(k_centre)});
    run.frame({PointerMoved{{30, 30}}});
    // The End must come in the frame that loses the focus, with no release event.
    const auto f = run.frame({WindowFocusLost{}});
    ASSERT_FALSE(f.gestures.empty());
    EXPECT_EQ(f.gestures.back().second, GestureEvent::end());

    // The drag ends in a frame the knob is not shown: the next frame that
    // shows it ends the gesture.
    KnobRun hidden;
    hidden.frame({PointerMoved{k_centre}, press(k_centre)});
    hidden.frame({PointerMoved{{30, 30}}});
    hidden.shown = false;
    // The release falls into a frame without the knob, so nothing can send the End at that moment.
    hidden.frame({release({30, 30})});
    hidden.shown = true;
    const auto g = hidden.frame({});
    // Only the End is owed; a Set here would change the value after the drag was over.
    EXPECT_EQ(g.gestures, (std::vector<VectorSink::Entry>{{k_param, GestureEvent::end()}}));
    EXPECT_TRUE(hidden.frame({}).gestures.empty()) << "once";
}

TEST(KnobTest, ResetDuringADragReachesTheHostAsOneGesture) {
    // An accessibility click during a drag resets while the drag's gesture is
    // open: the knob sends the reset's own Begin, Set, End inside it; the host
    // sink keeps the nesting away from the host.
    class Edits final : public talvo::gui::HostEdits {
    public:
        void begin_edit(std::uint32_t) override { calls.push_back("begin"); }
        void set_param(std::uint32_t, double) override { calls.push_back("set"); }
        void end_edit(std::uint32_t) override { calls.push_back("end"); }
        float get_meter(std::uint32_t) const override { return 0.0f; }
        std::vector<std::string> calls;
    };
    auto edits = std::make_shared<Edits>();
    HostContextSink host{talvo::gui::HostContext(edits)};
    // Passes each event on to both sinks: vector keeps what the knob sent, nesting included, and
    // host shows what is left after filtering.
    struct Both final : GestureSink {
        VectorSink* vector;
        HostContextSink* host;
        void gesture(std::uint32_t id, GestureEvent e) override {
            vector->gesture(id, e);
            host->gesture(id, e);
        }
    };
    KnobRun run;
    run.knob.value = 0.5f;
    const WidgetId id = WidgetId::from("vantrel-skin-knob").with(std::uint64_t{k_param});
    VectorSink seen;
    Both both;
    both.vector = &seen;
    both.host = &host;
    // Ignores the harness's own sink. KnobRun::frame() is not used either, so the knob's value
    // stays at 0.5 throughout.
    const auto show = [&](Ui& ui, GestureSink&) { run.knob.show(ui, k_cell, 1.0f, run.skin, both); };
    run.harness.frame({PointerMoved{k_centre}, press(k_centre)}, show);
    run.harness.frame({PointerMoved{{30, 30}}}, show);
    run.harness.ui().access_requests().push({id, AccessAction::Click, 0});
    // Ctrl is down in the frame that handles the Click, which makes it a reset. The pointer also
    // moves by one point, so the drag sends a Set of its own first.
    run.harness.frame({ModifiersChanged{{false, true, false, false}}, PointerMoved{{30, 29}}}, show);
    run.harness.frame({release({30, 29})}, show);
    std::vector<GestureEvent::Kind> kinds;
    for (const auto& e : seen.events) kinds.push_back(e.second.kind);
    using K = GestureEvent::Kind;
    // By frame: the press gives Begin; the first move Set; the third frame the drag's Set and then
    // the reset's Begin, Set, End; the release the last End.
    EXPECT_EQ(kinds, (std::vector<K>{K::Begin, K::Set, K::Set, K::Begin, K::Set, K::End, K::End}));
    ASSERT_FALSE(edits->calls.empty());
    EXPECT_EQ(edits->calls.front(), "begin");
    EXPECT_EQ(edits->calls.back(), "end");
    // The reset's inner Begin and End must not arrive, or the host would see the drag end while
    // the button is still down.
    EXPECT_EQ(std::count(edits->calls.begin(), edits->calls.end(), "begin"), 1);
    EXPECT_EQ(std::count(edits->calls.begin(), edits->calls.end(), "end"), 1);
}

}  // namespace
}  // namespace vantrel_amp_ui
