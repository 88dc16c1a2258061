// The rack sheet: drawn, textured, high-contrast and panel looks, on and
// bypassed, collapsed and expanded, a lamp clicked in the frame, a hovered
// expand button, and a fitted and a scrolled column.

#include "tools/widget_gallery/sheets_rack.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "widgets/rack.hpp"

namespace widget_gallery {
namespace {

using vantrel_amp_ui::RackColumnState;
using vantrel_amp_ui::RackStrip;
using vantrel_amp_ui::Selector;
using vantrel_amp_ui::SkinKnob;
using vantrel_amp_ui::ValueFormat;

// Units keep only a span over these names, so the arrays need static storage to outlast every
// cell.
constexpr std::string_view k_reverb_modes[] = {"ROOM", "PLATE", "HALL"};
constexpr std::string_view k_delay_modes[] = {"ANALOG", "DIGITAL", "TAPE"};

// One unit's data, copied into the cell so that its strips can view it.
struct Unit {
    std::string name;
    std::uint32_t base = 0;
    std::vector<SkinKnob> knobs;
    std::vector<SkinKnob> more;
    // Does not own the names. An empty span means the unit has no mode selector.
    std::span<const std::string_view> modes;
    float mode_value = 0.0f;

    // Builds a fresh strip over this unit's data. The strip views the name and knobs, so it must
    // not outlive the unit or be used after the unit's vectors change.
    RackStrip strip(bool enabled) const {
        RackStrip s;
        s.name = name;
        s.knobs = knobs;
        s.more_knobs = more;
        // Without modes, s.mode keeps its default and the strip has no selector, as with Drive and
        // EQ 2.
        if (!modes.empty()) {
            Selector m;
            m.label = "Mode";
            m.choices = modes;
            // Ids follow from the base: the base itself switches the unit on, base + 1 is the
            // mode, and the knobs start at base + 10 and base + 20. For Reverb that is 100, 101,
            // 110 and 120, so new knobs must keep clear of the first two.
            m.param_id = base + 1;
            m.value = mode_value;
            s.mode = m;
        }
        s.enable_param = base;
        s.enabled = enabled;
        return s;
    }
};

// The label arrives as a view, so pass a literal or other text that lives as long as the knob, not
// a temporary string.
SkinKnob knob(std::uint32_t id, std::string_view label, float value, ValueFormat format = {ValueFormat::Percent{}}) {
    SkinKnob k;
    k.param_id = id;
    k.label = label;
    k.value = value;
    k.format = format;
    k.face_brightness = 0.8f;
    return k;
}

Unit reverb() {
    // With three evenly spaced choices, 0.5 selects the middle one, PLATE.
    Unit u{"Reverb", 100, {}, {}, k_reverb_modes, 0.5f};
    u.knobs = {knob(110, "Mix", 0.35f), knob(111, "Decay", 0.6f, {ValueFormat::Linear{0.1f, 10, 1, "s"}}),
               knob(112, "Tone", 0.5f, {ValueFormat::BipolarPercent{}}), knob(113, "Pre-dly", 0.2f)};
    u.more = {knob(120, "Low cut", 0.1f), knob(121, "High cut", 0.8f), knob(122, "Width", 1.0f),
              knob(123, "Damp", 0.4f)};
    return u;
}

Unit delay() {
    Unit u{"Delay", 200, {}, {}, k_delay_modes, 1.0f};
    // On a log scale from 1 to 2000 ms, 0.4 gives 2000 to the power 0.4, about 21 ms.
    u.knobs = {knob(210, "Time", 0.4f, {ValueFormat::Log{1, 2000, "ms"}}), knob(211, "Feedback", 0.45f),
               knob(212, "Mix", 0.3f)};
    u.more = {knob(220, "Wow", 0.2f), knob(221, "Flutter", 0.1f)};
    return u;
}

Unit drive() {
    // The name is more than a label: column_cell compares it to decide which strip is bypassed, so
    // renaming the unit would switch it on there.
    Unit u{"Drive", 300, {}, {}, {}, 0.0f};
    u.knobs = {knob(310, "Gain", 0.7f), knob(311, "Level", 0.5f)};
    return u;
}

Unit eq() {
    Unit u{"EQ 2", 400, {}, {}, {}, 0.0f};
    // The three gains come out at 0, +2.4 and -2.4 dB, so the strip shows a neutral, a boosted and
    // a cut band.
    u.knobs = {knob(410, "Low", 0.5f, {ValueFormat::Linear{-12, 12, 1, "dB"}}),
               knob(411, "Mid", 0.6f, {ValueFormat::Linear{-12, 12, 1, "dB"}}),
               knob(412, "High", 0.4f, {ValueFormat::Linear{-12, 12, 1, "dB"}})};
    u.more = {knob(420, "Mid Q", 0.3f)};
    return u;
}

// A strip filling the cell's width, 80 or 146 tall; its expand button
// toggles the cell's own expanded flag, as a column would.
Cell strip_cell(std::string caption, Unit unit, bool enabled, bool expanded, Skin skin, std::uint64_t slot,
                std::vector<Step> script = {}) {
    // Kept on the heap so that a click in one frame is remembered in the next, even if the cell
    // has been copied.
    auto open = std::make_shared<bool>(expanded);
    return {std::move(caption),
            [unit, enabled, open, skin, slot](Ui& ui, GestureSink& sink, const Rect& area) {
                // Rebuilt every frame from the captured unit, which owns the data the strip views
                // and outlives it.
                RackStrip s = unit.strip(enabled);
                s.expanded = *open;
                // The height is chosen before show runs, so a click on the expand button takes
                // effect on the strip's height in the next frame, not in the one that reports it.
                const float h =
                    *open ? vantrel_amp_ui::k_rack_expanded_height : vantrel_amp_ui::k_rack_collapsed_height;
                if (s.show(ui, Rect::from_size(area.min, {area.width(), h}), 1.0f, skin, slot, sink).expand_clicked)
                    *open = !*open;
            },
            std::move(script)};
}

// A column of units over the whole area; the column's state lives in the cell.
Cell column_cell(std::string caption, std::vector<Unit> units, std::optional<std::size_t> expanded, Skin skin,
                 std::vector<Step> script = {}) {
    // The optional index counts into the cell's units, so 1 opens the second one, and nullopt
    // leaves all collapsed. The state is shared between frames, which lets it persist along with
    // any change rack_column makes.
    auto state = std::make_shared<RackColumnState>(RackColumnState{expanded});
    return {std::move(caption),
            [units, skin, state](Ui& ui, GestureSink& sink, const Rect& area) {
                std::vector<RackStrip> strips;
                // The strips view the captured units and are rebuilt each frame. Drive alone is
                // shown bypassed, so both columns hold a strip in each state.
                for (const Unit& u : units) strips.push_back(u.strip(u.name != "Drive"));
                vantrel_amp_ui::rack_column(ui, area, 1.0f, skin, strips, *state, sink);
            },
            std::move(script)};
}

// Clamping comes before the conversion, which would otherwise wrap: 300 becomes 255 and -4 becomes
// 0. As fmax returns its other argument for NaN, NaN becomes 0.
std::uint8_t byte(float v) { return std::uint8_t(std::lround(std::fmin(std::fmax(v, 0.0f), 255.0f))); }

// Brushed dark metal: fine horizontal streaks over a vertical gradient.
Image brushed(int w, int h, float base, float spread) {
    Image img = Image::filled(w, h, Rgba::opaque(0, 0, 0));
    // A fixed seed gives the same streaks on every run, so pictures of the sheet can be compared.
    std::uint32_t seed = 12345;
    std::vector<float> streak(std::size_t(h), 0.0f);
    for (float& s : streak) {
        // Unsigned arithmetic wraps by definition, which serves as the generator's modulus. The
        // value is taken from the top byte, since the low bits of such a generator repeat after
        // short periods.
        seed = seed * 1664525u + 1013904223u;
        s = float(seed >> 24) / 255.0f - 0.5f;
    }
    for (int y = 0; y < h; ++y) {
        const float t = float(y) / float(h - 1);
        // One streak value per row makes the lines horizontal. For the panel (44, 18) the
        // brightness falls from 53 at the top to 35 at the bottom, give or take 3 for the streak.
        const float v = base + spread * (0.5f - t) + 6.0f * streak[std::size_t(y)];
        for (int x = 0; x < w; ++x) {
            // A ripple of up to 2 either way breaks up each row; the shift of 1.7 per row keeps
            // the ripples from lining up as vertical bars.
            const float g = v + 2.0f * std::sin(float(x) * 0.21f + float(y) * 1.7f);
            // Green and blue are raised by 2 and 6 percent for a cool tint: 50 becomes 50, 51, 53.
            // The colour is opaque, so its premultiplied form is the same.
            img.set(x, y, Rgba::opaque(byte(g), byte(g * 1.02f), byte(g * 1.06f)));
        }
    }
    return img;
}

// A cap: darker brushed metal with two screw heads and an edge bevel.
Image cap(int w, int h, bool left) {
    Image img = brushed(w, h, 30.0f, 14.0f);
    // Screws are sized from the width and placed by the height. A cap 40 by 64 gets radius 6.4,
    // with centres at x 20 and y 12.8 and 51.2.
    const float cx = 0.5f * float(w), r = 0.16f * float(w);
    for (const float cy : {0.2f * float(h), 0.8f * float(h)}) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The half pixel measures from the pixel's centre, which keeps the screw symmetric
                // about cx and cy.
                const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
                const float d = std::sqrt(dx * dx + dy * dy);
                if (d > r) continue;
                // The slot is the dark band where dx + dy is near zero, a diagonal rising to the
                // right. Elsewhere the head fades from 95 at its centre to 55 at its rim.
                const float g = std::fabs(dx + dy) < 0.18f * r ? 20.0f : 95.0f - 40.0f * d / r;
                img.set(x, y, Rgba::opaque(byte(g), byte(g), byte(g)));
            }
        }
    }
    // The dark column goes on the side that meets the panel: the last column of the left cap, the
    // first of the right one.
    const int edge = left ? w - 1 : 0;
    for (int y = 0; y < h; ++y) img.set(edge, y, Rgba::opaque(8, 8, 8));
    return img;
}

}  // namespace

// Each call registers three more textures, so call it once and reuse the ids, with the same
// context that paints the sheet.
RackTextures make_rack_textures(GuiContext& context) {
    RackTextures t;
    t.panel = context.register_texture(brushed(512, 64, 44.0f, 18.0f));
    t.cap_left = context.register_texture(cap(40, 64, true));
    t.cap_right = context.register_texture(cap(40, 64, false));
    return t;
}

Sheet rack_sheet(const GalleryKit& kit, const RackTextures& rack) {
    const Vec2 cell{700, 176};
    const Skin drawn = editor_skin();
    Skin textured = textured_skin(kit);
    textured.rack_panel = rack.panel;
    textured.rack_cap_left = rack.cap_left;
    textured.rack_cap_right = rack.cap_right;
    Skin hc = high_contrast_skin();
    // Copied after the rack textures are set, so the panel look carries them too, and panel_hc
    // inherits them in turn. Moving this above those assignments would lose them.
    Skin panel = textured;
    panel.panel_look = true;
    // Starts from the drawn skin, so this look is shown without the rack textures.
    Skin panel_plain = drawn;
    panel_plain.panel_look = true;
    panel_plain.recessed_wells = false;
    Skin panel_hc = panel;
    panel_hc.high_contrast = true;
    // The lamp of (46.4 + 4, 4)–(46.4 + 72, 76) and the expand button in a strip 688 wide.
    const Vec2 lamp{6 + 84.4f, 6 + 40}, expand{6 + 688 - 50.4f - 17, 6 + 40};
    // One wheel line downwards. The script sends a pointer move in the same step, ahead of it, so
    // that the wheel arrives with the pointer over the column.
    const ScrollEvent line_down{{0, -1}, ScrollUnit::Lines};
    // After the click on the expand button there is no leave step, so the pointer stays over the
    // button, and the short wait stops while the chevron is still turning. The last column is
    // given four units, one of them expanded, so that it has something to scroll.
    return {
        "rack",
        cell,
        2,
        {
            strip_cell("drawn, on, slot 1", reverb(), true, false, drawn, 1),
            strip_cell("drawn, bypassed, slot 2", delay(), false, false, drawn, 2),
            strip_cell("drawn, expanded", reverb(), true, true, drawn, 3),
            strip_cell("drawn, technical name, no more knobs", eq(), true, false, drawn, 12,
                       {hover({lamp.x + 200, lamp.y})}),
            strip_cell("textured, on", reverb(), true, false, textured, 1),
            strip_cell("textured, bypassed, expanded", delay(), false, true, textured, 2),
            strip_cell("high contrast, on", reverb(), true, false, hc, 1),
            strip_cell("high contrast, bypassed, expanded", reverb(), false, true, hc, 1),
            strip_cell("panel look, recessed wells, on", reverb(), true, false, panel, 4),
            strip_cell("panel look, bypassed, expanded", delay(), false, true, panel, 5),
            strip_cell("panel look without wells, expanded", reverb(), true, true, panel_plain, 6),
            strip_cell("panel look, high contrast", delay(), true, false, panel_hc, 7),
            strip_cell("lamp clicked: bypassed in the same frame", reverb(), true, false, drawn, 1, {click_at(lamp)}),
            strip_cell("expand clicked, chevron mid-turn, hovered", reverb(), true, false, drawn, 1,
                       {hover(expand), click_at(expand), {}, wait(0.06)}),
            column_cell("fitted column: two strips shrunk to fit", {drive(), reverb()}, std::nullopt, drawn),
            column_cell("scrolled column: 0.78, Reverb expanded, wheel 1 line", {drive(), reverb(), delay(), eq()}, 1,
                        textured, {{{PointerMoved{{300, 30}}, line_down}}, {}}),
        }};
}

}  // namespace widget_gallery
