/*
 * Draws and runs the on/off controls. Both interactive ones follow the same path: toggle handles
 * input, sends the edit and advances the fade, the painters then draw from the resulting Toggle,
 * and result turns it into the caller's answer. The caller owns the switch state and passes it in
 * each frame; what persists between frames here is the toolkit's fade, keyed by the widget id.
 * Painting comes after toggle, so a click already shows its new caption in the frame it arrives.
 */
#include "widgets/switch.hpp"

#include <string>

#include "widgets/numbers.hpp"

namespace vantrel_amp_ui {
namespace {

using talvo::gui::AccessAction;
using talvo::gui::AccessInfo;
using talvo::gui::AccessRole;
using talvo::gui::CircleShape;
using talvo::gui::FontFamily;
using talvo::gui::Sense;
using talvo::gui::Stroke;
using talvo::gui::StrokePlacement;
using talvo::gui::TextAlign;
using talvo::gui::Ui;
using talvo::gui::WidgetId;

constexpr float k_lit_seconds = 0.12f;

// The smaller of a and b, or a when a NaN leaves it undecided.
float smaller_or_first(float a, float b) { return b < a ? b : a; }

std::uint8_t channel(float x) { return round_to<std::uint8_t>(x); }

void disc(Painter& painter, Vec2 centre, float radius, Rgba fill) { painter.fill_circle(centre, radius, fill); }
void ring(Painter& painter, Vec2 centre, float radius, float width, Rgba colour) {
    painter.circle(CircleShape{centre, radius, Rgba::transparent(), {width, colour, StrokePlacement::Centered}});
}

// Text centred on a point, in the proportional family.
void caption_at(Painter& painter, Vec2 centre, float size, std::string_view text, Rgba colour) {
    // The rectangle has zero size, so centring within it centres the text on the point.
    painter.text_in(Rect{centre, centre}, TextAlign::Center, painter.family(FontFamily::Proportional), size, text,
                    colour);
}

std::string_view caption(bool state) { return state ? "ON" : "BYPASS"; }

// Steps shared by the lamp button and the footswitch: interaction, the
// toggle with its edit, the accessibility record and the lit fade.
struct Toggle {
    talvo::gui::Response response;
    bool state;
    float level;
};

// Everything after the click test uses the new state rather than the caller's `on`, so the
// accessibility record, fade target and caption agree within the frame. The edit is sent only on a
// click, with 0 when the switch was on and 1 when it was off.
Toggle toggle(Ui& ui, WidgetId id, const Rect& rect, const Skin& skin, std::uint32_t param_id, std::string_view label,
              bool on, GestureSink& sink) {
    const talvo::gui::Response response = ui.interact(id, rect, Sense::Click | Sense::Focus);
    bool state = on;
    if (response.clicked) {
        state = !on;
        automate(sink, param_id, on ? 0.0f : 1.0f);
    }
    ui.describe(response, [&] {
        AccessInfo info;
        info.role = AccessRole::CheckBox;
        info.enabled = true;
        info.label = std::string(label) + (state ? " on" : " bypassed");
        info.selected = state;
        info.actions = AccessAction::Click | AccessAction::Focus;
        return info;
    });
    // The derived id gives the fade its own key beside the widget's. Under reduced motion the
    // duration is 0 instead of 0.12 seconds.
    const float level = ui.animate_bool(id.with("lit"), state, skin.reduced_motion ? 0.0f : k_lit_seconds);
    return {response, state, level};
}

SwitchResponse result(const Toggle& t) {
    // An empty new_state means no activation this frame, which the caller must tell apart from a
    // switch to off.
    return {t.response, t.response.clicked ? std::optional<bool>(t.state) : std::nullopt};
}

// The stomp of half side `r` around `centre`: the pressed image (or the
// released one moved down by s and darkened in its place) over a shadow, or
// drawn discs whose centre moves down by 1.5s while pressed.
void paint_stomp(Painter& painter, Vec2 centre, float r, bool pressed, float s, const Skin& skin) {
    // A released switch, or a held one without a pressed image, falls back to the released image;
    // if that is absent too, the discs below are drawn.
    const std::optional<TextureId> texture =
        pressed && skin.footswitch_down ? skin.footswitch_down : skin.footswitch_up;
    if (skin.high_contrast || !texture) {
        const Vec2 c{centre.x, pressed ? centre.y + 1.5f * s : centre.y};
        if (skin.high_contrast) {
            disc(painter, c, r, Rgba::opaque(0, 0, 0));
            ring(painter, c, r, 2.0f * s, skin.text);
            return;
        }
        const std::uint8_t body = pressed ? 70 : 120, inner = pressed ? 42 : 64;
        disc(painter, {c.x, c.y + 2.5f * s}, r, Rgba::opaque(0, 0, 0));
        disc(painter, c, r, Rgba::opaque(body, body, body));
        disc(painter, c, 0.78f * r, Rgba::opaque(inner, inner, inner));
        ring(painter, c, r, s, skin.line);
        return;
    }
    // Only the released image standing in for a missing pressed one is moved and darkened, to
    // 217/255 or about 85 percent. A real pressed image is drawn in place at full brightness.
    const bool stand_in = pressed && !skin.footswitch_down;
    const Vec2 c{centre.x, stand_in ? centre.y + s : centre.y};
    // While held, the shadow is closer, smaller and lighter, so the switch appears to sink: at s =
    // 1 it lies 1 below the centre instead of 3.
    disc(painter, {c.x, c.y + (pressed ? s : 3.0f * s)}, r * (pressed ? 0.98f : 1.02f),
         Rgba::black(pressed ? 110 : 170));
    paint_texture(painter, *texture, {{c.x - r, c.y - r}, {c.x + r, c.y + r}},
                  stand_in ? Rgba::opaque(217, 217, 217) : Rgba::opaque(255, 255, 255));
}

}  // namespace

// The finiteness test comes first, so an infinity is rejected before the clamp sees it.
bool power_on(float value) { return std::isfinite(value) && clamp01(value) >= 0.5f; }

void paint_contrast_lamp(Painter& painter, Vec2 centre, float radius, bool lit, Rgba ink, Rgba ground) {
    disc(painter, centre, radius, lit ? ink : ground);
    ring(painter, centre, radius, 2.0f, ink);
}

void paint_lamp(Painter& painter, float cx, float cy, float radius, float level, const Skin& skin) {
    const Vec2 centre{cx, cy};
    // A comparison with NaN is false, which selects the unlit look; the glow test further down
    // relies on the same behaviour.
    const bool on = level >= 0.5f;
    if (skin.high_contrast) {
        paint_contrast_lamp(painter, centre, radius, on, skin.text, Rgba::opaque(0, 0, 0));
        return;
    }
    if (const auto& texture = on ? skin.lamp_on : skin.lamp_off) {
        paint_texture(painter, *texture, {{cx - radius, cy - radius}, {cx + radius, cy + radius}},
                      Rgba::opaque(255, 255, 255));
        return;
    }
    disc(painter, centre, 1.18f * radius, Rgba::opaque(8, 8, 10));
    ring(painter, centre, 1.18f * radius, 0.12f * radius, skin.line);
    const float l = clamp01(level);
    // Blends each channel from a dark base to the accent: base 30 and accent 164 at half level
    // give 30 + 134 × 0.5 = 97.
    const auto mix = [l](float base, std::uint8_t lit) { return channel(base + (float(lit) - base) * l); };
    disc(painter, centre, radius, Rgba::opaque(mix(30, skin.accent.r), mix(28, skin.accent.g), mix(32, skin.accent.b)));
    if (level > 0.0f) {
        disc(painter, centre, 1.9f * radius, skin.accent.scaled(0.12f * level));
        // Equal values in all four channels are premultiplied white, so the glint strengthens with
        // the level up to alpha 90.
        const std::uint8_t a = channel(90.0f * level);
        disc(painter, {cx - 0.25f * radius, cy - 0.25f * radius}, 0.35f * radius, Rgba{a, a, a, a});
    }
}

SwitchResponse lamp_button(Ui& ui, const Rect& rect, float scale, const Skin& skin, std::uint32_t param_id,
                           std::string_view label, bool on, GestureSink& sink) {
    // The id depends on the parameter and the kind of control, not on label or position, so the
    // fade carries on when the button moves. Two lamp buttons for one parameter in the same Ui
    // would share an id.
    const WidgetId id = WidgetId::from("vantrel-lamp").with(std::uint64_t{param_id});
    const Toggle t = toggle(ui, id, rect, skin, param_id, label, on, sink);
    if (t.response.hovered) {
        ui.tooltip(t.response, std::string(label) + ": " + std::string(caption(t.state)) + ". Click to " +
                                   (t.state ? "bypass" : "engage") + ".");
    }
    Painter& painter = ui.painter();
    const float h = rect.height(), w = rect.width();
    const float cx = rect.center().x;
    // The width limit keeps the lamp inside narrow buttons: height 60 and width 40 give the
    // smaller of 13.2 and 12, so 12.
    paint_lamp(painter, cx, rect.min.y + 0.38f * h, smaller_or_first(0.22f * h, 0.3f * w), t.level, skin);
    const float size = clamp_between(0.17f * h, 7.0f * scale, 11.0f * scale);
    // The floor of 8 is not scaled: at scale 1 and height 40, 6.8 is first raised to 7 and then to
    // 8.
    caption_at(painter, {cx, rect.max.y - 0.14f * h}, size < 8.0f ? 8.0f : size, caption(t.state),
               t.state ? skin.text : skin.dim);
    if (t.response.has_focus) skin.paint_focus(painter, rect, scale);
    return result(t);
}

SwitchResponse Footswitch::show(Ui& ui, const Rect& rect, float scale, const Skin& skin, GestureSink& sink) const {
    const WidgetId id = WidgetId::from("vantrel-footswitch").with(std::uint64_t{param_id});
    const Toggle t = toggle(ui, id, rect, skin, param_id, label, on, sink);
    Painter& painter = ui.painter();
    const float h = rect.height(), w = rect.width();
    const float cx = rect.center().x, y0 = rect.min.y;

    // Vertical positions are fractions of the height, while the width caps both radii: a 80 by 200
    // rectangle gives a lamp radius of 14.4 and a stomp radius of 40.
    paint_lamp(painter, cx, y0 + 0.09f * h, 0.4f * smaller_or_first(0.18f * h, w), t.level, skin);
    caption_at(painter, {cx, y0 + 0.25f * h}, 0.7f * (0.12f * h), label, skin.dim);
    paint_stomp(painter, {cx, y0 + 0.59f * h}, 0.5f * smaller_or_first(0.5f * h, w), t.response.held, scale, skin);
    caption_at(painter, {cx, y0 + 0.93f * h}, 0.7f * (0.14f * h), caption(t.state), t.state ? skin.text : skin.dim);
    if (t.response.has_focus) skin.paint_focus(painter, rect, scale);
    return result(t);
}

}  // namespace vantrel_amp_ui
