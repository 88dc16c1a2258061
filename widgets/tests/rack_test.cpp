/*
 * Pins the geometry, painting and input of a rack strip and of the column that stacks several
 * strips. Unit owns the data that a strip refers to; show_strip and show_column run one harness
 * frame and hand back its shapes, gestures and access records together with the widget's output.
 * The layout tests compare rectangles without painting. The others pick shapes out by paint order,
 * text or stroke width, so a change in the order of painting breaks them as surely as a change of
 * colour. Tests about clicks, scrolling and animation need several frames on the same harness.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "widgets/rack.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_tol = 1e-3f;  // f32 geometry over coordinates up to 800
constexpr std::string_view k_modes[] = {"ROOM", "PLATE", "HALL", "SPRING", "CAVE"};

// One effect unit's data, kept alive while strips view it. Parameter ids:
// enable `base`, mode base + 1, knobs base + 10 + i, more knobs base + 20 + j.
struct Unit {
    std::string name;
    std::uint32_t base = 0;
    std::vector<SkinKnob> knobs;
    std::vector<SkinKnob> more;
    // How many entries of k_modes the selector offers, from 0 to 5; with 0 the strip has no
    // selector.
    std::size_t choices = 0;

    // The strip refers to this Unit's name and knob lists, so the Unit has to outlive it and its
    // vectors must not grow in the meantime. The selector's span covers the first `choices`
    // entries of k_modes and must not reach past the fifth.
    RackStrip strip(bool enabled = true, bool expanded = false) const {
        RackStrip s;
        s.name = name;
        s.knobs = knobs;
        s.more_knobs = more;
        if (choices > 0) {
            Selector m;
            m.label = "Mode";
            m.choices = std::span<const std::string_view>(k_modes, choices);
            m.param_id = base + 1;
            s.mode = m;
        }
        s.enable_param = base;
        s.enabled = enabled;
        s.expanded = expanded;
        return s;
    }
};

// All knobs share the label and the percent format, so tests tell them apart by parameter id or
// position, not by text.
SkinKnob knob(std::uint32_t id, float value = 0.5f) {
    SkinKnob k;
    k.param_id = id;
    k.label = "Mix";
    k.format = {ValueFormat::Percent{}};
    k.value = value;
    return k;
}

// More than ten main knobs would run into the second row's ids, which begin at base + 20. Bases
// 100 apart, as in chain(), keep units separate: Drive's first knob is 110 and Chorus's is 210.
Unit unit(std::string name, std::uint32_t base, std::size_t knobs, std::size_t more, std::size_t choices = 0) {
    Unit u{std::move(name), base, {}, {}, choices};
    for (std::size_t i = 0; i < knobs; ++i) u.knobs.push_back(knob(base + 10 + std::uint32_t(i)));
    for (std::size_t j = 0; j < more; ++j) u.more.push_back(knob(base + 20 + std::uint32_t(j)));
    return u;
}

Rect r(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}}; }

// Neighbouring cells share an edge. Each edge is computed from its index and not by adding up
// widths, so rounding errors do not accumulate: four cells of 106.8 from 284.4 end at 711.6.
std::vector<Rect> row_of(std::size_t n, float x, float w, float top, float bottom) {
    std::vector<Rect> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(r(x + w * float(i), top, x + w * float(i + 1), bottom));
    return out;
}

// ASSERT_EQ returns from this helper only. It keeps the loop from reading past the shorter list,
// while the caller's remaining checks still run.
void expect_rects(const std::vector<Rect>& got, const std::vector<Rect>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_rect(got[i], want[i], k_tol)) << what << " " << i;
}

// Presence is compared first, because `want` may be dereferenced only once it is known to hold a
// value whenever `got` does.
void expect_optional_rect(const std::optional<Rect>& got, const std::optional<Rect>& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (got) { EXPECT_TRUE(same_rect(*got, *want, k_tol)) << what; }
}

void expect_layout(const RackStripLayout& got, const RackStripLayout& want, const std::string& name) {
    expect_rects(got.knob_rects, want.knob_rects, name + ": knob cells");
    expect_rects(got.more_rects, want.more_rects, name + ": more cells");
    // The number at the end of a failure message is the index in this list, in the order the text
    // names them: 0 is the whole rectangle, 4 the lamp and 6 the body. Both lists have to keep the
    // same order.
    expect_rects(
        {got.rect, got.row_rect, got.lead_rect, got.tail_rect, got.lamp_rect, got.name_rect, got.body_rect},
        {want.rect, want.row_rect, want.lead_rect, want.tail_rect, want.lamp_rect, want.name_rect, want.body_rect},
        name + ": rect, row, lead, tail, lamp, name, body");
    expect_optional_rect(got.selector_rect, want.selector_rect, name + ": selector");
    expect_optional_rect(got.expand_rect, want.expand_rect, name + ": expand");
    EXPECT_EQ(got.more_shown, want.more_shown) << name;
}

// The strip (0, 0)–(w, h) at scale 1 with lead ratio 0.58: c 46.4, lamp
// 50.4–118.4, name column from 126.4, usable area to w − 50.4.
RackStripLayout frame_of(float w, float h) {
    RackStripLayout l;
    // The row is at most 80 tall and the body takes the rest, so a height of 146 leaves it 80 to
    // 146. The 46.4 below is fixed, which is right only for a full row: a shorter strip has to
    // replace lead, tail, lamp and body itself. Name, selector, button and cells are left for each
    // case to fill in.
    const float row = h < 80 ? h : 80;
    l.rect = r(0, 0, w, h);
    l.row_rect = r(0, 0, w, row);
    l.lead_rect = r(0, 0, 46.4f, row);
    l.tail_rect = r(w - 46.4f, 0, w, row);
    l.lamp_rect = r(50.4f, 4, 118.4f, row - 4);
    l.body_rect = r(50.4f, row, w - 50.4f, h);
    return l;
}

TEST(RackStripLayoutTest, GeometryOfTheStripCases) {
    struct Case {
        const char* name;
        Rect rect;
        std::size_t knobs, choices, more;
        RackStripLayout want;
    };
    std::vector<Case> cases;
    {
        RackStripLayout l = frame_of(800, 80);
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        l.expand_rect = r(715.6f, 4, 749.6f, 76);
        // The name column is 150 wide and the cells start 8 after it, at 284.4. The button takes
        // the last 34 of the usable area, and the cells stop 4 before it: (711.6 − 284.4) / 4 =
        // 106.8.
        l.knob_rects = row_of(4, 284.4f, 106.8f, 4, 76);
        cases.push_back({"4 knobs, 3 more knobs, 80 tall: no second row", r(0, 0, 800, 80), 4, 0, 3, l});
    }
    {
        RackStripLayout l = frame_of(800, 80);
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        // Without a button the cells may run on to 749.6. That would make them 465.2 / 4 = 116.3
        // wide, so the cap of 110 applies.
        l.knob_rects = row_of(4, 284.4f, 110, 4, 76);
        cases.push_back({"no more knobs: no button, cells capped at 110", r(0, 0, 800, 80), 4, 0, 0, l});
    }
    {
        RackStripLayout l = frame_of(800, 80);
        // A selector sets the column's width at 62 a choice, here 186, and splits its height: the
        // name has 4 to 40 and the selector 42 to 72. The knobs share what is left, (711.6 −
        // 320.4) / 4 = 97.8.
        l.name_rect = r(126.4f, 4, 312.4f, 40);
        l.selector_rect = r(126.4f, 42, 312.4f, 72);
        l.expand_rect = r(715.6f, 4, 749.6f, 76);
        l.knob_rects = row_of(4, 320.4f, 97.8f, 4, 76);
        cases.push_back({"3 choices: name over the selector", r(0, 0, 800, 80), 4, 3, 3, l});
    }
    {
        RackStripLayout l = frame_of(800, 146);
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        l.expand_rect = r(715.6f, 4, 749.6f, 76);
        l.knob_rects = row_of(4, 284.4f, 106.8f, 4, 76);
        // The cells are 92 wide although 623.2 is available for the three, so the row ends well
        // before the right side. It keeps 4 clear above and below: 84 to 142.
        l.more_rects = row_of(3, 126.4f, 92, 84, 142);
        l.more_shown = true;
        cases.push_back({"146 tall: the second row from the name column", r(0, 0, 800, 146), 4, 0, 3, l});
    }
    {
        RackStripLayout l = frame_of(734.8f, 80);
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        // The usable area ends at 734.8 − 50.4 = 684.4, which leaves 400 from 284.4 on. An even
        // share would be 200, so the cap decides.
        l.knob_rects = row_of(2, 284.4f, 110, 4, 76);
        cases.push_back({"two knobs in 400 of area: 110 each, left-aligned", r(0, 0, 734.8f, 80), 2, 0, 0, l});
    }
    {
        RackStripLayout l = frame_of(434.8f, 80);
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        l.knob_rects = row_of(2, 284.4f, 50, 4, 76);
        cases.push_back({"two knobs in 100 of area: 50 each", r(0, 0, 434.8f, 80), 2, 0, 0, l});
    }
    {
        RackStripLayout l = frame_of(800, 80);
        l.name_rect = r(126.4f, 4, 436.4f, 40);
        l.selector_rect = r(126.4f, 42, 436.4f, 72);
        cases.push_back({"5 choices ask for 310", r(0, 0, 800, 80), 0, 5, 0, l});
    }
    {
        RackStripLayout l = frame_of(400, 80);
        // Five choices would take 5 × 62 = 310, but only 349.6 − 126.4 = 223.2 is there.
        l.name_rect = r(126.4f, 4, 349.6f, 40);
        l.selector_rect = r(126.4f, 42, 349.6f, 72);
        cases.push_back({"5 choices get at most the free width", r(0, 0, 400, 80), 0, 5, 0, l});
    }
    {
        RackStripLayout l = frame_of(150, 80);
        // The usable area ends at 99.6, to the left of where the name column starts. Widths have
        // to stop at 0 here and not turn negative. Six knobs go in and four cells come out, so the
        // main row is also cut to four.
        l.name_rect = r(126.4f, 4, 126.4f, 76);
        l.knob_rects = row_of(4, 134.4f, 0, 4, 76);
        cases.push_back({"too narrow: empty name column and knob cells", r(0, 0, 150, 80), 6, 0, 0, l});
    }
    {
        RackStripLayout l = frame_of(800, 145.3f);
        // The limit works out at 145.34, so this height and the 145.4 of the next case lie on
        // either side of it. The button is there in both: it depends on there being more knobs,
        // not on the second row being visible.
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        l.expand_rect = r(715.6f, 4, 749.6f, 76);
        cases.push_back({"just below 80 + 66 × 0.99: no second row", r(0, 0, 800, 145.3f), 0, 0, 2, l});
    }
    {
        RackStripLayout l = frame_of(800, 145.4f);
        l.name_rect = r(126.4f, 4, 276.4f, 76);
        l.expand_rect = r(715.6f, 4, 749.6f, 76);
        l.more_rects = row_of(2, 126.4f, 92, 84, 141.4f);
        l.more_shown = true;
        cases.push_back({"just above it: the second row", r(0, 0, 800, 145.4f), 0, 0, 2, l});
    }
    {
        RackStripLayout l = frame_of(800, 60);
        // The lead width follows the row's height, 0.58 × 60 = 34.8, which moves the lamp to 38.8
        // and the name to 114.8. The body is left without any height, from 60 to 60.
        l.lead_rect = r(0, 0, 34.8f, 60);
        l.tail_rect = r(765.2f, 0, 800, 60);
        l.lamp_rect = r(38.8f, 4, 106.8f, 56);
        l.name_rect = r(114.8f, 4, 264.8f, 56);
        l.body_rect = r(38.8f, 60, 761.2f, 60);
        cases.push_back({"a short strip: the row is the height", r(0, 0, 800, 60), 0, 0, 0, l});
    }
    for (const Case& c : cases)
        expect_layout(RackStripLayout::create(c.rect, 1.0f, 0.58f, c.knobs, c.choices, c.more), c.want, c.name);

    const RackStripLayout nan = RackStripLayout::create(r(0, 0, 800, k_nan), 1.0f, 0.58f, 4, 0, 3);
    EXPECT_TRUE(same_rect(nan.row_rect, r(0, 0, 800, 80), k_tol)) << "a NaN height gives the full row";
    // Three more knobs were passed in, so it is the height alone that keeps the second row away.
    EXPECT_FALSE(nan.more_shown);
}

TEST(RackStripLayoutTest, ScalesWithTheScale) {
    const auto doubled = [](Rect a) { return Rect{a.min * 2.0f, a.max * 2.0f}; };
    // Doubling is about the origin, so the position doubles along with the size: (10, 20) becomes
    // (20, 40). The height of 146 and the nonzero counts make sure that the second row, the
    // selector and the button exist, which the dereferences below rely on.
    const RackStripLayout one = RackStripLayout::create(r(10, 20, 810, 166), 1.0f, 0.58f, 3, 3, 4);
    const RackStripLayout two = RackStripLayout::create(doubled(r(10, 20, 810, 166)), 2.0f, 0.58f, 3, 3, 4);
    RackStripLayout want = one;
    for (Rect* a : {&want.rect, &want.row_rect, &want.lead_rect, &want.tail_rect, &want.lamp_rect, &want.name_rect,
                    &want.body_rect})
        *a = doubled(*a);
    for (Rect& a : want.knob_rects) a = doubled(a);
    for (Rect& a : want.more_rects) a = doubled(a);
    want.selector_rect = doubled(*one.selector_rect);
    want.expand_rect = doubled(*one.expand_rect);
    ASSERT_TRUE(one.more_shown);
    expect_layout(two, want, "scale 2");

    // RackStrip::layout counts the strip's lists and takes the skin's ratio.
    const Unit u = unit("Reverb", 100, 5, 3, 3);
    Skin skin = editor_skin();
    // A ratio other than the 0.58 used elsewhere shows that the skin's value arrives in the
    // layout: the lead becomes 0.5 × 80 = 40 wide and not 46.4.
    skin.lead_ratio = 0.5f;
    expect_layout(u.strip().layout(r(0, 0, 800, 146), 1.0f, skin),
                  RackStripLayout::create(r(0, 0, 800, 146), 1.0f, 0.5f, 5, 3, 3), "from the strip");
}

// Shows one strip at scale 1 for a single frame. Focus, pointer position and the chevron's turn
// carry over between calls on the same harness, so tests either build on that or start a new one.
// When `out` is given it is overwritten in each frame, and a click reported earlier does not
// linger in it.
KitHarness::Frame show_strip(KitHarness& h, const RackStrip& strip, const Skin& skin, std::uint64_t slot = 0,
                             std::vector<InputEvent> events = {}, RackStripOutput* out = nullptr,
                             const Rect& rect = r(0, 0, 800, 80), double dt = 1.0 / 60.0) {
    return h.frame(
        std::move(events),
        [&](Ui& ui, GestureSink& sink) {
            const RackStripOutput o = strip.show(ui, rect, 1.0f, skin, slot, sink);
            if (out) *out = o;
        },
        dt);
}

TEST(RackStripTest, DrawnRowWithScrewsAndSlotNumber) {
    const Skin skin = editor_skin();
    const Unit u = unit("Reverb", 100, 0, 0);
    KitHarness h({1000, 400});
    const auto f = show_strip(h, u.strip(), skin, 12);
    const Rgba screw_fill = Rgba::opaque(12, 12, 12), screw_ring = Rgba::opaque(90, 90, 90);
    // Two screws sit on the centre line of each end, 16 from the top and 16 from the bottom. The
    // centre is half the lead width in: 46.4 / 2 = 23.2 on the left and 800 − 23.2 = 776.8 on the
    // right.
    const auto screws = [&](float x) {
        return std::vector<Shape>{disc({x, 16}, 3, screw_fill), ring({x, 16}, 3, 0.8f, screw_ring),
                                  disc({x, 64}, 3, screw_fill), ring({x, 64}, 3, 0.8f, screw_ring)};
    };
    // The list is in paint order: fill, edge lines, left end with its screws, right end with its
    // screws, then the outline over them and the slot number last. Only this opening stretch of
    // the frame is compared, so later shapes may change without failing here.
    std::vector<Shape> want{
        RectShape{r(0, 0, 800, 80), 1, skin.dark, {}},
        LineShape{{0, 0}, {800, 0}, 1, Rgba::opaque(70, 70, 70)},
        LineShape{{0, 80}, {800, 80}, 1, Rgba::opaque(0, 0, 0)},
        RectShape{r(0, 0, 46.4f, 80), 0, Rgba::opaque(34, 34, 34), {}},
    };
    for (const Shape& s : screws(23.2f)) want.push_back(s);
    want.push_back(RectShape{r(753.6f, 0, 800, 80), 0, Rgba::opaque(34, 34, 34), {}});
    for (const Shape& s : screws(776.8f)) want.push_back(s);
    want.push_back(RectShape{r(0, 0, 800, 80), 1, {}, {1, skin.line, StrokePlacement::Inside}});
    // "12" in the monospace family, size 8, centred on (23.2, 40).
    want.push_back(TextShape{RecordingPainter::k_monospace, 8, {19.2f, 36}, "12", skin.dim, 0});
    // The range below takes want.size() shapes from the frame, so a shorter frame has to end the
    // test first.
    ASSERT_GE(f.shapes.size(), want.size());
    EXPECT_TRUE(same_shapes({f.shapes.begin(), f.shapes.begin() + std::ptrdiff_t(want.size())}, want, k_tol));

    // Slot 0 paints no number: no monospace text at all on a strip without knobs.
    for (const TextShape& t : show_strip(h, u.strip(), skin, 0).shapes_of<TextShape>())
        EXPECT_NE(t.font, RecordingPainter::k_monospace) << t.text;
}

TEST(RackStripTest, TexturedAndHighContrastRows) {
    const Unit u = unit("Reverb", 100, 0, 0);
    Skin textured = editor_skin();
    textured.rack_cap_left = TextureId{7};
    textured.rack_panel = TextureId{8};
    textured.rack_cap_right = TextureId{9};
    KitHarness h({1000, 400});
    const Rgba white = Rgba::opaque(255, 255, 255);
    auto f = show_strip(h, u.strip(), textured);
    EXPECT_TRUE(same_shapes({f.shapes.begin(), f.shapes.begin() + 3},
                            {ImageShape{{7}, r(0, 0, 46.4f, 80), {0, 0}, {1, 1}, white},
                             ImageShape{{8}, r(46.4f, 0, 753.6f, 80), {0, 0}, {1, 1}, white},
                             ImageShape{{9}, r(753.6f, 0, 800, 80), {0, 0}, {1, 1}, white}},
                            k_tol));

    // One missing texture out of three is enough for the row to begin with the drawn fill and not
    // with an image.
    Skin two_of_three = textured;
    two_of_three.rack_cap_right.reset();
    f = show_strip(h, u.strip(), two_of_three);
    EXPECT_TRUE(same_shape(f.shapes.at(0), RectShape{r(0, 0, 800, 80), 1, textured.dark, {}})) << "drawn look";

    // Copied from the skin that has all three textures, so the black fill and the absence of
    // images show that high contrast outranks them.
    Skin hc = textured;
    hc.high_contrast = true;
    f = show_strip(h, u.strip(), hc);
    EXPECT_TRUE(same_shape(
        f.shapes.at(0), RectShape{r(0, 0, 800, 80), 1, Rgba::opaque(0, 0, 0), {1, hc.text, StrokePlacement::Inside}}));
    EXPECT_TRUE(f.shapes_of<ImageShape>().empty());
}

TEST(RackStripTest, ExpansionPanelUnderTheMainRow) {
    const Unit u = unit("Reverb", 100, 2, 2);
    const Rect strip_rect = r(0, 0, 800, 146);
    // The panel is set in by half the lead width on each side, 46.4 / 2 = 23.2, and begins where
    // the 80 tall row ends.
    const Rect panel = r(23.2f, 80, 776.8f, 146);
    Skin skin = editor_skin();
    KitHarness h({1000, 400});
    auto f = show_strip(h, u.strip(true, true), skin, 0, {}, nullptr, strip_rect);
    const Shape outline = RectShape{panel, 0, {}, {1, skin.line, StrokePlacement::Inside}};
    // The panel is painted before the main row, so where the two meet the row lies on top.
    EXPECT_TRUE(same_shapes(
        {f.shapes.begin(), f.shapes.begin() + 3},
        {RectShape{panel, 0, Rgba::opaque(9, 9, 11), {}}, outline, RectShape{r(0, 0, 800, 80), 1, skin.dark, {}}},
        k_tol));

    // With a rack_panel texture, a darkened image and a shadow come between the panel's fill and
    // its outline. The outline has to stay last or the image would cover it.
    skin.rack_panel = TextureId{8};
    f = show_strip(h, u.strip(true, true), skin, 0, {}, nullptr, strip_rect);
    std::vector<Shape> want{RectShape{panel, 0, Rgba::opaque(9, 9, 11), {}},
                            ImageShape{{8}, panel, {0, 0}, {1, 1}, Rgba::opaque(150, 150, 150)}};
    // The shadow loses 24 of alpha per line, from 150 at y 80 down to 30 at y 85.
    const std::uint8_t alphas[] = {150, 126, 102, 78, 54, 30};
    for (int k = 0; k < 6; ++k)
        want.push_back(LineShape{{23.2f, 80.0f + float(k)}, {776.8f, 80.0f + float(k)}, 1, Rgba::black(alphas[k])});
    want.push_back(outline);
    EXPECT_TRUE(same_shapes({f.shapes.begin(), f.shapes.begin() + std::ptrdiff_t(want.size())}, want, k_tol));

    // The second row's knobs are small, grouped under the strip's name.
    const auto access = f.access;
    int more_knobs = 0;
    // A slider that starts below y 80 can only belong to the second row. Its label is made of the
    // strip's name, the knob's label and the formatted value, so 0.5 reads as 50 %.
    for (const AccessRecord& a : access)
        if (a.info.role == AccessRole::Slider && a.rect.min.y > 80) {
            ++more_knobs;
            EXPECT_EQ(a.info.label, "Reverb Mix, 50 %");
        }
    EXPECT_EQ(more_knobs, 2);
}

// Whether any shape of the frame paints in `colour`: the name's text, the
// knobs' value arcs or the selector's captions.
struct Looks {
    Rgba name;
    bool accent_arc = false, halved_arc = false;
    std::vector<Rgba> captions;
};

// The limits enclose the selector of a strip at the origin with three choices, (126.4, 42)–(312.4,
// 72), and are tested against each text's position; another size or number of choices needs other
// limits. Captions are kept in paint order, so index 0 is the first segment. The name is found
// only for a strip called "Reverb".
Looks looks_of(const KitHarness::Frame& f, const Skin& skin) {
    Looks l;
    for (const TextShape& t : f.shapes_of<TextShape>()) {
        if (t.text == "Reverb") l.name = t.color;
        if (t.pos.y > 42 && t.pos.y < 72 && t.pos.x > 126 && t.pos.x < 313) l.captions.push_back(t.color);
    }
    for (const PolylineShape& p : f.shapes_of<PolylineShape>()) {
        l.accent_arc |= p.color == skin.accent;
        l.halved_arc |= p.color == skin.accent.scaled(0.5f);
    }
    return l;
}

// The strip is shown with its old `enabled` even in the click cases, yet name, arcs and captions
// must already have the new look. The lamp's click therefore has to be settled before anything
// that depends on it is painted. The caller learns the new value from out.enable, which stays
// empty without a click.
TEST(RackStripTest, TheLampDecidesOnOrBypassedInTheSameFrame) {
    const Skin skin = editor_skin();
    const Unit u = unit("Reverb", 100, 2, 0, 3);
    struct Case {
        const char* name;
        bool enabled;
        bool click;
        std::optional<bool> enable;
        bool on;
    };
    const Case cases[] = {
        {"enabled", true, false, std::nullopt, true},
        {"disabled", false, false, std::nullopt, false},
        {"click on an enabled strip", true, true, false, false},
        {"click on a disabled strip", false, true, true, true},
    };
    for (const Case& c : cases) {
        // A new harness for each case keeps the pointer and focus of one click out of the next.
        KitHarness h({1000, 400});
        RackStripOutput out;
        // (84.4, 40) is the middle of the lamp, halfway between 50.4 and 118.4.
        const auto f =
            show_strip(h, u.strip(c.enabled), skin, 0, c.click ? click({84.4f, 40}) : std::vector<InputEvent>{}, &out);
        EXPECT_EQ(out.enable, c.enable) << c.name;
        const auto sent = c.click ? edit(100, c.enabled ? 0.0f : 1.0f) : std::vector<VectorSink::Entry>{};
        EXPECT_EQ(f.gestures, sent) << c.name;
        const Looks l = looks_of(f, skin);
        EXPECT_EQ(l.name, c.on ? skin.text : skin.text.scaled(0.5f)) << c.name;
        // The two flags are checked separately because knobs in different looks would set both,
        // which passes neither for an active nor for a bypassed strip.
        EXPECT_EQ(l.accent_arc, c.on) << c.name;
        EXPECT_EQ(l.halved_arc, !c.on) << c.name;
        ASSERT_EQ(l.captions.size(), 3u) << c.name;
        EXPECT_EQ(l.captions[0], c.on ? skin.text : skin.text.scaled(0.5f)) << c.name << ": selected segment";
        EXPECT_EQ(l.captions[1], c.on ? skin.dim : skin.dim.scaled(0.5f)) << c.name;
    }
}

TEST(RackStripTest, ModeChoiceAndKnobEditsReachTheSink) {
    const Skin skin = editor_skin();
    const Unit u = unit("Reverb", 100, 2, 0, 3);
    KitHarness h({1000, 400});
    RackStripOutput out;
    // Segments of (126.4, 42)–(312.4, 72), 2 apart: the third starts at 252.4.
    auto f = show_strip(h, u.strip(), skin, 0, click({280, 57}), &out);
    // The output carries the index of the choice, 2, while the sink gets the value 1.0 on the
    // mode's parameter, base + 1.
    EXPECT_EQ(out.choice, std::optional<std::size_t>(2));
    EXPECT_EQ(f.gestures, edit(101, 1.0f));
    EXPECT_FALSE(out.enable);
    EXPECT_FALSE(out.expand_clicked);
}

TEST(RackStripTest, StripNameInThePanelLook) {
    struct Case {
        const char* name;
        std::string_view text;
        float size;
        bool bypassed, high_contrast;
        TextShape want;  // in (126.4, 4)–(276.4, 76): centre y 40
    };
    const Skin skin = editor_skin();
    // The painted size is 1.06 times the one asked for, centred vertically: 16 becomes 16.96 with
    // its top at 40 − 8.48. The expected letter spacing is an eighth of the size asked for: 2 for
    // 16, 1 for 8 and 1.25 for 10.
    const Case cases[] = {
        {"bypassed",
         "Reverb",
         16,
         true,
         false,
         {RecordingPainter::k_proportional, 16.96f, {126.4f, 40 - 8.48f}, "Reverb", Rgba{105, 109, 112, 158}, 2}},
        {"on",
         "Reverb",
         16,
         false,
         false,
         {RecordingPainter::k_proportional, 16.96f, {126.4f, 40 - 8.48f}, "Reverb", skin.text, 2}},
        {"small: less spacing",
         "Reverb",
         8,
         false,
         false,
         {RecordingPainter::k_proportional, 8.48f, {126.4f, 40 - 4.24f}, "Reverb", skin.text, 1}},
        {"high contrast keeps the text colour",
         "Reverb",
         16,
         true,
         true,
         {RecordingPainter::k_proportional, 16.96f, {126.4f, 40 - 8.48f}, "Reverb", skin.text, 2}},
        {"technical: monospace",
         "EQ 2",
         10,
         false,
         false,
         {RecordingPainter::k_monospace, 10.6f, {126.4f, 40 - 5.3f}, "EQ 2", skin.text, 1.25f}},
    };
    for (const Case& c : cases) {
        RecordingPainter painter;
        Skin look = skin;
        look.high_contrast = c.high_contrast;
        // Bypassing fades the name, with an alpha of 255 × 0.62, or 158 when rounded. In high
        // contrast the same flag must leave the colour alone.
        paint_strip_name(painter, r(126.4f, 4, 276.4f, 76), c.text, c.size, 1.0f, look, c.bypassed);
        EXPECT_TRUE(same_shapes(painter.shapes(), {c.want}, k_tol)) << c.name;
    }
}

TEST(RackStripTest, PanelLookStripUsesWellsNamePainterAndTrackedLabels) {
    Skin skin = editor_skin();
    skin.panel_look = true;  // with recessed wells
    const Unit u = unit("Reverb", 100, 1, 0);
    KitHarness h({1000, 400});
    // The strip is disabled, so its name must have the panel look's bypassed colour, dim scaled by
    // 0.62, and not the text colour scaled by 0.5 that the ordinary look uses.
    const auto f = show_strip(h, u.strip(false), skin);
    RecordingPainter well;
    // The reference is recorded through paint_well itself, given the lamp's rectangle. This pins
    // where the well goes, while its appearance can change without touching the test. Only its
    // first shape is searched for.
    paint_well(well, r(50.4f, 4, 118.4f, 76), 3, 1, skin);
    const auto& first_well = well.shapes().front();
    bool found_well = false;
    for (const Shape& s : f.shapes) found_well |= same_shape(s, first_well, k_tol);
    EXPECT_TRUE(found_well) << "the lamp sits in a well";
    bool name = false, tracked_label = false;
    for (const TextShape& t : f.shapes_of<TextShape>()) {
        if (t.text == "Reverb") {
            name = true;
            EXPECT_NEAR(t.size, 16.96f, k_tol);
            EXPECT_EQ(t.color, skin.dim.scaled(0.62f));
        }
        if (t.text == "Mix") tracked_label = t.letter_spacing == 1.1f;
    }
    EXPECT_TRUE(name);
    EXPECT_TRUE(tracked_label) << "main-row knob labels are tracked 1.1 in the panel look";
}

// The expand button's shapes of a strip without knobs: those after the name
// and up to the chevron, the chevron's two lines and the caption.
struct ExpandShapes {
    std::vector<Shape> backing;
    std::vector<LineShape> chevron;
    std::optional<TextShape> caption;
    std::optional<AccessRecord> access;
};

ExpandShapes expand_shapes(const KitHarness::Frame& f) {
    ExpandShapes e;
    std::size_t i = 0;
    while (i < f.shapes.size() &&
           !(std::holds_alternative<TextShape>(f.shapes[i]) && std::get<TextShape>(f.shapes[i]).text == "Reverb"))
        ++i;
    for (++i; i < f.shapes.size(); ++i) {
        if (const auto* l = std::get_if<LineShape>(&f.shapes[i]); l && l->width == 1.6f) break;
        e.backing.push_back(f.shapes[i]);
    }
    for (; i < f.shapes.size(); ++i) {
        if (const auto* l = std::get_if<LineShape>(&f.shapes[i]); l && l->width == 1.6f) e.chevron.push_back(*l);
        if (const auto* t = std::get_if<TextShape>(&f.shapes[i]); t && (t->text == "MORE" || t->text == "LESS"))
            e.caption = *t;
    }
    for (const AccessRecord& a : f.access)
        if (a.info.role == AccessRole::Button) e.access = a;
    return e;
}

TEST(RackStripTest, ExpandButtonTextsChevronAndCaption) {
    const Skin skin = editor_skin();
    const Unit u = unit("Reverb", 100, 0, 2);
    const float cx = 732.6f, cy = 40;
    for (const bool expanded : {false, true}) {
        // In a new harness the chevron has its final direction from the first frame. Changing the
        // flag on a shared harness would catch it partway through its turn.
        KitHarness h({1000, 400});
        const auto f = show_strip(h, u.strip(true, expanded), skin);
        for (const AccessRecord& a : f.access)
            EXPECT_NE(a.info.role, AccessRole::Slider)
                << "80 tall: the flag names the button, the height decides the row";
        const ExpandShapes e = expand_shapes(f);
        ASSERT_TRUE(e.access);
        EXPECT_EQ(e.access->info.label, expanded ? "Hide more Reverb controls" : "Show more Reverb controls");
        EXPECT_EQ(e.access->info.selected, expanded);
        EXPECT_TRUE(same_rect(e.access->rect, r(715.6f, 4, 749.6f, 76), k_tol));
        // Half the chevron's height, with a sign. As y grows downwards, 2.5 puts the tip at 42.5
        // below ends at 37.5, so it points down; −2.5 makes it point up.
        const float a = expanded ? -2.5f : 2.5f;
        ASSERT_EQ(e.chevron.size(), 2u);
        EXPECT_TRUE(same_shape(e.chevron[0], LineShape{{cx - 5, cy - a}, {cx, cy + a}, 1.6f, skin.dim}, k_tol));
        EXPECT_TRUE(same_shape(e.chevron[1], LineShape{{cx, cy + a}, {cx + 5, cy - a}, 1.6f, skin.dim}, k_tol));
        ASSERT_TRUE(e.caption);
        // The recorded position is the top left corner of the text. Each character counts as half
        // the text size, so four of them at size 7 are 14 wide and start at cx − 7; the caption's
        // middle is at y 68.
        EXPECT_TRUE(same_shape(
            *e.caption,
            TextShape{
                RecordingPainter::k_proportional, 7, {cx - 7, 68 - 3.5f}, expanded ? "LESS" : "MORE", skin.dim, 0},
            k_tol));
        // The ordinary look has just an outline behind the chevron, set in by 2 from the button's
        // rectangle on each side.
        EXPECT_TRUE(same_shapes(
            e.backing, {RectShape{r(717.6f, 6, 747.6f, 74), 2, {}, {1, skin.line, StrokePlacement::Inside}}}, k_tol));
    }
    // Hovered: the ink is the text colour, and the hover text names the action.
    KitHarness h({1000, 400});
    const auto f = show_strip(h, u.strip(), skin, 0, {PointerMoved{{cx, cy}}});
    EXPECT_EQ(expand_shapes(f).chevron.at(0).color, skin.text);
    EXPECT_EQ(f.tooltip, std::optional<std::string>("Show more Reverb controls"));
}

TEST(RackStripTest, ExpandButtonBackingLooks) {
    const Unit u = unit("Reverb", 100, 0, 2);
    Skin panel = editor_skin();
    panel.panel_look = true;
    Skin plain_panel = panel;
    plain_panel.recessed_wells = false;
    // A face is a grey fill with a thin outline half a unit inside it. The line colour comes from
    // `panel`, which suits plain_panel too, because that is a copy with only the wells switched
    // off.
    const auto face = [&](Rect f, std::uint8_t grey) {
        return std::vector<Shape>{
            RectShape{f, 2, Rgba::opaque(grey, grey, grey), {}},
            RectShape{f.inset(0.5f), 2, {}, {0.8f, panel.line.scaled(0.9f), StrokePlacement::Inside}}};
    };
    // With wells, the backing is a well reaching 2 beyond the button at the sides and 1 above and
    // below, and then a face set in by 1 at the sides and 2 above and below. Without wells the
    // face keeps the button's full width, 715.6 to 749.6.
    RecordingPainter well;
    paint_well(well, r(713.6f, 3, 751.6f, 77), 3, 1, panel);
    std::vector<Shape> recessed = well.shapes();
    for (const Shape& s : face(r(716.6f, 6, 748.6f, 74), 27)) recessed.push_back(s);
    // The frames below share this harness, so the expanded one may show the chevron in mid-turn.
    // That has no effect here: expand_shapes recognises it by stroke width, and only the backing
    // is compared.
    KitHarness h({1000, 400});
    EXPECT_TRUE(same_shapes(expand_shapes(show_strip(h, u.strip(), panel)).backing, recessed, k_tol));
    EXPECT_TRUE(same_shapes(expand_shapes(show_strip(h, u.strip(), plain_panel)).backing,
                            face(r(715.6f, 6, 749.6f, 74), 27), k_tol));
    EXPECT_TRUE(same_shapes(expand_shapes(show_strip(h, u.strip(true, true), plain_panel)).backing,
                            face(r(715.6f, 6, 749.6f, 74), 16), k_tol))
        << "darker face while expanded";
    // High contrast outranks the panel look: well and face give way to the same bare outline as in
    // the ordinary skin.
    Skin hc = panel;
    hc.high_contrast = true;
    EXPECT_TRUE(same_shapes(expand_shapes(show_strip(h, u.strip(), hc)).backing,
                            {RectShape{r(717.6f, 6, 747.6f, 74), 2, {}, {1, hc.line, StrokePlacement::Inside}}},
                            k_tol));
}

TEST(RackStripTest, ChevronTurnsOverATenthOfASecondOrAtOnce) {
    const Unit u = unit("Reverb", 100, 0, 2);
    struct Case {
        const char* name;
        bool reduced_motion;
        std::vector<std::pair<double, float>> steps;  // seconds after the click, a
    };
    const Case cases[] = {
        {"animated", false, {{0.0, 2.5f}, {0.06, 0.0f}, {0.12, -2.5f}}},
        {"reduced motion", true, {{0.0, -2.5f}}},
    };
    for (const Case& c : cases) {
        Skin skin = editor_skin();
        skin.reduced_motion = c.reduced_motion;
        KitHarness h({1000, 400});
        // This collapsed frame gives the chevron a direction to turn from. Without it the first
        // expanded frame would already show −2.5, as it does in a new harness.
        show_strip(h, u.strip(true, false), skin);
        double last = 0.0;
        for (const auto& [at, a] : c.steps) {
            // The step at 0 is the frame in which the flag changes, and it has the usual length of
            // 1/60 s. Later frames last as long as the gap between steps, 0.12 − 0.06 = 0.06. The
            // animated chevron has not moved yet in the first of them, whereas with reduced motion
            // it is already over.
            const auto f = show_strip(h, u.strip(true, true), skin, 0, {}, nullptr, r(0, 0, 800, 80),
                                      at == 0.0 ? 1.0 / 60.0 : at - last);
            last = at;
            // One line is enough to read the turn: its ends lie at 40 − a and 40 + a, and so both
            // at 40 when the chevron is flat.
            const LineShape first = expand_shapes(f).chevron.at(0);
            EXPECT_NEAR(first.a.y, 40 - a, 1e-3f) << c.name << " at " << at;
            EXPECT_NEAR(first.b.y, 40 + a, 1e-3f) << c.name << " at " << at;
        }
    }
}

TEST(RackStripTest, ClickingTheExpandButtonReportsItAndSendsNothing) {
    const Unit u = unit("Reverb", 100, 2, 2);
    KitHarness h({1000, 400});
    RackStripOutput out;
    const auto f = show_strip(h, u.strip(), editor_skin(), 0, click({732.6f, 40}), &out);
    EXPECT_TRUE(out.expand_clicked);
    EXPECT_TRUE(f.gestures.empty());
    // Keyboard: focus the button (a click focuses) and press Space.
    show_strip(h, u.strip(), editor_skin(), 0, {}, &out);
    // The frame without input has overwritten `out`, so a later true can come only from the Space
    // key.
    EXPECT_FALSE(out.expand_clicked);
    show_strip(h, u.strip(), editor_skin(), 0, {key(Key::Space)}, &out);
    EXPECT_TRUE(out.expand_clicked);
}

TEST(RackColumnLayoutTest, FitsShrinksAndScrolls) {
    struct Case {
        const char* name;
        float height;
        std::vector<bool> expandable;
        std::optional<std::size_t> expanded;
        float scale, content;
        bool scrolls;
        std::vector<float> tops, heights;
    };
    const std::vector<bool> three(3, false);
    // Three strips need 3 × 80 + 2 × 4 = 248 at scale 1. In less height the scale drops to the
    // ratio, but not below 0.78: 223.2 / 248 gives 0.9 and fits, whereas 124 / 248 = 0.5 is raised
    // to 0.78 and the remaining 193.44 has to scroll. An expanded strip adds 66, which makes 314,
    // but only if it is marked expandable.
    const Case cases[] = {
        {"fits at scale 1", 248, three, std::nullopt, 1, 248, false, {0, 84, 168}, {80, 80, 80}},
        {"half the height: 0.78 and scrolls",
         124,
         three,
         std::nullopt,
         0.78f,
         193.44f,
         true,
         {0, 65.52f, 131.04f},
         {62.4f, 62.4f, 62.4f}},
        {"0.9 of it: 0.9 without scrolling",
         223.2f,
         three,
         std::nullopt,
         0.9f,
         223.2f,
         false,
         {0, 75.6f, 151.2f},
         {72, 72, 72}},
        {"never above the caller's scale", 1000, three, std::nullopt, 1, 248, false, {0, 84, 168}, {80, 80, 80}},
        {"strip 1 expanded: 314", 314, {false, true, false}, 1, 1, 314, false, {0, 84, 234}, {80, 146, 80}},
        {"expanded but not expandable", 248, three, 1, 1, 248, false, {0, 84, 168}, {80, 80, 80}},
        {"empty", 100, {}, std::nullopt, 1, 0, false, {}, {}},
        {"NaN height: the caller's scale", k_nan, three, std::nullopt, 1, 248, false, {0, 84, 168}, {80, 80, 80}},
    };
    for (const Case& c : cases) {
        const RackColumnLayout g = RackColumnLayout::create(r(10, 0, 810, c.height), 1.0f, c.expandable, c.expanded);
        EXPECT_NEAR(g.scale, c.scale, 1e-5f) << c.name;
        EXPECT_NEAR(g.content_height, c.content, k_tol) << c.name;
        EXPECT_EQ(g.scrolls, c.scrolls) << c.name;
        std::vector<Rect> want;
        // The layout keeps the full width from 10 to 810 even when the column scrolls. Room for
        // the bar shows up only in what rack_column paints.
        for (std::size_t i = 0; i < c.tops.size(); ++i) want.push_back(r(10, c.tops[i], 810, c.tops[i] + c.heights[i]));
        expect_rects(g.rects, want, c.name);
    }
}

// Three units, each with two knobs and one more knob.
std::vector<Unit> chain() { return {unit("Drive", 100, 2, 1), unit("Chorus", 200, 2, 1), unit("Delay", 300, 2, 1)}; }

struct ColumnFrame {
    KitHarness::Frame frame;
    std::vector<RackStripOutput> outputs;
};

// The strips are built collapsed; which of them is open comes from `state`. rack_column writes a
// click back into it, so the same object has to be passed in for the following frame. The local
// strips refer to `units`, and both have to last until h.frame returns.
ColumnFrame show_column(KitHarness& h, const std::vector<Unit>& units, RackColumnState& state, const Rect& rect,
                        std::vector<InputEvent> events = {}, const Skin& skin = editor_skin()) {
    std::vector<RackStrip> strips;
    for (const Unit& u : units) strips.push_back(u.strip());
    ColumnFrame out;
    out.frame = h.frame(std::move(events), [&](Ui& ui, GestureSink& sink) {
        out.outputs = rack_column(ui, rect, 1.0f, skin, strips, state, sink);
    });
    return out;
}

// Counts on the expand buttons being the only records with the Button role, which holds for units
// without a selector. Tests use the position in this list as the strip's index.
std::vector<std::pair<std::string, Rect>> expand_buttons(const KitHarness::Frame& f) {
    std::vector<std::pair<std::string, Rect>> out;
    for (const AccessRecord& a : f.access)
        if (a.info.role == AccessRole::Button) out.emplace_back(a.info.label, a.rect);
    return out;
}

TEST(RackColumnTest, OneStripExpandedAtATimeFromTheNextFrame) {
    const std::vector<Unit> units = chain();
    const Rect column = r(0, 0, 800, 400);
    KitHarness h({1000, 500});
    RackColumnState state{0};
    // Strips at 0–146, 150–230, 234–314: Delay's button is (715.6, 238)–(749.6, 310).
    auto f = show_column(h, units, state, column, click({732.6f, 274}));
    ASSERT_EQ(f.outputs.size(), 3u);
    EXPECT_TRUE(f.outputs[2].expand_clicked);
    EXPECT_FALSE(f.outputs[0].expand_clicked);
    EXPECT_EQ(state.expanded, std::optional<std::size_t>(2));
    // The state has already moved to strip 2, but this frame was laid out from the old one, so
    // Drive still offers to hide its controls. The new arrangement appears a frame later.
    EXPECT_EQ(expand_buttons(f.frame).at(0).first, "Hide more Drive controls");

    f = show_column(h, units, state, column);
    auto buttons = expand_buttons(f.frame);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].first, "Show more Drive controls");
    EXPECT_TRUE(same_rect(buttons[0].second, r(715.6f, 4, 749.6f, 76), k_tol));
    EXPECT_EQ(buttons[2].first, "Hide more Delay controls");
    EXPECT_TRUE(same_rect(buttons[2].second, r(715.6f, 172, 749.6f, 244), k_tol)) << "Delay is 146 tall from 168";
    // Slot numbers from 1.
    std::vector<std::string> slots;
    // A slot number here is a single monospace character; the length check keeps longer monospace
    // texts out.
    for (const TextShape& t : f.frame.shapes_of<TextShape>())
        if (t.text.size() == 1 && t.font == RecordingPainter::k_monospace) slots.push_back(t.text);
    EXPECT_EQ(slots, (std::vector<std::string>{"1", "2", "3"}));

    // With Drive closed, Delay's button spans 172 to 244, so its middle has moved from 274 to 208.
    f = show_column(h, units, state, column, click({732.6f, 208}));
    EXPECT_TRUE(f.outputs[2].expand_clicked);
    EXPECT_FALSE(state.expanded) << "clicking the expanded strip's button collapses it";
    f = show_column(h, units, state, column);
    // A search from position 0 backwards can match only at the very start, so this tests for a
    // prefix.
    for (const auto& [label, rect] : expand_buttons(f.frame)) EXPECT_EQ(label.rfind("Show more", 0), 0u) << label;
}

TEST(RackColumnTest, StateLivesInTheUiMemoryUnderTheCallersId) {
    KitHarness h;
    const WidgetId id = WidgetId::from("fx-column");
    EXPECT_EQ(RackColumnState::load(h.ui(), id), RackColumnState{});
    RackColumnState{2}.store(h.ui(), id);
    EXPECT_EQ(RackColumnState::load(h.ui(), id), RackColumnState{2});
    // Storing the default state has to replace the 2 saved before, so that loading gives the same
    // as an id that was never written.
    RackColumnState{}.store(h.ui(), id);
    EXPECT_EQ(RackColumnState::load(h.ui(), id), RackColumnState{});
    EXPECT_EQ(RackColumnState::load(h.ui(), WidgetId::from("other")), RackColumnState{});

    // Scroll ids: the strips' names in order.
    const std::vector<Unit> units = chain();
    const RackStrip ab[] = {units[0].strip(), units[1].strip()};
    const RackStrip ba[] = {units[1].strip(), units[0].strip()};
    // Both arrays hold the same names, so it is their order that has to change the id.
    EXPECT_NE(rack_scroll_id(ab), rack_scroll_id(ba));
    EXPECT_EQ(rack_scroll_id(ab), rack_scroll_id(std::span<const RackStrip>(ab)));
}

// The top of strip 0's main row (its drawn fill), for the scroll position.
std::optional<Rect> first_row(const KitHarness::Frame& f) {
    // The first match is strip 0 because it is painted before the others. This works only with the
    // drawn look of the default skin, since textured rows have no such fill. For a column at y 0
    // the negated top of the rectangle is the scroll offset.
    for (const RectShape& s : f.shapes_of<RectShape>())
        if (s.fill == editor_skin().dark) return s.rect;
    return std::nullopt;
}

TEST(RackColumnTest, ScrollingColumn) {
    const std::vector<Unit> units = chain();
    const Rect column = r(0, 0, 800, 124);  // scale 0.78, content 193.44: 69.44 to scroll
    KitHarness h({1000, 500});
    RackColumnState state;
    auto f = show_column(h, units, state, column);
    ASSERT_TRUE(first_row(f.frame));
    EXPECT_TRUE(same_rect(*first_row(f.frame), r(0, 0, 788, 62.4f), k_tol)) << "room for the 12-point bar";
    EXPECT_TRUE(same_shape(f.frame.shapes.at(0), PushClipShape{column}));

    // A wheel line down over strip 0's name: 40 up from the next frame, then clamped.
    const Vec2 name{150, 30};
    // The wheel takes effect in the frame after the one that receives it: the row is still at 0
    // here and at −40 in the next.
    f = show_column(h, units, state, column, {PointerMoved{name}, ScrollEvent{{0, -1}, ScrollUnit::Lines}});
    EXPECT_NEAR(first_row(f.frame)->min.y, 0.0f, k_tol);
    f = show_column(h, units, state, column);
    EXPECT_NEAR(first_row(f.frame)->min.y, -40.0f, k_tol);
    // No pointer event is needed, as the harness keeps the pointer over the name. Two lines down
    // would make 80, but the offset stops at 193.44 − 124 = 69.44.
    show_column(h, units, state, column, {ScrollEvent{{0, -1}, ScrollUnit::Lines}});
    f = show_column(h, units, state, column);
    EXPECT_NEAR(first_row(f.frame)->min.y, -69.44f, k_tol);

    // Strip 2's lamp is now visible at y 92.8 (content 162.24); scrolled back
    // to the top it lies below the column, where a click reaches nothing.
    const Vec2 lamp2{65.832f, 162.24f - 69.44f};
    // The lamp's y comes from strip 2's top at 131.04 plus half its 62.4 tall row, less the
    // offset: 162.24 − 69.44 = 92.8. The unit is enabled, so the click sends 0 on its base id,
    // 300.
    f = show_column(h, units, state, column, click(lamp2));
    EXPECT_EQ(f.frame.gestures, edit(300, 0.0f));
    // The pointer goes back to the name, where the wheel scrolls the column. Five lines up would
    // be 200, far more than the offset, so it ends at 0.
    show_column(h, units, state, column, {PointerMoved{name}, ScrollEvent{{0, 5}, ScrollUnit::Lines}});
    f = show_column(h, units, state, column, click({lamp2.x, 162.24f}));
    EXPECT_NEAR(first_row(f.frame)->min.y, 0.0f, k_tol);
    EXPECT_TRUE(f.frame.gestures.empty());
    EXPECT_FALSE(f.outputs.at(2).enable);

    // The same wheel over a knob turns the knob and leaves the offset.
    const RackStripLayout l = RackStripLayout::create(r(0, 0, 788, 62.4f), 0.78f, 0.58f, 2, 0, 1);
    // The layout is rebuilt from the figures the column has for strip 0: 788 wide, scale 0.78, two
    // knobs and one more knob. A change to any of them in the test has to be repeated here or the
    // pointer misses the knob.
    const Vec2 knob_centre = KnobGeometry::create(l.knob_rects[0], KnobSize::Medium, 0.78f).knob_rect.center();
    // One line down takes the knob from 0.5 to 0.49 as a complete gesture on parameter 110. The
    // column is looked at again a frame later because a scroll would show only then, as −40.
    f = show_column(h, units, state, column, {PointerMoved{knob_centre}, ScrollEvent{{0, -1}, ScrollUnit::Lines}});
    ASSERT_EQ(f.frame.gestures.size(), 3u);
    EXPECT_EQ(f.frame.gestures[0], (VectorSink::Entry{110, GestureEvent::begin()}));
    EXPECT_EQ(f.frame.gestures[1].first, 110u);
    EXPECT_NEAR(f.frame.gestures[1].second.value, 0.49f, 1e-6f);
    EXPECT_EQ(f.frame.gestures[2], (VectorSink::Entry{110, GestureEvent::end()}));
    f = show_column(h, units, state, column);
    EXPECT_NEAR(first_row(f.frame)->min.y, 0.0f, k_tol);

    // Dragging the thumb (124 × 124 / 193.44 tall, 44.51 of travel) 20 down.
    show_column(h, units, state, column, {PointerMoved{{794, 10}}, press({794, 10})});
    // Press, move and release come in separate frames, so the drag is seen in progress. The press
    // at (794, 10) is in the middle of the bar, which spans 788 to 800, and on the thumb, which is
    // 79.49 tall and starts at the top.
    show_column(h, units, state, column, {PointerMoved{{794, 30}}});
    f = show_column(h, units, state, column, {release({794, 30})});
    // The thumb's travel of 44.51 stands for the whole 69.44 of scrolling, so 20 of it moves the
    // content by 20 × 69.44 / 44.51 = 31.2.
    const float travel = 124.0f - 124.0f * 124.0f / 193.44f;
    EXPECT_NEAR(first_row(f.frame)->min.y, -20.0f * 69.44f / travel, 1e-2f);
}

}  // namespace
}  // namespace vantrel_amp_ui
