/*
 * Runs a rotary control for one frame: the cell is laid out, input is turned into gestures, and
 * the resulting value is described, shown in the tooltip and painted. Each frame starts from the
 * caller's value. Between frames the knob keeps a drag accumulator in the Ui's memory, and its
 * presence marks a gesture that still needs an End. Drag, scroll, keys, reset and accessibility
 * share quantize, so they land on the same steps.
 */
#include "widgets/knob.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <vector>

#include "talvo/gui/toolkit/utf8.hpp"
#include "widgets/numbers.hpp"
#include "widgets/text_painters.hpp"

namespace vantrel_amp_ui {
namespace {

using talvo::gui::AccessAction;
using talvo::gui::AccessInfo;
using talvo::gui::AccessRange;
using talvo::gui::AccessRequest;
using talvo::gui::AccessRole;
using talvo::gui::CircleShape;
using talvo::gui::FontFamily;
using talvo::gui::Key;
using talvo::gui::PolylineShape;
using talvo::gui::Response;
using talvo::gui::Sense;
using talvo::gui::StrokePlacement;
using talvo::gui::TextAlign;
using talvo::gui::Ui;
using talvo::gui::WidgetId;

constexpr float k_pi = std::numbers::pi_v<float>;
constexpr int k_arc_segments = 40;

// Comparisons with NaN are false, so smaller and larger return their first argument when either
// one is NaN. Argument order therefore matters to callers such as with_font.
float smaller(float a, float b) { return b < a ? b : a; }
float larger(float a, float b) { return a < b ? b : a; }
// A stepped knob with fewer than two steps counts as continuous, which keeps steps - 1 from being
// a zero divisor.
bool has_steps(bool stepped, std::uint32_t steps) { return stepped && steps >= 2; }

// Scroll and key steps; accessibility steps are the same without Shift.
float step_size(bool fine, bool stepped, std::uint32_t steps) {
    // Five steps give 0.25. Shift has no effect here, since a finer step would round back to the
    // same value.
    if (has_steps(stepped, steps)) return 1.0f / float(steps - 1);
    return fine ? 0.001f : 0.01f;
}

std::string with_unit(std::string text, std::string_view unit) {
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// Equal moves multiply by equal factors: 20 to 20000 at 0.5 gives about 632. A range with an end
// at or below zero has no such curve and is read linearly.
float log_value(const ValueFormat::Log& f, float v) {
    if (f.min > 0.0f && f.max > 0.0f) return f.min * std::pow(f.max / f.min, v);
    return f.min + v * (f.max - f.min);
}

// Spreads n choices evenly over 0..1: with three, 0.6 becomes 1.2 and picks index 1. An empty list
// also gives 0, so a caller must check for that before indexing.
std::size_t choice_index(std::size_t n, float v) {
    if (n < 2) return 0;
    const std::size_t k = round_to<std::size_t>(v * float(n - 1));
    return k < n - 1 ? k : n - 1;
}

// Unicode alphabetic, as far as labels go: ASCII letters, Latin-1 and Latin
// Extended-A/B letters (not × and ÷), Greek and Cyrillic.
bool alphabetic(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
    if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
    return (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x4FF);
}

// Screen y grows downward, so subtracting the cosine puts angle 0 at the top, and positive angles
// turn clockwise.
Vec2 at_angle(Vec2 c, float radius, float angle) {
    return {c.x + radius * std::sin(angle), c.y - radius * std::cos(angle)};
}

// from and to are normalized values, not angles; value_angle converts each of the 41 points. The
// points are spaced evenly, so a short arc is drawn with shorter segments.
PolylineShape arc_polyline(Vec2 c, float radius, float from, float to, float width, Rgba colour) {
    PolylineShape p;
    p.width = width;
    p.color = colour;
    for (int i = 0; i <= k_arc_segments; ++i)
        p.points.push_back(at_angle(c, radius, value_angle(from + (to - from) * float(i) / float(k_arc_segments))));
    return p;
}

void ring(talvo::gui::Painter& painter, Vec2 c, float radius, float width, Rgba colour) {
    painter.circle(CircleShape{c, radius, Rgba::transparent(), {width, colour, StrokePlacement::Centered}});
}

// fmax returns the other operand when one is NaN, so a NaN scale falls back to min_font.
float knob_font(KnobSize size, float scale, float min_font) {
    return std::fmax(scale * knob_font_size(size), min_font);
}

}  // namespace

float knob_font_size(KnobSize size) {
    switch (size) {
        case KnobSize::Small: return 8.5f;
        case KnobSize::Medium: return 9.5f;
        case KnobSize::Large: return 11.5f;
    }
    return 9.5f;
}

// Each diameter is 1.3 times 26, 36 or 56. paint_knob divides by 1.3 to get the body back, so the
// factor must stay the same in both places.
float knob_diameter(KnobSize size) {
    switch (size) {
        case KnobSize::Small: return 33.8f;
        case KnobSize::Medium: return 46.8f;
        case KnobSize::Large: return 72.8f;
    }
    return 46.8f;
}

std::string fixed_text(float x, std::uint8_t decimals) {
    // The longest float needs a sign, 39 digits, a point and up to 255 decimals, 296 characters in
    // all, so it fits.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, int(decimals));
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string signed_text(float x, std::uint8_t decimals, std::string_view unit) {
    const std::string t = fixed_text(std::fabs(x), decimals);
    // The sign is decided from the rounded text, not from x: -0.04 with no decimals prints "0"
    // rather than "-0".
    const bool zero = t.find_first_not_of("0.") == std::string::npos;  // also the empty text
    std::string out = (zero || std::isnan(x)) ? "" : (x > 0.0f ? "+" : "-");
    return with_unit(out + t, unit);
}

std::string ValueFormat::format(float v) const {
    v = sanitize(v);
    struct Visit {
        float v;
        std::string operator()(const Percent&) const { return fixed_text(v * 100.0f, 0) + " %"; }
        std::string operator()(const BipolarPercent&) const { return signed_text(v * 200.0f - 100.0f, 0, "%"); }
        std::string operator()(const Linear& f) const {
            const float x = f.min + v * (f.max - f.min);
            // A range reaching below zero shows its sign: -12 to 12 at 0.75 gives "+6" and the
            // unit.
            if (f.min < 0.0f) return signed_text(x, f.decimals, f.unit);
            return with_unit(fixed_text(x, f.decimals), f.unit);
        }
        std::string operator()(const Log& f) const {
            const float x = log_value(f, v);
            // The limit is tested before rounding, so 999.7 prints as "1000 Hz" while 2500 prints
            // as "2.5 kHz".
            if (f.unit == "Hz" && x >= 1000.0f) return fixed_text(x / 1000.0f, 1) + " kHz";
            return with_unit(fixed_text(x, x < 10.0f ? 1 : 0), f.unit);
        }
        std::string operator()(const Choices& f) const {
            if (f.texts.empty()) return {};
            return std::string(f.texts[choice_index(f.texts.size(), v)]);
        }
        std::string operator()(const Custom& f) const { return f.text ? f.text(v) : std::string(); }
    };
    return std::visit(Visit{v}, variant);
}

float ValueFormat::physical(float v) const {
    v = sanitize(v);
    struct Visit {
        float v;
        float operator()(const Percent&) const { return v * 100.0f; }
        float operator()(const BipolarPercent&) const { return v * 200.0f - 100.0f; }
        float operator()(const Linear& f) const { return f.min + v * (f.max - f.min); }
        float operator()(const Log& f) const { return log_value(f, v); }
        float operator()(const Choices& f) const { return float(choice_index(f.texts.size(), v)); }
        // Custom has a text function but no range, so its number is given as a percentage.
        float operator()(const Custom&) const { return v * 100.0f; }
    };
    return std::visit(Visit{v}, variant);
}

KnobGeometry KnobGeometry::create(const Rect& rect, KnobSize size, float scale) {
    return with_font(rect, size, scale, scale * knob_font_size(size));
}

KnobGeometry KnobGeometry::with_font(const Rect& rect, KnobSize size, float scale, float font) {
    // The floor of 8 points matches the smallest label paint_knob draws, so a band is at least
    // 10.8 points tall.
    const float band = larger(font, 8.0f) * 1.35f;
    KnobGeometry g;
    g.label_rect = {rect.min, {rect.max.x, rect.min.y + band}};
    g.value_rect = {{rect.min.x, rect.max.y - band}, rect.max};
    const float room = rect.height() - 2.0f * band;
    float m = smaller(room, rect.width());  // NaN width: the room
    // Written as a negated test so that NaN is caught along with a cell too short for its two
    // bands; the knob square then shrinks to nothing.
    if (!(m > 0.0f)) m = 0.0f;
    const float d = smaller(scale * knob_diameter(size), m);
    // The centre uses m, not room, so in a narrow cell the knob stays near the label. A medium
    // knob in a 60 by 100 cell at scale 1 has bands of 12.825, m of 60 and its centre 42.825 below
    // the top.
    const Vec2 c{(rect.min.x + rect.max.x) * 0.5f, rect.min.y + band + m * 0.5f};
    g.knob_rect = {{c.x - d * 0.5f, c.y - d * 0.5f}, {c.x + d * 0.5f, c.y + d * 0.5f}};
    return g;
}

float sanitize(float v) { return clamp01(v); }

// With five steps, 0.3 becomes 1.2, rounds to 1 and returns 0.25. Both ends of the range are
// steps.
float quantize(float v, bool stepped, std::uint32_t steps) {
    v = sanitize(v);
    if (!has_steps(stepped, steps)) return v;
    const float last = float(steps - 1);
    return round_half_away(v * last) / last;
}

float drag_value(float accumulator, float dy, bool fine, float scale) {
    // The floor also catches zero, negative and NaN scales, which would otherwise break the
    // division or reverse the drag.
    const float s = scale > 0.01f ? scale : 0.01f;
    // Upward motion has a negative dy: at scale 1, -22 adds 0.1, or about 0.017 when fine. The
    // result is clamped, so after overshooting an end the value responds as soon as the pointer
    // turns back.
    return sanitize(accumulator - dy / ((fine ? 1320.0f : 220.0f) * s));
}

// The step is added before snapping, so a value between steps lands on the grid: with five steps,
// Up from 0.3 gives 0.55 and then 0.5. Moves past an end stop there.
std::optional<float> key_target(float v, Key key, bool fine, bool stepped, std::uint32_t steps) {
    const float step = step_size(fine, stepped, steps);
    switch (key) {
        case Key::Down:
        case Key::Left: return quantize(v - step, stepped, steps);
        case Key::Up:
        case Key::Right: return quantize(v + step, stepped, steps);
        case Key::Home: return quantize(0.0f, stepped, steps);
        case Key::End: return quantize(1.0f, stepped, steps);
        case Key::PageUp: return quantize(v + 10.0f * step, stepped, steps);
        case Key::PageDown: return quantize(v - 10.0f * step, stepped, steps);
        default: return std::nullopt;
    }
}

// The sweep is 270 degrees: 0.75 gives 67.5 degrees to the right of the top.
float value_angle(float v) { return sanitize(v) * (1.5f * k_pi) - 0.75f * k_pi; }

std::pair<float, float> arc_span(float v, bool bipolar) {
    const float s = sanitize(v);
    if (!bipolar) return {0.0f, s};
    // Ordered low to high, so paint_knob can test the length as b - a: 0.3 gives (0.3, 0.5).
    return {smaller(s, 0.5f), larger(s, 0.5f)};
}

bool technical_label(std::string_view text) {
    // Decoded in full first, because a Q is judged by the character after it. "Low Q" and
    // "Q-Factor" match; "Quality" does not.
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < text.size();) chars.push_back(talvo::gui::next_code_point(text, i));
    for (std::size_t k = 0; k < chars.size(); ++k) {
        if (chars[k] >= U'0' && chars[k] <= U'9') return true;
        if (chars[k] == U'Q' && (k + 1 == chars.size() || !alphabetic(chars[k + 1]))) return true;
    }
    return false;
}

LabelFont label_font(std::string_view text, float size) {
    return {size, technical_label(text) ? FontFamily::Monospace : FontFamily::Proportional};
}

// Requests are gathered before the step is applied, so their order doesn't matter between SetValue
// and the others. On a continuous knob, a set to 0.8 with two increments gives 0.81, one step and
// not two.
std::optional<float> accessibility_target(const Ui& ui, WidgetId id, bool stepped, std::uint32_t steps, float v) {
    std::optional<float> n;
    int increments = 0, decrements = 0;
    for (const AccessRequest& r : ui.access_requests_for(id)) {
        if (r.action == AccessAction::SetValue) n = quantize(float(r.value), stepped, steps);
        if (r.action == AccessAction::Increment) ++increments;
        if (r.action == AccessAction::Decrement) ++decrements;
    }
    if (increments != decrements) {
        const float step = step_size(false, stepped, steps);
        const float base = n ? *n : v;
        n = quantize(increments > decrements ? base + step : base - step, stepped, steps);
    }
    return n;
}

std::string SkinKnob::accessible_label(float v) const {
    std::string out;
    if (!group.empty()) {
        out += group;
        out += ' ';
    }
    // The full label is read out even when short_label is the one painted.
    out += label;
    out += ", ";
    out += format.format(v);
    if (bypassed) out += ", bypassed";
    return out;
}

// Unlike KnobGeometry::create, this applies min_font, so the bands are sized for the font
// paint_knob will use.
talvo::gui::Response SkinKnob::show(Ui& ui, const Rect& rect, float scale, const Skin& skin, GestureSink& sink) const {
    return show_at(ui, KnobGeometry::with_font(rect, size, scale, knob_font(size, scale, min_font)), scale, skin, sink);
}

namespace {

// The knob's frame after input: the working value and the response.
struct KnobInput {
    Response response;
    // The value to describe and paint: the caller's, or what this frame's input changed it to.
    float v;
};

KnobInput handle_input(const SkinKnob& k, Ui& ui, const KnobGeometry& g, float scale, GestureSink& sink) {
    // Built from the parameter id alone, so a drag survives changes of label or layout; two knobs
    // for one parameter in the same Ui would share this state.
    const WidgetId id = WidgetId::from("vantrel-skin-knob").with(std::uint64_t{k.param_id});
    const WidgetId accumulator_id = id.with("accumulator");
    const Response r = ui.interact(id, g.knob_rect, Sense::Click | Sense::Drag | Sense::Focus);
    float v = sanitize(k.value);
    ui.set_focus_lock(id, {true, true});
    const bool shift = ui.modifiers().shift;
    const bool command = ui.modifiers().ctrl || ui.modifiers().command;
    // Sends nothing when the value stays the same. Otherwise it updates v, so input handled later
    // in the frame builds on the new value.
    const auto report = [&](float n) {
        if (n == v) return;
        automate(sink, k.param_id, n);
        v = n;
    };
    auto& memory = ui.memory();

    // A drag that ended while the knob was not shown left its accumulator:
    // end that gesture now.
    if (memory.get<float>(accumulator_id) && !r.dragged && !r.drag_stopped) {
        memory.remove<float>(accumulator_id);
        sink.gesture(k.param_id, GestureEvent::end());
    }
    if (r.drag_started) {
        sink.gesture(k.param_id, GestureEvent::begin());
        memory.set<float>(accumulator_id, v);
    }
    if (r.dragged) {
        // Without an accumulator no Begin is open here, so no Set is sent.
        if (const std::optional<float> stored = memory.get<float>(accumulator_id)) {
            const float accumulator = drag_value(*stored, ui.pointer_delta().y, shift, scale);
            // Stored before snapping so that slow motion adds up. With five steps at scale 1, 5
            // points of travel add about 0.023; snapping that each frame would return to the old
            // step and the knob would not move.
            memory.set<float>(accumulator_id, accumulator);
            const float n = quantize(accumulator, k.stepped, k.steps);
            if (n != v) {
                sink.gesture(k.param_id, GestureEvent::set(n));
                v = n;
            }
        }
    }
    // The accumulator is checked so that this End answers a Begin sent by the knob.
    if (r.drag_stopped && memory.get<float>(accumulator_id)) {
        memory.remove<float>(accumulator_id);
        sink.gesture(k.param_id, GestureEvent::end());
    }
    if (r.double_clicked || (r.clicked && command)) {
        const float n = quantize(k.default_value, k.stepped, k.steps);
        automate(sink, k.param_id, n);  // even when it is the value already
        v = n;
        // Returns early so that scroll, keys and accessibility requests in the same frame can't
        // move the value off the default.
        return {r, v};
    }
    // Skipped during a drag: a complete edit would nest inside the open gesture, and the
    // accumulator would not include the step.
    if (r.hovered && !r.dragged) {
        const float scroll = ui.vertical_scroll();
        if (scroll != 0.0f && !std::isnan(scroll)) {
            const float step = step_size(shift, k.stepped, k.steps);
            // The sign of the scroll counts, not its size, so a frame moves the value by at most
            // one step.
            const float n = quantize(scroll > 0.0f ? v + step : v - step, k.stepped, k.steps);
            // Consumed even when the value is already at an end and report sends nothing.
            ui.consume_vertical_scroll();
            report(n);
        }
    }
    if (r.has_focus) {
        for (const Key key :
             {Key::Up, Key::Right, Key::Down, Key::Left, Key::PageUp, Key::PageDown, Key::Home, Key::End}) {
            if (ui.consume_key(key) == 0) continue;
            // The dereference needs key_target to handle each key in the list above; a key added
            // there needs a case in key_target too.
            report(*key_target(v, key, shift, k.stepped, k.steps));
            // One key acts per frame, the first in list order; the rest are left unconsumed.
            break;
        }
    }
    if (const std::optional<float> n = accessibility_target(ui, id, k.stepped, k.steps, v)) report(*n);
    return {r, v};
}

// Draws back to front, so the order of the calls is the layering. High contrast swaps the shaded
// body for a black disc with an outline, and bypassed dims the colours.
void paint_knob(const SkinKnob& k, talvo::gui::Painter& painter, const KnobGeometry& g, const Response& r, float v,
                float s, const Skin& skin) {
    const bool hc = skin.high_contrast, bp = k.bypassed;
    const Vec2 c = g.knob_rect.center();
    const float half = g.knob_rect.width() * 0.5f;
    const float w = s * (hc ? 3.0f : 2.2f);
    // Keeps the arc outside the body but within the knob square. A medium knob at scale 1 has half
    // 23.4, so the limits are 18 + 7 = 25 and 23.4 - 3 = 20.4, and 20.4 is used.
    float arc_r = smaller(half / 1.3f + 7.0f * s, half - larger(w / 2.0f, 3.0f * s));

    // Track and value arc.
    const Rgba track = hc ? (bp ? Rgba::opaque(48, 48, 48) : skin.line) : (bp ? skin.line.scaled(0.5f) : skin.line);
    painter.polyline(arc_polyline(c, arc_r, 0.0f, 1.0f, w, track));
    const auto [a, b] = arc_span(v, k.bipolar);
    // Skips an arc too short to see, such as a bipolar knob resting at its centre.
    if (b - a > 0.0005f) {
        const Rgba lit =
            hc ? (bp ? Rgba::opaque(120, 120, 120) : skin.text) : (bp ? skin.accent.scaled(0.5f) : skin.accent);
        painter.polyline(arc_polyline(c, arc_r, a, b, w, lit));
    }
    if (k.bipolar) {
        painter.segment({c.x, c.y - arc_r + 3.0f * s}, {c.x, c.y - arc_r - 3.0f * s}, 1.2f * s,
                        bp ? skin.text.scaled(0.5f) : skin.text);
    }

    // Body.
    const float r_body = larger(smaller(half / 1.3f, arc_r - w / 2.0f - 1.5f * s), 0.0f);
    if (skin.knob_face && !hc) {
        // The clamp keeps the product within a byte before conversion; a bypassed face at full
        // brightness gets 128.
        const std::uint8_t grey = round_to<std::uint8_t>((bp ? 128.0f : 255.0f) * clamp01(k.face_brightness));
        paint_texture(painter, *skin.knob_face, {{c.x - r_body, c.y - r_body}, {c.x + r_body, c.y + r_body}},
                      Rgba::opaque(grey, grey, grey));
    } else if (hc) {
        painter.fill_circle(c, r_body, Rgba::opaque(0, 0, 0));
        ring(painter, c, r_body, 1.5f * s, bp ? Rgba::opaque(120, 120, 120) : skin.text);
    } else {
        // A shadow, drawn first and 2s lower so that the body leaves just its bottom edge showing.
        painter.fill_circle({c.x, c.y + 2.0f * s}, r_body, Rgba::black(200));
        painter.fill_circle(c, r_body, bp ? Rgba{29, 29, 29, 128} : Rgba::opaque(58, 58, 58));
        ring(painter, c, r_body, s, bp ? skin.line.scaled(0.5f) : skin.line);
        painter.fill_circle(c, 0.86f * r_body, bp ? Rgba{13, 13, 13, 128} : Rgba::opaque(26, 26, 26));
        painter.fill_circle({c.x - 0.12f * r_body, c.y - 0.12f * r_body}, 0.66f * r_body,
                            bp ? Rgba{20, 20, 20, 128} : Rgba::opaque(40, 40, 40));
    }
    if (r.hovered && !hc) ring(painter, c, r_body + s, s, skin.dim.scaled(0.6f));

    // Pointer: 0.12r wide, between 1.5 and 3.5s (1.5 when those cross).
    const float angle = value_angle(v);
    painter.segment(at_angle(c, 0.25f * r_body, angle), at_angle(c, 0.86f * r_body, angle),
                    clamp_between(0.12f * r_body, 1.5f, 3.5f * s),
                    hc ? (bp ? Rgba::opaque(120, 120, 120) : skin.text) : (bp ? skin.text.scaled(0.6f) : skin.text));

    // Label and value text.
    const float f = knob_font(k.size, s, k.min_font);
    const std::string_view text = k.short_label ? *k.short_label : k.label;
    const LabelFont lf = label_font(text, larger(f, 8.0f));
    const talvo::gui::FontId label_id = painter.family(lf.family);
    const Rgba label_colour = bp && !hc ? skin.dim.scaled(0.5f) : skin.dim;
    const Vec2 label_at = g.label_rect.center();
    if (k.label_tracking > 0.0f) {
        paint_tracked_text(painter, label_at, text, label_id, lf.size, k.label_tracking * s, label_colour);
    } else {
        // The rectangle is a single point, so centring places the text around it and a long label
        // may run past its band.
        painter.text_in({label_at, label_at}, TextAlign::Center, label_id, lf.size, text, label_colour);
    }
    const Vec2 value_at = g.value_rect.center();
    painter.text_in({value_at, value_at}, TextAlign::Center, painter.family(FontFamily::Monospace), larger(f, 9.0f),
                    k.format.format(v), bp && !hc ? skin.text.scaled(0.5f) : skin.text);

    if (r.has_focus) skin.paint_focus(painter, g.knob_rect, s);
}

}  // namespace

talvo::gui::Response SkinKnob::show_at(Ui& ui, const KnobGeometry& geometry, float scale, const Skin& skin,
                                       GestureSink& sink) const {
    // Input runs first so that the description, tooltip and painting show the new value in this
    // frame, before the caller passes it back.
    const KnobInput in = handle_input(*this, ui, geometry, scale, sink);
    const float v = in.v;
    ui.describe(in.response, [&] {
        AccessInfo info;
        info.role = AccessRole::Slider;
        info.enabled = true;
        info.label = accessible_label(v);
        info.value = double(v);
        // Must be the step accessibility_target applies, so both call step_size with fine off.
        info.range = AccessRange{0.0, 1.0, double(step_size(false, stepped, steps))};
        info.actions = AccessAction::Increment | AccessAction::Decrement | AccessAction::SetValue;
        return info;
    });
    if (in.response.hovered) {
        ui.tooltip(in.response, std::string(label) + ": " + format.format(v) +
                                    ". Drag up/down (Shift = fine), scroll, or arrow keys. Double-click or "
                                    "Cmd-click resets.");
    }
    paint_knob(*this, ui.painter(), geometry, in.response, v, scale, skin);
    return in.response;
}

}  // namespace vantrel_amp_ui
