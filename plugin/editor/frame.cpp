/*
 * Runs one editor frame in a fixed order: fonts, preferences and geometry, then parameters and
 * note, then input, and last animation and painting. Input on the register and the foot switch
 * returns the step and power that painting uses, so a change shows in the same frame. The painting
 * helpers share one Frame, built after that input, and layer their shapes in call order. Session
 * carries what must outlive the frame, here the two display flags and the note watch. Small
 * conversion functions turn meter peaks, packed note words and colours into values ready to paint.
 */
#include "plugin/editor/frame.hpp"

#include <algorithm>
#include <cmath>

#include "plugin/editor/art.hpp"
#include "plugin/editor/controls.hpp"
#include "plugin/editor/editor.hpp"
#include "plugin/editor/fonts.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/prefs.hpp"
#include "plugin/editor/text_effects.hpp"

namespace quorl::editor {

namespace tg = talvo::gui;
using tg::Rect;
using tg::Rgba;
using tg::Vec2;

namespace {

constexpr Rgba k_white = Rgba::opaque(255, 255, 255);
constexpr Rgba k_black = Rgba::opaque(0, 0, 0);
constexpr Rgba k_dim = Rgba::opaque(170, 176, 180);
constexpr Rgba k_dark = Rgba::opaque(17, 19, 20);
constexpr Rgba k_line = Rgba::opaque(55, 64, 70);

const tg::WidgetId k_power_anim = tg::WidgetId::from("kelvane-power-anim");
const tg::WidgetId k_step_anim = tg::WidgetId::from("kelvane-step-anim");
const tg::WidgetId k_needle_anim = tg::WidgetId::from("kelvane-needle-anim");
// Index 0 is contrast and index 1 is motion, the same order as layout.toggle_rects and the name
// table in toggles(); all three are indexed together.
const tg::WidgetId k_toggle_ids[2] = {tg::WidgetId::from("kelvane-toggle-contrast"),
                                      tg::WidgetId::from("kelvane-toggle-motion")};

Rect centred_rect(Vec2 c, float width, float height) {
    return {{c.x - width / 2, c.y - height / 2}, {c.x + width / 2, c.y + height / 2}};
}

// The top-left corner that centres `text` at `centre`.
Vec2 centred_at(const SpacedText& text, Vec2 centre) { return {centre.x - text.width / 2, centre.y - text.height / 2}; }

// Everything the painting steps share.
struct Frame {
    // Holds references to locals of draw, so a Frame must not be kept beyond that call. `power` is
    // the state after this frame's input, while `p` is its animated value and trails behind it.
    tg::Ui& ui;
    tg::Painter& painter;
    const Layout& layout;
    const vantrel_amp_ui::Skin& skin;
    bool hc;
    bool power;
    float p;
    float s() const { return layout.scale; }
};

// High contrast returns early: it gets flat black panels with outlines, without the plate texture
// or the dimming of the left panel when the power is off.
void paint_background(const Frame& f, const Art& art) {
    const float s = f.s();
    f.painter.fill_rect(f.ui.area(), 0, k_background);
    if (f.hc) {
        const Rect& band = f.layout.header_band;
        f.painter.segment({band.min.x, band.max.y}, {band.max.x, band.max.y}, 2.0f * s, k_white);
        for (const Rect& panel : {f.layout.left_panel, f.layout.right_panel}) {
            f.painter.rect({panel, 0, k_black, {1.5f * s, f.skin.text, tg::StrokePlacement::Inside}});
        }
        return;
    }
    const tg::TextureId plate = art.plate.pick(f.layout.canvas.width() * f.ui.pixels_per_point());
    f.painter.image({plate, f.layout.canvas, {0, 0}, {1, 1}, k_white});
    if (!f.power) f.painter.fill_rect(f.layout.left_panel.grown(3.0f * s), tg::corner_radius(6.0f * s), k_bypass_dim);
}

void paint_header(const Frame& f) {
    const float s = f.s();
    const Rgba quiet = f.hc ? k_white : f.skin.dim;
    // The floor keeps small text readable: below a scale of about 0.95 the size stays at 10.5
    // points while positions and spacing go on shrinking.
    const FontRef small = display(f.ui, std::max(11.0f * s, 10.5f));
    const SpacedText maker = spaced(f.painter, "VANTREL AUDIO", small.font, small.size, quiet, 2.0f * s);
    glow_text(f.painter, maker, f.layout.maker_at, quiet, 0.0f, s);

    const FontRef big = display(f.ui, 24.0f * s);
    const Rgba title_colour = f.hc ? k_white : mix(f.skin.dim, k_lit, std::clamp(f.p, 0.0f, 1.0f));
    const SpacedText title = spaced(f.painter, "KELVANE", big.font, big.size, title_colour, 9.0f * s);
    // The shift of 4.5·s is half the 9·s letter spacing of the title, just as the heading below is
    // shifted by 1.7·s, half of its 3.4·s. A new spacing calls for a new shift.
    glow_text(f.painter, title, centred_at(title, f.layout.title_rect.center() + Vec2{4.5f * s, s}), title_colour,
              f.hc ? 0.0f : 0.6f * f.p, s);

    const FontRef head = display(f.ui, std::max(13.0f * s, 10.5f));
    const SpacedText heading = spaced(f.painter, "PITCH REGISTER", head.font, head.size, quiet, 3.4f * s);
    glow_text(f.painter, heading, centred_at(heading, f.layout.heading_row.center() + Vec2{1.7f * s, 0}), quiet, 0.0f,
              s);
}

// `needle` is the animated position from -1 to 1, while the colours follow the note's actual
// cents. The needle can therefore turn to the in-tune colour before it has finished moving.
void paint_note(const Frame& f, const NoteView& note, float needle) {
    const float s = f.s();
    const Rect& n = f.layout.note_area;
    const float cx = n.center().x;
    const float y = n.max.y - 25.0f * s;
    const bool in_tune = note.in_tune();
    const Rgba lit = f.hc ? k_white : k_lit;
    const Rgba plain = f.hc ? k_white : f.skin.text;
    const Rgba ticks = f.hc ? k_white : f.skin.dim;
    if (note.shown) {
        const FontRef font = proportional(f.ui, 58.0f * s);
        const Rgba colour = in_tune ? lit : plain;
        const SpacedText name = spaced(f.painter, note_name(note.note), font.font, font.size, colour, 0.0f);
        glow_text(f.painter, name, centred_at(name, {cx, n.center().y - 13.0f * s}), colour,
                  in_tune && !f.hc ? 1.0f : 0.0f, s);
    }
    for (int k = -5; k <= 5; ++k) {
        // The ticks stand 38·s apart. As the needle covers 190·s for 50 cents, one tick is 10
        // cents, and the in-tune range of ±5 cents reaches half a tick to either side.
        const float x = cx + 190.0f * s * float(k) / 5.0f;
        const float half = k == 0 ? 9.0f * s : 4.0f * s;
        f.painter.segment({x, y - half}, {x, y + half}, k == 0 ? 1.6f * s : s, ticks);
    }
    // The scale above is painted even without a note; only the name, the halo and the needle
    // depend on one.
    if (!note.shown) return;
    const float x = cx + 190.0f * s * needle;
    if (in_tune && !f.hc)
        f.painter.fill_rect(centred_rect({x, y}, 11.0f * s, 24.0f * s), tg::corner_radius(2.0f * s), k_in_tune_halo);
    f.painter.fill_rect(centred_rect({x, y}, 3.5f * s, 20.0f * s), tg::corner_radius(s), in_tune ? lit : plain);
}

// A label whose anchor point is `at`: left, centre or right, vertically centred.
void label_at(tg::Painter& painter, Vec2 at, tg::TextAlign align, const FontRef& font, std::string_view text,
              Rgba colour) {
    painter.text_in({at, at}, align, font.font, font.size, text, colour);
}

void paint_meters(const Frame& f, const tg::HostContext& host) {
    const float s = f.s();
    const Rect& area = f.layout.meter_area;
    const float x0 = area.min.x + 38.0f * s;
    const float track = 548.0f * s;
    // The track spans -60 to +6 dB, 66 dB in all, so 0 dB lies at 60/66 of it. The marks below use
    // the same 3·s offset and 542·s length, which puts the "0" mark exactly here.
    const float zero_db = x0 + 3.0f * s + (track - 6.0f * s) * 60.0f / 66.0f;
    const FontRef label_font = display(f.ui, std::max(11.0f * s, 10.5f));
    struct Row {
        const char* label;
        std::uint32_t left, right;
        float top;
        bool output;
    };
    const Row rows[2] = {{"IN", k_meter_in_left, k_meter_in_right, 10.0f, false},
                         {"OUT", k_meter_out_left, k_meter_out_right, 38.0f, true}};
    for (const Row& row : rows) {
        const float y0 = area.min.y + row.top * s;
        const float y1 = y0 + 12.0f * s;
        label_at(f.painter, {x0 - 8.0f * s, (y0 + y1) / 2}, tg::TextAlign::Right, label_font, row.label,
                 f.hc ? k_white : f.skin.dim);
        const float level = meter_level(meter_peak(host.get_meter(row.left), host.get_meter(row.right)));
        // meter_level gives a negative value for no signal; it becomes zero here so that the bar
        // never has a negative width.
        const float shown = level > 0.0f ? level : 0.0f;
        const Rect bar{{x0 + 2.0f * s, y0 + 2.0f * s}, {x0 + 2.0f * s + shown * (track - 4.0f * s), y1 - 2.0f * s}};
        if (f.hc) {
            f.painter.stroke_rect({{x0, y0}, {x0 + track, y1}}, 0, {s, k_white, tg::StrokePlacement::Inside});
            f.painter.fill_rect(bar, 0, k_white);
            continue;
        }
        if (level <= 0.0f) continue;
        // Only the output bar is halved in brightness while the power is off; the input bar keeps
        // its full colour.
        const Rgba base = row.output && !f.power ? f.skin.accent.scaled(0.5f) : f.skin.accent;
        const std::uint8_t radius = tg::corner_radius(s);
        f.painter.fill_rect(bar, radius, base.scaled(0.85f));
        // Painted over the bar already drawn, so the part beyond 0 dB changes colour while the
        // rest stays as it was.
        if (bar.max.x > zero_db) f.painter.fill_rect({{zero_db, bar.min.y}, bar.max}, radius, k_meter_over);
    }
    const FontRef scale_font = proportional(f.ui, std::max(9.5f * s, 10.5f));
    const Rgba scale_colour = f.hc ? k_white : f.skin.dim.scaled(0.5f);
    const struct {
        const char* text;
        float k;
    } marks[4] = {{"-48", 12}, {"-24", 36}, {"-12", 48}, {"0", 60}};
    // Each mark's k is its level plus 60: "-48" has 12 and lands at 12/66 of the track.
    for (const auto& mark : marks) {
        const Vec2 at{x0 + 3.0f * s + (542.0f * s) * mark.k / 66.0f, area.min.y + 64.0f * s};
        label_at(f.painter, at, tg::TextAlign::Center, scale_font, mark.text, scale_colour);
    }
}

void toggles(const Frame& f, Session& session) {
    const float s = f.s();
    // Fonts and strokes use m, which never falls below 1, while most positions use s. In a small
    // window the text therefore stops shrinking before its row does, which is why the fit is
    // measured below.
    const float m = std::max(s, 1.0f);
    const FontRef name_font = display(f.ui, std::max(10.0f * m, 11.0f));
    const FontRef state_font = proportional(f.ui, std::max(10.5f * m, 11.0f));
    const float needed = f.painter.measure_text(name_font.font, name_font.size, "CONTRAST", 0.0f).x +
                         f.painter.measure_text(state_font.font, state_font.size, "REDUCED", 0.0f).x;
    // The name starts 19·s from the left edge and the state ends 2·m before the right one; the
    // rest of the 21·s + 10·m is the gap between them. The longer name and the longest state are
    // measured together, although they belong to different rows, so that both rows get the same
    // typeface.
    const bool names_fit = f.layout.toggle_rects[0].width() - 21.0f * s - 10.0f * m >= needed;
    const FontRef& names = names_fit ? name_font : state_font;

    struct Toggle {
        const char* name;
        const char* on;
        const char* off;
    };
    const Toggle toggles[2] = {{"CONTRAST", "HIGH", "NORMAL"}, {"MOTION", "REDUCED", "FULL"}};
    for (int i = 0; i < 2; ++i) {
        const Rect& r = f.layout.toggle_rects[std::size_t(i)];
        const tg::Response response = f.ui.interact(k_toggle_ids[i], r, tg::Sense::Click | tg::Sense::Focus);
        // Works on copies, because record_toggle takes both flags and compares with the session
        // only make sense while it is unchanged. The second pass reads the session again and so
        // sees what the first pass recorded.
        bool hc = session.high_contrast;
        bool rm = session.reduced_motion;
        bool& value = i == 0 ? hc : rm;
        if (response.clicked) value = !value;
        if (hc != session.high_contrast || rm != session.reduced_motion) prefs::record_toggle(session, hc, rm);
        // Taken from the changed copy, so the box and the state text answer a click at once. The
        // colours follow f.hc, read at the start of the frame, and change with the next one.
        const bool on = value;
        f.ui.describe(response, [&] { return toggle_description(i, on); });
        f.ui.tooltip(response, toggle_tooltip(i));

        const float cy = r.center().y;
        const Rect box = centred_rect({r.min.x + 7.5f * s, cy}, 11.0f * s, 11.0f * s);
        if (f.hc) {
            f.painter.rect({box, 0, k_black, {1.5f * m, k_white, tg::StrokePlacement::Inside}});
        } else if (response.hovered) {
            f.painter.stroke_rect(box, tg::corner_radius(1.5f * m), {m, f.skin.text, tg::StrokePlacement::Inside});
        }
        if (on) f.painter.fill_rect(box.inset(2.5f * m), tg::corner_radius(m), f.hc ? k_white : f.skin.accent);
        label_at(f.painter, {box.max.x + 6.0f * s, cy}, tg::TextAlign::Left, names, toggles[i].name,
                 f.hc ? k_white : f.skin.dim);
        label_at(f.painter, {r.max.x - 2.0f * m, cy}, tg::TextAlign::Right, state_font,
                 on ? toggles[i].on : toggles[i].off, f.hc || on ? f.skin.text : f.skin.dim);
        if (response.has_focus) f.skin.paint_focus(f.painter, r, m);
    }
}

}  // namespace

vantrel_amp_ui::Skin frame_skin(bool high_contrast, bool reduced_motion) {
    vantrel_amp_ui::Skin skin;
    skin.accent = k_accent;
    skin.text = k_text;
    skin.dim = k_dim;
    skin.dark = k_dark;
    skin.line = k_line;
    skin.lead_ratio = 0.58f;
    skin.high_contrast = high_contrast;
    skin.reduced_motion = reduced_motion;
    skin.panel_look = false;
    skin.recessed_wells = true;
    return skin;
}

tg::TooltipLook tooltip_look(tg::Ui& ui, float scale, bool high_contrast) {
    const FontRef body = proportional(ui, std::max(13.0f * scale, 11.0f));
    tg::TooltipLook look;
    look.font = body.font;
    look.size = body.size;
    look.wrap_width = 300.0f * scale;
    look.padding = 6.0f * scale;
    look.gap = 4.0f * scale;
    look.radius = tg::corner_radius(3.0f * scale);
    look.fill = high_contrast ? k_black : Rgba::opaque(14, 17, 19);
    look.text = high_contrast ? k_white : k_text;
    // The border is at least 1 wide, or 1.5 in high contrast, however small the scale.
    look.border = {high_contrast ? 1.5f * std::max(scale, 1.0f) : std::max(scale, 1.0f),
                   high_contrast ? k_white : k_line, tg::StrokePlacement::Inside};
    return look;
}

// With k_dim to k_lit at t = 0.5 the red channel goes from 170 to 236 and gives 203.
Rgba mix(Rgba c1, Rgba c2, float t) {
    const auto channel = [t](std::uint8_t a, std::uint8_t b) {
        const float v = std::round(float(a) + (float(b) - float(a)) * t);
        // Converting a NaN or an out-of-range float to an 8-bit integer is undefined, so NaN
        // becomes 0 and the rest is clamped first.
        return std::uint8_t(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f));
    };
    return Rgba::from_unmultiplied(channel(c1.r, c2.r), channel(c1.g, c2.g), channel(c1.b, c2.b), channel(c1.a, c2.a));
}

float meter_peak(float left, float right) { return std::fmax(left, right); }

// A peak of 1.0 is 0 dB and gives 60/66, about 0.91; 0.001 is -60 dB and gives 0; 2.0 is just over
// +6 dB and is clamped to 1. The first test also keeps zero and negative peaks away from the
// logarithm.
float meter_level(float peak) {
    if (!std::isfinite(peak) || peak <= 0.000001f) return -1.0f;
    return std::clamp((20.0f * std::log10(peak) + 60.0f) / 66.0f, 0.0f, 1.0f);
}

// The counter shows whether audio is still being processed. While it moves, the watch is renewed
// and the note shows; once it stands still, the watch keeps its old time, so the hold runs from
// the last change seen. The no-note word returns before the watch is touched.
NoteView decide_note(const LiveNote& live, Session& session, double now) {
    const std::uint32_t word = live.word();
    if (word == LiveNote::k_no_note) return {};
    const std::uint32_t blocks = live.blocks();
    NoteView view;
    if (session.note_watch && session.note_watch->blocks == blocks) {
        view.shown = now - session.note_watch->time < k_note_hold_seconds;
    } else {
        session.note_watch = NoteWatch{blocks, now};
        view.shown = true;
    }
    if (view.shown) {
        // The upper 24 bits are the signed note and the low byte is cents plus 128. The word 10375
        // is 40·256 + 135, so note 40 at +7 cents. The cast comes before the shift so that a
        // negative note keeps its sign.
        view.note = std::int32_t(word) >> 8;
        view.cents = std::int32_t(word & 0xFF) - 128;
    }
    return view;
}

std::string note_name(std::int32_t note) {
    static constexpr const char* k_names[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    // Integer division truncates towards zero, so negative notes need their own branch to round
    // down. Note 40 gives octave 2 and index 4, "E2"; note -1 gives octave -2 and index 11, "B-2".
    // Truncation alone would make the index negative and read outside the table.
    const std::int32_t octave = (note >= 0 ? note / 12 : -((-note + 11) / 12)) - 1;
    const std::int32_t index = note - (octave + 1) * 12;
    return std::string(k_names[index]) + std::to_string(octave);
}

void draw(tg::Ui& ui, const tg::HostContext& host, Session& session, const QuorlParams& params, OsQuery& os) {
    // 1–3: fonts, the desktop's answer, the geometry.
    install_fonts(ui);
    prefs::fill_from_os(session, os);
    const Layout layout = Layout::for_area(ui.area());

    // 4: the flags this frame paints with, the skin and the art.
    const bool hc = session.high_contrast;
    const bool rm = session.reduced_motion;
    vantrel_amp_ui::Skin skin = frame_skin(hc, rm);
    const std::shared_ptr<const Art> art = editor::art(ui.context());
    // In high contrast the skin's textures stay unset. Otherwise each is picked for its width in
    // physical pixels, hence the factor ppp.
    if (!hc) {
        const float ppp = ui.pixels_per_point();
        skin.lamp_on = art->lamp_on.pick(layout.lamp_rect.width() * ppp);
        skin.lamp_off = art->lamp_off.pick(layout.lamp_rect.width() * ppp);
        skin.footswitch_up = art->foot_up.pick(layout.foot_rect.width() * ppp);
    }
    ui.set_tooltip_look(tooltip_look(ui, layout.scale, hc));

    // 5: the parameters and the note, each read once.
    bool power = params.power();
    // The parameter counts downwards and the step upwards: a drop of -3 is step 3. Clamping in 64
    // bits before the cast keeps any stored value within the steps 0 to 12.
    int step = int(-std::clamp<std::int64_t>(params.drop(), -12, 0));
    const NoteView note = decide_note(params.live_note(), session, ui.time());

    // 6–7: the register's and the foot switch's input; the rest of the frame
    // paints what they changed.
    const RegisterInput reg = register_input(ui, layout, host, session, step, power);
    step = reg.step;
    const FootInput foot = foot_input(ui, layout, host, power);
    power = foot.power;

    // 8: animations.
    const float p = ui.animate_bool(k_power_anim, power, rm ? 0.0f : k_move_seconds);
    // Reduced motion passes a duration of zero here, as it does for the power and the needle, so
    // that the values jump instead of gliding.
    const float a = ui.animate_value(k_step_anim, float(step), rm ? 0.0f : k_move_seconds);

    // 9: paint from the bottom up.
    tg::Painter& painter = ui.painter();
    const Frame f{ui, painter, layout, skin, hc, power, p};
    const ControlsLook look{layout, skin, hc, rm, power, step, p, a};
    paint_background(f, *art);
    paint_header(f);
    paint_register(ui, painter, look, reg.response);
    // 50 cents are full deflection: +25 gives 0.5. Without a note the target is 0, so the hidden
    // needle goes back to the centre and the next note starts from there.
    const float needle_target = note.shown ? std::clamp(float(note.cents) / 50.0f, -1.0f, 1.0f) : 0.0f;
    const float needle = ui.animate_value(k_needle_anim, needle_target, rm ? 0.0f : k_needle_seconds);
    paint_note(f, note, needle);
    paint_meters(f, host);
    // The note display and the meters stay in view under tooltips.
    ui.keep_clear(layout.note_area);
    ui.keep_clear(layout.meter_area);
    paint_power_column(ui, painter, look, foot.response);
    // Comes after the flags were read into hc and rm, so the whole frame is painted in one look
    // even when a toggle is clicked in it.
    toggles(f, session);

    // 10: at least every 33 ms while open.
    ui.request_repaint_after(k_redraw_seconds);
}

}  // namespace quorl::editor
