/*
 * Handles and paints the pitch register and the power column. register_input() and foot_input()
 * turn user input into host parameter changes and return the new step or power with the widget's
 * Response; the paint functions take that state through ControlsLook and draw without touching the
 * host. Two things outlive a frame here: the OpenGesture in the Session, which holds a host edit
 * open while the register is dragged, and the wheel remainder in the Ui's memory. While that
 * gesture is open, the register's other inputs change nothing.
 */
#include "plugin/editor/controls.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "plugin/editor/fonts.hpp"
#include "plugin/editor/frame.hpp"
#include "plugin/editor/open_gesture.hpp"
#include "plugin/editor/text_effects.hpp"
#include "plugin/lib/params.hpp"
#include "widgets/pitch_register.hpp"
#include "widgets/switch.hpp"

namespace quorl::editor {

namespace tg = talvo::gui;
using tg::Rect;
using tg::Rgba;
using tg::Vec2;

namespace {

constexpr Rgba k_white = Rgba::opaque(255, 255, 255);
constexpr Rgba k_black = Rgba::opaque(0, 0, 0);
constexpr int k_last_step = 12;

// A wheel delta in points counts this many points per step.
constexpr float k_points_per_line = 50.0f;
// Just under one whole line, so fractions whose float sum falls slightly short of 1 still make a
// step.
constexpr float k_scroll_threshold = 0.99f;

Vec2 lerp(Vec2 a, Vec2 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The top-left corner that centres `text` in `rect`, moved by `offset`.
Vec2 centred_in(const SpacedText& text, const Rect& rect, Vec2 offset) {
    const Vec2 c = rect.center() + offset;
    return {c.x - text.width / 2, c.y - text.height / 2};
}

// The step that assistive technology asked for in this frame (its last
// request): the value is −step, rounded to the nearest step. Values that are
// not numbers or lie outside −12 … 0 ask for nothing.
std::optional<int> requested_step(const tg::Ui& ui) {
    std::optional<int> step;
    for (const tg::AccessRequest& r : ui.access_requests_for(k_register_id)) {
        // The range test is negated as a whole because comparisons with NaN are false; testing for
        // values outside the range would let NaN through to the int conversion below.
        if (r.action != tg::AccessAction::SetValue || !(r.value >= -double(k_last_step) && r.value <= 0.0)) continue;
        // A request for −6.6 gives step 7. A later valid request in the same frame overwrites an
        // earlier one.
        step = int(std::round(-r.value));
    }
    return step;
}

Rect scaled_about_centre(const Rect& r, float k, Vec2 move) {
    const Vec2 c = r.center() + move;
    const float hw = r.width() * k / 2, hh = r.height() * k / 2;
    return {{c.x - hw, c.y - hh}, {c.x + hw, c.y + hh}};
}

}  // namespace

// ---- values and texts ----

double step_normalized(int step) { return double(k_last_step - std::clamp(step, 0, k_last_step)) / 12.0; }

// Indexed by step, so the order must follow the register from 0 to 12.
const std::array<std::string_view, 13> k_interval_names = {
    "unison",
    "down one semitone",
    "down two semitones",
    "down three semitones",
    "down four semitones",
    "down five semitones",
    "down six semitones",
    "down seven semitones",
    "down eight semitones",
    "down nine semitones",
    "down ten semitones",
    "down eleven semitones",
    "down one octave",
};

std::string_view state_word(bool power) { return power ? "on" : "bypassed"; }

tg::AccessInfo register_description(int step, bool power) {
    const int k = std::clamp(step, 0, k_last_step);
    tg::AccessInfo info;
    info.role = tg::AccessRole::Slider;
    info.enabled = true;
    info.label = "Kelvane " + std::string(state_word(power)) + ": " + readout(unsigned(k)) + " (" +
                 std::string(k_interval_names[std::size_t(k)]) + ")";
    // The value is minus the step, so a larger value means a higher pitch: step 5 is reported as
    // −5. requested_step() turns the sign back when a request arrives, so the two must change
    // together.
    info.value = -double(k);
    info.range = tg::AccessRange{-double(k_last_step), 0.0, 1.0};
    info.actions = tg::AccessAction::SetValue | tg::AccessAction::Focus;
    return info;
}

std::string register_tooltip(int step) {
    return "Kelvane " + readout(unsigned(std::clamp(step, 0, k_last_step))) +
           ". Click or drag a step, scroll, or use the arrow keys.";
}

tg::AccessInfo power_description(bool power) {
    tg::AccessInfo info;
    info.role = tg::AccessRole::CheckBox;
    info.enabled = true;
    info.label = "Kelvane power " + std::string(state_word(power));
    info.selected = power;
    info.actions = tg::AccessAction::Click | tg::AccessAction::Focus;
    return info;
}

std::string power_tooltip(bool power) {
    return std::string("Power: ") + (power ? "ON" : "BYPASS") + ". Click, Enter or Space to " +
           (power ? "bypass" : "engage") + ". The selected step is kept.";
}

tg::AccessInfo toggle_description(int toggle, bool on) {
    tg::AccessInfo info;
    info.role = tg::AccessRole::CheckBox;
    info.enabled = true;
    // Toggle 0 is high contrast and every other number counts as reduced motion; toggle_tooltip()
    // makes the same split.
    info.label = toggle == 0 ? "High contrast" : "Reduced motion";
    info.selected = on;
    info.actions = tg::AccessAction::Click | tg::AccessAction::Focus;
    return info;
}

std::string_view toggle_tooltip(int toggle) {
    return toggle == 0 ? "High contrast: flat black, white text and heavy borders"
                       : "Reduced motion: no glow travel or fades";
}

// ---- the gesture guard ----

OpenGesture OpenGesture::begin(const tg::HostContext& host) {
    // The edit begins before the guard exists, so if begin_edit throws there is no guard that
    // would end an edit never begun.
    host.begin_edit(k_drop_id);
    return OpenGesture(host);
}

// Clearing the source's flag leaves one guard responsible for the edit; otherwise both destructors
// would end it.
OpenGesture::OpenGesture(OpenGesture&& other) noexcept
    : host_(std::move(other.host_)), open_(std::exchange(other.open_, false)) {}

OpenGesture& OpenGesture::operator=(OpenGesture&& other) noexcept {
    if (this != &other) {
        // An edit already held here has to be ended first, because its flag is about to be
        // overwritten. The self-assignment test above keeps this call from closing the guard's own
        // edit.
        end();
        host_ = std::move(other.host_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

OpenGesture::~OpenGesture() { end(); }

void OpenGesture::end() noexcept {
    // The flag is cleared before the host is called, so a second end(), or the destructor after an
    // explicit one, does nothing even if end_edit threw.
    if (!std::exchange(open_, false)) return;
    try {
        host_.end_edit(k_drop_id);
    } catch (...) {
        // The host's side could not queue the end; nothing is left to undo.
    }
}

// ---- input ----

RegisterInput register_input(tg::Ui& ui, const Layout& layout, const tg::HostContext& host, Session& session, int step,
                             bool power) {
    // "Held down on the register" is the primary button, as for every other
    // widget of the framework: a right-button drag moving the drop would
    // surprise the player.
    const tg::Response r =
        ui.interact(k_register_id, layout.register_rect, tg::Sense::Click | tg::Sense::Drag | tg::Sense::Focus);
    ui.set_focus_lock(k_register_id, {true, true});

    // Pointer: a press opens the gesture, every frame with a new nearest step
    // sends it, the release closes it. A press released within the same frame
    // (a quick click while frames are slow) was held down too.
    if (r.held || r.pressed) {
        // A press without a usable pointer position opens no gesture yet; a later held frame with
        // a finite x will.
        if (r.pointer && std::isfinite(r.pointer->x)) {
            const int k = layout.step_at(r.pointer->x);
            // Opened before the first set_param so that the value falls inside the edit. It opens
            // even when the press lands on the current step, in which case the host sees a begin
            // and an end with no value between them.
            if (!session.register_gesture) session.register_gesture.emplace(OpenGesture::begin(host));
            if (k != step) {
                host.set_param(k_drop_id, step_normalized(k));
                step = k;
            }
        }
    }
    // This must follow the pointer block: for a press and release within one frame, the gesture is
    // opened and the value sent above, then the edit is closed here.
    if (!r.held && session.register_gesture) session.register_gesture.reset();

    // Keyboard: the first key pressed decides and is consumed, also during a drag.
    std::optional<int> target;
    // The sources below share one target and later ones win: an accessibility request replaces a
    // key, and a wheel movement that crosses the threshold replaces both.
    if (r.has_focus) {
        if (const std::optional<unsigned> k = vantrel_amp_ui::register_key(ui, unsigned(step))) target = int(*k);
    }

    // Assistive technology sets the value the way a key press does.
    if (const std::optional<int> k = requested_step(ui)) target = k;

    if (session.register_gesture) {
        // While dragging, keys, the wheel and assistive technology change
        // nothing and the remainder stays.
        target.reset();
    } else if (r.hovered && !ui.scroll_events().empty()) {
        // Both axes count, and point deltas are converted to lines. With 25 points per frame the
        // sum goes 0.5, 1.0, so the second frame makes a step; a smaller sum is stored and carried
        // on.
        float sum = 0.0f;
        for (const tg::ScrollEvent& e : ui.scroll_events()) {
            const float d = e.delta.x + e.delta.y;
            sum += e.unit == tg::ScrollUnit::Points ? d / k_points_per_line : d;
        }
        float acc = sum + ui.memory().get_or<float>(k_register_scroll_id, 0.0f);
        // A negative sum moves to a higher step, which is a lower pitch. At most one step is made
        // per frame and the excess is dropped: −150 points is −3 lines, yet the step rises by one
        // and the remainder becomes 0.
        if (acc <= -k_scroll_threshold) {
            target = std::min(step + 1, k_last_step);
            acc = 0.0f;
        } else if (acc >= k_scroll_threshold) {
            target = std::max(step - 1, 0);
            acc = 0.0f;
        }
        ui.memory().set<float>(k_register_scroll_id, acc);
    }

    if (target) {
        const int k = std::clamp(*target, 0, k_last_step);
        // Nothing is sent when the step stays the same, such as when scrolling on at step 12, so
        // the host gets no empty edits from here.
        if (k != step) {
            host.automate(k_drop_id, step_normalized(k));
            step = k;
        }
    }

    // Described after all input has been applied, so the spoken label and the tooltip carry the
    // new step in the same frame.
    ui.describe(r, [&] { return register_description(step, power); });
    ui.tooltip(r, register_tooltip(step));
    return {step, r};
}

FootInput foot_input(tg::Ui& ui, const Layout& layout, const tg::HostContext& host, bool power) {
    const tg::Response r = ui.interact(k_power_column_id, layout.power_area, tg::Sense::Click | tg::Sense::Focus);
    if (r.clicked) {
        // The local flag is flipped along with the host's value, so the description, the tooltip
        // and the returned state don't wait for the parameter to be read again.
        host.automate(k_power_id, power ? 0.0 : 1.0);
        power = !power;
    }
    ui.describe(r, [&] { return power_description(power); });
    ui.tooltip(r, power_tooltip(power));
    return {power, r};
}

// ---- painting ----

Rect slot_rect(const Layout& layout, float a) {
    const float fa = std::floor(a);
    // Clamping happens while the value is still a float, because converting an out-of-range float
    // to int is undefined. Negative values give step 0 and positive infinity gives step 12.
    const auto index = [](float v) {
        if (!(v >= 0.0f)) return 0;  // also NaN
        return int(std::min(v, float(k_last_step)));
    };
    const Rect& lo = layout.step_rects[std::size_t(index(fa))];
    const Rect& hi = layout.step_rects[std::size_t(index(std::ceil(a)))];
    // For a = 3.25 the result lies a quarter of the way from step 3 to step 4; for 12.4 both ends
    // clamp to step 12, so the fraction has no effect. Infinity minus infinity would be NaN, hence
    // the 0 for values that are not finite.
    const float t = std::isfinite(a) ? a - fa : 0.0f;
    return {lerp(lo.min, hi.min, t), lerp(lo.max, hi.max, t)};
}

void paint_register(tg::Ui& ui, tg::Painter& painter, const ControlsLook& look, const tg::Response& response) {
    const Layout& layout = look.layout;
    const vantrel_amp_ui::Skin& skin = look.skin;
    const float s = layout.scale;
    std::optional<int> hovered;
    if (response.hovered && response.pointer && std::isfinite(response.pointer->x))
        hovered = layout.step_at(response.pointer->x);

    if (look.hc) {
        painter.rect({layout.register_rect, 0, k_black, {2.0f * s, k_white, tg::StrokePlacement::Inside}});
        // High contrast marks the selection by look.step and ignores the animated look.a, so the
        // mark jumps from cell to cell.
        for (int k = 0; k <= k_last_step; ++k) {
            const Rect& rk = layout.step_rects[std::size_t(k)];
            const bool selected = k == look.step;
            painter.fill_rect(rk, 0, selected && look.power ? k_white : k_black);
            if (!selected || look.power) {
                // An empty optional equals no k, so without a usable pointer every border drawn
                // here keeps the thin width.
                const float width = hovered == k ? 3.0f * s : 1.5f * s;
                painter.stroke_rect(
                    rk, 0, {width, look.power || selected ? k_white : k_off_grey, tg::StrokePlacement::Inside});
            } else {
                // The selected step while bypassed: a double border instead of the white fill, so
                // it stays recognisable without looking switched on.
                painter.stroke_rect(rk, 0, {2.5f * s, k_white, tg::StrokePlacement::Inside});
                painter.stroke_rect(rk.inset(5.0f * s), 0, {1.5f * s, k_white, tg::StrokePlacement::Inside});
            }
        }
    } else {
        const Rect slot = slot_rect(layout, look.a);
        if (look.power) {
            // The glow is six overlapping rectangles, painted from the largest inwards. At i = 6
            // the slot is grown by 12 units and the accent factor is about 0.01 p; at i = 1 it is
            // 2 units and about 0.065 p. The overlaps add up, so the light is strongest next to
            // the slot. Each corner radius grows by the same amount as its rectangle.
            for (int i = 6; i >= 1; --i) {
                const float fi = float(i);
                painter.fill_rect(slot.grown(2.0f * s * fi), tg::corner_radius(2.0f * s * fi + 3.0f * s),
                                  skin.accent.scaled(0.066f * look.p * (1.15f - fi / 6.0f)));
            }
        }
        if (hovered)
            painter.fill_rect(layout.step_rects[std::size_t(*hovered)], tg::corner_radius(3.0f * s), k_hover_fill);
        // Two triangles sharing a diagonal, coloured at the corners to give a vertical gradient.
        // Painted after the glow and the hover fill, it covers both where they overlap the slot.
        painter.mesh({{{slot.min, k_slot_top},
                       {{slot.max.x, slot.min.y}, k_slot_top},
                       {{slot.min.x, slot.max.y}, k_slot_bottom},
                       {slot.max, k_slot_bottom}},
                      {0, 1, 2, 1, 3, 2}});
        // With power on the outline rises from 0.35 to 0.85 as p goes from 0 to 1; when bypassed
        // it stays at 0.3.
        const float k = look.power ? 0.35f + 0.5f * look.p : 0.3f;
        painter.stroke_rect(slot, tg::corner_radius(3.0f * s),
                            {1.2f * s, skin.accent.scaled(k), tg::StrokePlacement::Inside});
    }

    // Step lamps and labels.
    const Rect& first = layout.step_rects[0];
    // All labels share one size, taken from the first cell. A cell 42 wide and 68 high at scale 1
    // gives min(20.4, 17.64, 19) = 17.64, so the width decides there.
    const float size = std::min(std::min(0.3f * first.height(), 0.42f * first.width()), 19.0f * s);
    const FontRef font = display(ui, size);
    for (int k = 0; k <= k_last_step; ++k) {
        const Rect& rk = layout.step_rects[std::size_t(k)];
        const bool selected = k == look.step;
        // Reduced motion lights the lamp fully at once instead of following p. Without power the
        // level is 0 immediately, whatever p still is.
        const float level = selected && look.power ? (look.rm ? 1.0f : look.p) : 0.0f;
        if (look.hc && selected && look.power) {
            // The white cell: the lamp in black ink, lit or not.
            vantrel_amp_ui::paint_contrast_lamp(painter, {rk.center().x, rk.min.y + 14.0f * s}, 6.6f * s, level >= 0.5f,
                                                k_black, k_white);
        } else {
            vantrel_amp_ui::paint_lamp(painter, rk.center().x, rk.min.y + 14.0f * s, 6.6f * s, level, skin);
        }

        Rgba colour;
        // The selected step is left out so that its own colour wins under the pointer.
        const bool is_hovered = hovered == k && !selected;
        if (look.hc) {
            colour = look.power ? (selected ? k_black : k_white) : (selected ? k_white : k_off_grey);
        } else if (look.power) {
            colour = selected ? k_lit : is_hovered ? skin.text : skin.dim;
        } else {
            colour = selected ? skin.accent.scaled(0.75f) : is_hovered ? skin.text.scaled(0.5f) : skin.dim.scaled(0.5f);
        }
        const SpacedText label = spaced(painter, k_step_labels[std::size_t(k)], font.font, font.size, colour, 0.0f);
        // Shifted down from the cell's centre to leave room for the lamp near its top edge.
        glow_text(painter, label, centred_in(label, rk, {0.0f, 10.0f * s}), colour, 0.0f, s);
    }

    // Painted last so that no cell covers the focus mark.
    if (response.has_focus) skin.paint_focus(painter, layout.register_rect, s);
}

void paint_rim_shade(tg::Painter& painter, Vec2 c, float r, float s) {
    struct Arc {
        float rho, width, alpha;
    };
    // The radii shrink inwards while width and alpha fall, so the shade fades from the rim towards
    // the middle. Alpha is on a 0 to 255 scale.
    const Arc arcs[3] = {{0.95f * r, 7.0f * s, 140.25f}, {0.89f * r, 6.0f * s, 76.5f}, {0.83f * r, 5.0f * s, 35.7f}};
    for (const Arc& arc : arcs) {
        Vec2 previous{};
        for (int i = 0; i <= 40; ++i) {
            // With y pointing down, 270° is the top of the circle, so 200° to 340° runs over the
            // upper part in steps of 3.5°.
            const double theta = (200.0 + 140.0 * double(i) / 40.0) * std::numbers::pi / 180.0;
            const Vec2 point{c.x + arc.rho * float(std::cos(theta)), c.y + arc.rho * float(std::sin(theta))};
            // The first point only sets the start: 41 points make 40 segments.
            if (i > 0) {
                const float m = (previous.y + point.y) / 2.0f;
                // The shade follows the height of the segment's middle above the centre. On the
                // outer arc that gives alpha 140 beside the top and 52 for the first segment.
                const float shade = arc.alpha * std::clamp((c.y - m) / arc.rho, 0.0f, 1.0f);
                const float alpha = std::clamp(std::round(shade), 0.0f, 255.0f);
                painter.segment(previous, point, arc.width, Rgba::black(std::uint8_t(alpha)));
            }
            previous = point;
        }
    }
}

void paint_power_column(tg::Ui& ui, tg::Painter& painter, const ControlsLook& look, const tg::Response& response) {
    const Layout& layout = look.layout;
    const vantrel_amp_ui::Skin& skin = look.skin;
    const float s = layout.scale;

    // Lamp.
    const Vec2 lamp = layout.lamp_rect.center();
    const float w = layout.lamp_rect.width();
    if (!look.hc && look.power) painter.fill_circle(lamp, 0.8f * w, skin.accent.scaled(0.06f * look.p));
    // Unlike the step lamps, this one follows p even after power goes off, so it fades out; with
    // reduced motion it switches at once.
    const float lamp_level = look.rm ? (look.power ? 1.0f : 0.0f) : look.p;
    vantrel_amp_ui::paint_lamp(painter, lamp.x, lamp.y, 0.5f * w, lamp_level, skin);

    // "POWER".
    const FontRef small = display(ui, std::max(11.0f * s, 10.5f));
    const Rgba quiet = look.hc ? k_white : skin.dim;
    const SpacedText caption = spaced(painter, "POWER", small.font, small.size, quiet, 2.4f * s);
    glow_text(painter, caption, centred_in(caption, layout.power_caption_row, {2.0f * s, 0.0f}), quiet, 0.0f, s);

    // Foot switch.
    const bool pressed = response.held;
    // Pressing shrinks the picture to 96 % and lowers it by 3.5 units; at scale 1 a width of 116
    // becomes 111.36. This affects the drawing alone, as the hit area was fixed in foot_input().
    const Rect foot = pressed ? scaled_about_centre(layout.foot_rect, 0.96f, {0.0f, 3.5f * s}) : layout.foot_rect;
    const Vec2 c = foot.center();
    const float r = foot.width() / 2.0f;
    if (look.hc) {
        painter.fill_circle(c, r, k_black);
        painter.circle({c, r, {}, {2.5f * s, k_white, tg::StrokePlacement::Centered}});
        painter.circle({c, 0.62f * r, {}, {pressed ? 4.0f * s : 1.5f * s, k_white, tg::StrokePlacement::Centered}});
    } else if (!pressed) {
        painter.fill_circle(c + Vec2{0.0f, 6.0f * s}, 0.97f * r, Rgba::black(190));
        if (skin.footswitch_up) vantrel_amp_ui::paint_texture(painter, *skin.footswitch_up, foot, k_white);
        if (response.hovered) painter.circle({c, 0.98f * r, {}, {s, k_foot_hover_ring, tg::StrokePlacement::Centered}});
    } else {
        // The shadow is offset by 1 unit instead of 6, which makes the switch look pushed down to
        // the plate.
        painter.fill_circle(c + Vec2{0.0f, s}, 1.01f * r, Rgba::black(220));
        if (skin.footswitch_up) vantrel_amp_ui::paint_texture(painter, *skin.footswitch_up, foot, k_foot_pressed_tint);
        paint_rim_shade(painter, c, r, s);
    }

    // "ON" / "BYPASS".
    const FontRef big = display(ui, 18.0f * s);
    const Rgba colour = look.hc ? k_white : look.power ? k_lit : skin.dim;
    const SpacedText state = spaced(painter, look.power ? "ON" : "BYPASS", big.font, big.size, colour, 4.0f * s);
    // The word changes as soon as power does, while its glow follows p; bypassed or in high
    // contrast there is none.
    glow_text(painter, state, centred_in(state, layout.foot_caption_row, {2.5f * s, 0.0f}), colour,
              look.power && !look.hc ? look.p : 0.0f, s);

    if (response.has_focus) skin.paint_focus(painter, layout.power_area.inset(2.0f * s), s);
}

}  // namespace quorl::editor
