/*
 * Lays out, paints and runs a rack of effect strips, singly or as a column that shrinks and then
 * scrolls. Geometry comes first, from functions of rectangle, scale and counts, and the painting
 * and widget code then reads those rectangles without changing them. Parameter changes leave
 * through the gesture sink, while clicks and choices come back in one output per strip.
 * rack_column sizes the strips by the expansion state and then lets their clicks change it, so the
 * caller must load that state before the call and store it afterwards.
 */
#include "widgets/rack.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "talvo/gui/toolkit/scroll_area.hpp"
#include "widgets/numbers.hpp"
#include "widgets/switch.hpp"

namespace vantrel_amp_ui {
namespace {

using talvo::gui::AccessAction;
using talvo::gui::AccessInfo;
using talvo::gui::AccessRole;
using talvo::gui::corner_radius;
using talvo::gui::FontFamily;
using talvo::gui::RectShape;
using talvo::gui::Response;
using talvo::gui::ScrollArea;
using talvo::gui::ScrollBarLook;
using talvo::gui::Sense;
using talvo::gui::StrokePlacement;
using talvo::gui::TextAlign;
using talvo::gui::Ui;
using talvo::gui::WidgetId;

constexpr float k_row_height = 80.0f;  // design units
// Added to the 80 of the main row this gives 146, the design height of an expanded strip in a
// column; the three values must change together.
constexpr float k_more_row_height = 66.0f;
constexpr float k_knob_cell_cap = 110.0f;
constexpr float k_more_cell_cap = 92.0f;
constexpr float k_least_column_scale = 0.78f;
constexpr float k_strip_gap = 4.0f;
constexpr float k_turn_seconds = 0.12f;
constexpr std::size_t k_main_knobs = 4;

// The smaller of a and b, or a when a NaN leaves it undecided; the larger likewise.
float smaller(float a, float b) { return b < a ? b : a; }
float larger(float a, float b) { return a < b ? b : a; }

// Edges moved inwards by dx horizontally and dy vertically (outwards when negative).
Rect inset_xy(const Rect& r, float dx, float dy) {
    return {{r.min.x + dx, r.min.y + dy}, {r.max.x - dx, r.max.y - dy}};
}

// Cells of width w side by side from x, between the rows top and bottom.
std::vector<Rect> cells(std::size_t n, float x, float w, float top, float bottom) {
    std::vector<Rect> out;
    out.reserve(n);
    // Both edges come from the index, so a cell's right edge is the same product as its
    // neighbour's left edge and rounding leaves no gap.
    for (std::size_t i = 0; i < n; ++i) out.push_back({{x + w * float(i), top}, {x + w * float(i + 1), bottom}});
    return out;
}

void screw(Painter& painter, Vec2 centre, float s) {
    painter.fill_circle(centre, 3.0f * s, Rgba::opaque(12, 12, 12));
    painter.circle(
        {centre, 3.0f * s, Rgba::transparent(), {0.8f * s, Rgba::opaque(90, 90, 90), StrokePlacement::Centered}});
}

// A cap of the drawn look with its two screws.
void drawn_cap(Painter& painter, const Rect& cap, float s) {
    painter.fill_rect(cap, 0, Rgba::opaque(34, 34, 34));
    const float cx = cap.center().x, h = cap.height();
    screw(painter, {cx, cap.min.y + 0.2f * h}, s);
    screw(painter, {cx, cap.min.y + 0.8f * h}, s);
}

void paint_expansion_panel(Painter& painter, const RackStripLayout& l, float s, const Skin& skin) {
    const float half_cap = 0.5f * l.lead_rect.width();
    const float e = l.row_rect.max.y;
    const Rect panel{{l.rect.min.x + half_cap, e}, {l.rect.max.x - half_cap, l.rect.max.y}};
    painter.fill_rect(panel, 0, Rgba::opaque(9, 9, 11));
    if (skin.rack_panel && !skin.high_contrast) {
        paint_texture(painter, *skin.rack_panel, panel, Rgba::opaque(150, 150, 150));
        // Six lines, one unit apart, step from 150 down to 30, so the shadow under the main row
        // fades out.
        const std::uint8_t shadow[] = {150, 126, 102, 78, 54, 30};
        for (int k = 0; k < 6; ++k) {
            const float y = e + float(k) * s;
            painter.segment({panel.min.x, y}, {panel.max.x, y}, s, Rgba::black(shadow[k]));
        }
    }
    painter.stroke_rect(panel, 0, {s, skin.line, StrokePlacement::Inside});
}

void paint_main_row(Painter& painter, const RackStripLayout& l, float s, const Skin& skin) {
    const Rect& row = l.row_rect;
    const std::uint8_t radius = corner_radius(s);
    // High contrast is tested before the textures, so a skin that has them still gets a plain
    // outlined row. The textured row needs all three pictures; with one missing, the whole row
    // falls back to the drawn look instead of a mix.
    if (skin.high_contrast) {
        painter.rect(RectShape{row, radius, Rgba::opaque(0, 0, 0), {s, skin.text, StrokePlacement::Inside}});
        return;
    }
    if (skin.rack_cap_left && skin.rack_panel && skin.rack_cap_right) {
        const Rgba white = Rgba::opaque(255, 255, 255);
        paint_texture(painter, *skin.rack_cap_left, l.lead_rect, white);
        paint_texture(painter, *skin.rack_panel, {{l.lead_rect.max.x, row.min.y}, {l.tail_rect.min.x, row.max.y}},
                      white);
        paint_texture(painter, *skin.rack_cap_right, l.tail_rect, white);
        return;
    }
    painter.fill_rect(row, radius, skin.dark);
    painter.segment(row.min, {row.max.x, row.min.y}, s, Rgba::opaque(70, 70, 70));
    painter.segment({row.min.x, row.max.y}, row.max, s, Rgba::opaque(0, 0, 0));
    drawn_cap(painter, l.lead_rect, s);
    drawn_cap(painter, l.tail_rect, s);
    painter.stroke_rect(row, radius, {s, skin.line, StrokePlacement::Inside});
}

void paint_slot(Painter& painter, const Rect& lead, std::uint64_t slot, float s, const Skin& skin) {
    if (slot == 0) return;
    // A 64-bit number has at most 20 digits, so 24 characters hold any slot and the empty text for
    // a failed conversion is only a fallback.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot);
    const std::string_view text(digits, ec == std::errc() ? std::size_t(end - digits) : 0);
    painter.text_in(lead, TextAlign::Center, painter.family(FontFamily::Monospace), larger(8.0f * s, 7.0f), text,
                    skin.dim);
}

FontFamily name_family(std::string_view name) {
    return technical_label(name) ? FontFamily::Monospace : FontFamily::Proportional;
}

// The face of the expand button in the panel looks: filled and outlined.
void expand_face(Painter& painter, const Rect& face, bool expanded, float s, const Skin& skin) {
    const std::uint8_t r2 = corner_radius(2.0f * s);
    const std::uint8_t grey = expanded ? 16 : 27;
    painter.fill_rect(face, r2, Rgba::opaque(grey, grey, grey));
    painter.stroke_rect(face.inset(0.5f * s), r2, {0.8f * s, skin.line.scaled(0.9f), StrokePlacement::Inside});
}

// The expand button over `x`; true when clicked or activated this frame.
bool expand_button(Ui& ui, const Rect& x, float s, const Skin& skin, std::string_view name, bool expanded) {
    // The id rests on the name alone, so strips shown in one Ui need different names to keep their
    // buttons and turn animations apart.
    const WidgetId id = WidgetId::from("vantrel-rack-expand").with(name);
    const Response r = ui.interact(id, x, Sense::Click | Sense::Focus);
    const std::string text = std::string(expanded ? "Hide more" : "Show more") + " " + std::string(name) + " controls";
    if (r.hovered) ui.tooltip(r, text);
    ui.describe(r, [&] {
        AccessInfo info;
        info.role = AccessRole::Button;
        info.enabled = true;
        info.selected = expanded;
        info.label = text;
        info.actions = AccessAction::Click | AccessAction::Focus;
        return info;
    });

    Painter& painter = ui.painter();
    const Rgba ink = r.hovered || skin.high_contrast ? skin.text : skin.dim;
    if (!skin.panel_look || skin.high_contrast) {
        painter.stroke_rect(x.inset(2.0f * s), corner_radius(2.0f * s), {s, skin.line, StrokePlacement::Inside});
    } else if (skin.recessed_wells) {
        paint_well(painter, inset_xy(x, -2.0f * s, -s), 3.0f * s, s, skin);
        expand_face(painter, inset_xy(x, s, 2.0f * s), expanded, s, skin);
    } else {
        expand_face(painter, inset_xy(x, 0.0f, 2.0f * s), expanded, s, skin);
    }

    const float t = ui.animate_bool(id.with("turn"), expanded, skin.reduced_motion ? 0.0f : k_turn_seconds);
    // Half the height of the arrow, signed. With s = 1 and t = 0 it is 2.5, so the middle point
    // lies below the ends and the arrow points down; at t = 0.5 it is flat, and at t = 1 it is
    // -2.5 and points up.
    const float a = 2.5f * s * (1.0f - 2.0f * t);
    const Vec2 c = x.center();
    painter.segment({c.x - 5.0f * s, c.y - a}, {c.x, c.y + a}, 1.6f * s, ink);
    painter.segment({c.x, c.y + a}, {c.x + 5.0f * s, c.y - a}, 1.6f * s, ink);

    const Vec2 caption{c.x, x.max.y - 8.0f * s};
    painter.text_in({caption, caption}, TextAlign::Center, painter.family(FontFamily::Proportional),
                    larger(7.0f * s, 7.0f), expanded ? "LESS" : "MORE", ink);
    if (r.has_focus) skin.paint_focus(painter, x, s);
    return r.clicked;
}

// Shows knobs in cells on copies with the strip's overrides.
void show_knobs(Ui& ui, std::span<const SkinKnob> knobs, const std::vector<Rect>& rects, KnobSize size,
                std::optional<float> tracking, std::string_view group, bool bypassed, float s, const Skin& skin,
                GestureSink& sink) {
    // The shorter list decides, so knobs past the four main cells are skipped.
    const std::size_t n = rects.size() < knobs.size() ? rects.size() : knobs.size();
    for (std::size_t i = 0; i < n; ++i) {
        SkinKnob k = knobs[i];
        k.size = size;
        k.group = group;
        k.bypassed = bypassed;
        if (tracking) k.label_tracking = *tracking;
        k.show(ui, rects[i], s, skin, sink);
    }
}

ScrollBarLook bar_look(const Skin& skin) {
    if (skin.high_contrast) return {Rgba::opaque(0, 0, 0), skin.dim, skin.text};
    return {Rgba::black(120), skin.line, skin.dim};
}

}  // namespace

// For a strip 900 wide and 146 high at scale 1, with lead_ratio 0.5, four knobs, three choices and
// two more knobs: the row is 80 high, the caps are 40 wide, the lamp spans x 44 to 112, the name
// 120 to 306 and the expand button 822 to 856. The main knobs get 110 each from 314 on, and the
// second row has two cells of 92 from 120 on.
RackStripLayout RackStripLayout::create(const Rect& rect, float scale, float lead_ratio, std::size_t knob_count,
                                        std::size_t choice_count, std::size_t more_count) {
    const float s = scale;
    const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
    const float h = y1 - y0;
    RackStripLayout l;
    l.rect = rect;

    const float r = h < k_row_height * s ? h : k_row_height * s;  // NaN height: the full row
    const float e = y0 + r;
    // The cap width follows the actual row height rather than the scale, so a strip squeezed below
    // 80 units keeps the proportions of its caps.
    const float c = r * lead_ratio;
    l.row_rect = {{x0, y0}, {x1, e}};
    l.lead_rect = {{x0, y0}, {x0 + c, e}};
    l.tail_rect = {{x1 - c, y0}, {x1, e}};

    const float top = y0 + 4.0f * s, bottom = e - 4.0f * s;
    l.lamp_rect = {{x0 + c + 4.0f * s, top}, {x0 + c + 72.0f * s, bottom}};

    const float k = x0 + c + 80.0f * s;
    const float r0 = x1 - c - 4.0f * s;
    const float d = r0 - k;
    float wanted = larger(150.0f * s, 62.0f * s * float(choice_count));
    if (std::isnan(wanted)) wanted = 150.0f * s;
    // Capped to the room between the lamp and the trailing cap, and zero when that room is
    // negative, which keeps m from falling left of k.
    const float m = k + smaller(wanted, d > 0.0f ? d : 0.0f);

    if (choice_count == 0) {
        l.name_rect = {{k, top}, {m, bottom}};
    } else {
        const float mid = top + (bottom - top) / 2.0f;
        l.name_rect = {{k, top}, {m, mid}};
        l.selector_rect = Rect{{k, mid + 2.0f * s}, {m, bottom - 4.0f * s}};
    }

    float knob_end = r0;
    if (more_count > 0) {
        l.expand_rect = Rect{{r0 - 34.0f * s, top}, {r0, bottom}};
        knob_end = r0 - 38.0f * s;
    }
    const std::size_t n = knob_count < k_main_knobs ? knob_count : k_main_knobs;
    // Guards the division by n below. The knobs share what the name column and the expand button
    // leave, up to 110 units each; with no room left they get zero width rather than a negative
    // one.
    if (n > 0) {
        const float start = m + 8.0f * s;
        const float free = knob_end - start;
        const float w = smaller((free > 0.0f ? free : 0.0f) / float(n), k_knob_cell_cap * s);
        l.knob_rects = cells(n, start, w, top, bottom);
    }
    // The second row depends on the height given, not on an expanded flag. The 1 % slack accepts a
    // height that rounding left just short: at scale 1 the test passes from 145.34 instead of 146.
    if (more_count > 0 && h >= r + k_more_row_height * s * 0.99f) {
        const float w2 = smaller(d / float(more_count), k_more_cell_cap * s);
        l.more_rects = cells(more_count, k, w2, e + 4.0f * s, y1 - 4.0f * s);
        l.more_shown = true;
    }
    l.body_rect = {{x0 + c + 4.0f * s, e}, {r0, y1}};
    return l;
}

RackStripLayout RackStrip::layout(const Rect& rect, float scale, const Skin& skin) const {
    return RackStripLayout::create(rect, scale, skin.lead_ratio, knobs.size(), mode ? mode->choices.size() : 0,
                                   more_knobs.size());
}

void paint_strip_name(Painter& painter, const Rect& rect, std::string_view name, float size, float scale,
                      const Skin& skin, bool bypassed) {
    const Rgba colour = bypassed && !skin.high_contrast ? skin.dim.scaled(0.62f) : skin.text;
    const float font_size = 1.06f * size;
    const float spacing = 2.0f * scale * smaller(size / (16.0f * scale), 1.0f);
    const talvo::gui::FontId font = painter.family(name_family(name));
    const float height = painter.measure_text(font, font_size, name, spacing).y;
    painter.text({font, font_size, {rect.min.x, rect.center().y - 0.5f * height}, std::string(name), colour, spacing});
}

// Backgrounds are painted before the widgets that sit on them. The lamp runs before the name, the
// selector and the knobs because its answer decides whether they are drawn as bypassed.
RackStripOutput RackStrip::show(Ui& ui, const Rect& rect, float scale, const Skin& skin, std::uint64_t slot,
                                GestureSink& sink) const {
    const float s = scale;
    const RackStripLayout l = layout(rect, s, skin);
    Painter& painter = ui.painter();
    RackStripOutput out;

    if (l.more_shown) paint_expansion_panel(painter, l, s, skin);
    paint_main_row(painter, l, s, skin);
    if (skin.panel_look && (skin.recessed_wells || skin.high_contrast))
        paint_well(painter, l.lamp_rect, 3.0f * s, s, skin);
    paint_slot(painter, l.lead_rect, slot, s, skin);

    const SwitchResponse lamp = lamp_button(ui, l.lamp_rect, s, skin, enable_param, name, enabled, sink);
    out.enable = lamp.new_state;
    // A change at the lamp counts at once, so the rest of the strip follows in this frame although
    // `enabled` still holds the caller's old value.
    const bool on = lamp.new_state.value_or(enabled);
    const bool bypassed = !on;

    // Half the name's height, held to 9..16 units and then to at least 8 points. At scale 0.4 with
    // a selector the name is 14.4 high, which gives 7.2, is clamped to 6.4 and raised to 8.
    const float f = larger(clamp_between(l.name_rect.height() / 2.0f, 9.0f * s, 16.0f * s), 8.0f);
    if (skin.panel_look) {
        paint_strip_name(painter, l.name_rect, name, f, s, skin, bypassed);
    } else {
        painter.text_in(l.name_rect, TextAlign::Left, painter.family(name_family(name)), f, name,
                        on || skin.high_contrast ? skin.text : skin.text.scaled(0.5f));
    }

    if (mode && l.selector_rect) {
        Selector selector = *mode;
        selector.bypassed = bypassed;
        out.choice = selector.show(ui, *l.selector_rect, s, skin, sink);
    }
    show_knobs(ui, knobs, l.knob_rects, KnobSize::Medium, skin.panel_look ? std::optional<float>(1.1f) : std::nullopt,
               name, bypassed, s, skin, sink);
    if (l.expand_rect) out.expand_clicked = expand_button(ui, *l.expand_rect, s, skin, name, expanded);
    if (l.more_shown)
        show_knobs(ui, more_knobs, l.more_rects, KnobSize::Small, std::nullopt, name, bypassed, s, skin, sink);
    return out;
}

// Five strips with one expanded need 4 × 80 + 146 + 4 × 4 = 482 units. At scale 1 a height of 400
// gives a scale of about 0.83 and everything fits; a height of 350 would need 0.73, so the scale
// stops at 0.78, the content is about 376 high and the column scrolls.
RackColumnLayout RackColumnLayout::create(const Rect& rect, float scale, const std::vector<bool>& expandable,
                                          std::optional<std::size_t> expanded) {
    const std::size_t n = expandable.size();
    // An `expanded` index that has no strip, or whose strip has nothing to expand, matches nothing
    // here, and the strips keep their collapsed height.
    const auto design = [&](std::size_t i) {
        return expandable[i] && expanded == i ? k_rack_expanded_height : k_rack_collapsed_height;
    };
    float total = 0.0f;
    for (std::size_t i = 0; i < n; ++i) total += design(i);
    if (n > 0) total += k_strip_gap * float(n - 1);

    float fitted = scale;
    if (n > 0 && total > 0.0f) {
        fitted = smaller(scale, rect.height() / total);
        if (std::isnan(fitted)) fitted = scale;
    }
    RackColumnLayout g;
    g.scale = larger(fitted, k_least_column_scale * scale);
    g.rects.reserve(n);
    float y = rect.min.y, sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float h = design(i) * g.scale;
        g.rects.push_back({{rect.min.x, y}, {rect.max.x, y + h}});
        y += h + k_strip_gap * g.scale;
        sum += h;
    }
    // y already includes a gap after the last strip, so the heights are summed apart and get only
    // n - 1 gaps.
    g.content_height = n > 0 ? sum + k_strip_gap * g.scale * float(n - 1) : 0.0f;
    // Half a point of slack, so that rounding in a fitted scale does not bring up a scroll bar.
    g.scrolls = g.content_height > rect.height() + 0.5f;
    return g;
}

RackColumnState RackColumnState::load(Ui& ui, WidgetId id) {
    return ui.memory().get_or<RackColumnState>(id, RackColumnState{});
}

void RackColumnState::store(Ui& ui, WidgetId id) const { ui.memory().set<RackColumnState>(id, *this); }

WidgetId rack_scroll_id(std::span<const RackStrip> strips) {
    WidgetId id = WidgetId::from("vantrel-rack-column-scroll");
    // Renaming, adding or reordering strips gives another id, so a scroll position kept under the
    // old one is not picked up.
    for (const RackStrip& strip : strips) id = id.with(strip.name);
    return id;
}

std::vector<RackStripOutput> rack_column(Ui& ui, const Rect& rect, float scale, const Skin& skin,
                                         std::span<const RackStrip> strips, RackColumnState& state, GestureSink& sink) {
    std::vector<bool> expandable;
    expandable.reserve(strips.size());
    for (const RackStrip& strip : strips) expandable.push_back(!strip.more_knobs.empty());
    const RackColumnLayout g = RackColumnLayout::create(rect, scale, expandable, state.expanded);

    std::vector<RackStripOutput> outputs;
    outputs.reserve(strips.size());
    // Reads the state anew for each strip: after a click on an earlier strip the later ones
    // already take their caption from the new state, while g keeps the heights computed before the
    // clicks.
    const auto show_strip = [&](std::size_t i, const Rect& r) {
        RackStrip strip = strips[i];
        strip.expanded = state.expanded == i;
        const RackStripOutput out = strip.show(ui, r, g.scale, skin, std::uint64_t(i) + 1, sink);
        if (out.expand_clicked) state.expanded = state.expanded == i ? std::nullopt : std::optional<std::size_t>(i);
        outputs.push_back(out);
    };
    const std::size_t n = g.rects.size() < strips.size() ? g.rects.size() : strips.size();
    if (!g.scrolls) {
        for (std::size_t i = 0; i < n; ++i) show_strip(i, g.rects[i]);
        return outputs;
    }

    // The bar's width follows the caller's scale, not the shrunken g.scale, and is taken off the
    // strips' width below to leave it room.
    ScrollArea area(ui, rack_scroll_id(strips), rect, g.content_height, k_rack_scroll_bar * scale, bar_look(skin));
    const Vec2 shift = area.content_origin() - rect.min;
    const float width = rect.width() - k_rack_scroll_bar * scale;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 top_left = g.rects[i].min + shift;
        show_strip(i, {top_left, {top_left.x + width, top_left.y + g.rects[i].height()}});
    }
    area.end();
    return outputs;
}

}  // namespace vantrel_amp_ui
