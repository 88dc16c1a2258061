// Sheets of the kit's shared pieces: the text painters and the skin painters.

#include <cmath>
#include <limits>

#include "tools/widget_gallery/gallery.hpp"
#include "widgets/skin.hpp"
#include "widgets/text_painters.hpp"

namespace widget_gallery {
namespace {

using vantrel_amp_ui::paint_baseline_text;
using vantrel_amp_ui::paint_tracked_text;

constexpr Rgba k_guide = Rgba{60, 40, 40, 160};
constexpr Rgba k_marker = Rgba::opaque(230, 90, 80);

// The returned rectangle outlined and the anchor marked, so the measurement shows.
void show_measure(Painter& p, const Rect& r, Vec2 anchor) {
    // Placed outside, the outline leaves every pixel of the measured rectangle visible, so text
    // that touches or crosses its edge can be seen.
    p.stroke_rect(r, 0, {1.0f, k_guide, StrokePlacement::Outside});
    // The dot comes last so that neither the outline nor the text, both painted by then, can hide
    // the anchor.
    p.fill_circle(anchor, 1.5f, k_marker);
}

// The text is taken as an owned string and captured by value, because the painting function runs
// long after this call has returned. A view or reference to the parameter would dangle by then.
Cell tracked(std::string caption, std::string text, float tracking, bool mono) {
    return {std::move(caption), [text, tracking, mono](Ui& ui, GestureSink&, const Rect& area) {
                Painter& p = ui.painter();
                const FontId font = p.family(mono ? FontFamily::Monospace : FontFamily::Proportional);
                const Vec2 c = area.center();
                // The text is painted while the arguments are evaluated, before show_measure
                // starts, so the guides end up above the glyphs. The same point c serves as text
                // anchor and as marker, which makes any offset between them visible.
                show_measure(p, paint_tracked_text(p, c, text, font, 14.0f, tracking, editor_skin().text), c);
            }};
}

Cell baseline(std::string caption, TextAlign align) {
    return {std::move(caption), [align](Ui& ui, GestureSink&, const Rect& area) {
                Painter& p = ui.painter();
                // The anchor sits 6 below the centre because the letters rise from the baseline;
                // on the centre line itself the 16-high text would look too high in its cell.
                const Vec2 anchor{area.center().x, area.center().y + 6};
                // The baseline runs across the whole area and is drawn before the text, so the
                // descenders of "gj" cross over it instead of being cut by it.
                p.segment({area.min.x, anchor.y}, {area.max.x, anchor.y}, 1.0f, k_guide);
                show_measure(p,
                             paint_baseline_text(p, anchor, "Baseline gj", p.family(FontFamily::Proportional), 16.0f,
                                                 1.0f, editor_skin().text, align),
                             anchor);
            }};
}

// The skin is copied into the cell, so callers may pass a temporary or alter their own skin
// afterwards without changing what this cell paints.
Cell focus(std::string caption, Skin skin, float scale) {
    return {
        std::move(caption), [skin, scale](Ui& ui, GestureSink&, const Rect& area) {
            // The box stays 60 by 28 at every scale. Only paint_focus receives the scale, so the
            // cells for scale 0, 1 and 2 differ in the outline alone.
            const Rect box{{area.center().x - 30, area.center().y - 14}, {area.center().x + 30, area.center().y + 14}};
            ui.painter().fill_rect(box, 3, Rgba::opaque(45, 50, 54));
            skin.paint_focus(ui.painter(), box, scale);
        }};
}

// The radius is handed on unchanged, even when it is too large for the well. With radius 80 in a
// cell 170 wide, the inset well is at most 150 wide, so its half width of 75 is already exceeded.
Cell well(std::string caption, Skin skin, float radius) {
    return {std::move(caption), [skin, radius](Ui& ui, GestureSink&, const Rect& area) {
                ui.painter().fill_rect(area, 0, Rgba::opaque(52, 56, 60));  // a panel for the well to sink into
                vantrel_amp_ui::paint_well(ui.painter(), area.inset(10), radius, 1.0f, skin);
            }};
}

Cell swatches() {
    return {"accent, text, dim, dark, line, accent x .5", [](Ui& ui, GestureSink&, const Rect& area) {
                const Skin s = editor_skin();
                // The order must match the caption, which is the only key to the colours. The
                // length is tied to the 6 in both the width division and the loop below, so a new
                // colour means changing all of them.
                const Rgba colours[] = {s.accent, s.text, s.dim, s.dark, s.line, s.accent.scaled(0.5f)};
                // Each swatch keeps 2 free on either side. In an area 150 wide, w is 25, the first
                // swatch runs from 2 to 23 and the next starts at 27, a gap of 4.
                const float w = area.width() / 6.0f;
                for (int i = 0; i < 6; ++i)
                    ui.painter().fill_rect({{area.min.x + float(i) * w + 2, area.min.y + 8},
                                            {area.min.x + float(i + 1) * w - 2, area.max.y - 8}},
                                           2, colours[i]);
            }};
}

}  // namespace

// The Unicode literal is split before the 3 because a hex escape takes in every hex digit that
// follows it; joined up, the 3 would become part of the escape. Its bytes are UTF-8, written as
// escapes so that the source encoding does not matter.
Sheet text_sheet(const GalleryKit&) {
    return {"text",
            {220, 80},
            3,
            {
                tracked("tracked, T 0", "KELVANE", 0.0f, false),
                tracked("tracked, T 3", "KELVANE", 3.0f, false),
                tracked("two rows, T 2", "DRIVE\nLEVEL", 2.0f, false),
                baseline("baseline, start", TextAlign::Left),
                baseline("baseline, centre", TextAlign::Center),
                baseline("baseline, end", TextAlign::Right),
                tracked("monospace, T 1", "-12.0 dB  1000 Hz", 1.0f, true),
                tracked("Unicode, T 1",
                        "\xC3\x89TAGE \xE2\x88\x92"
                        "3 st \xE2\x80\xA6 \xCE\x94 \xD0\x96",
                        1.0f, false),
                tracked("empty text, T 4 (width -4)", "", 4.0f, false),
            }};
}

Sheet skin_sheet(const GalleryKit& kit) {
    Skin hc = high_contrast_skin();
    // Only the texture id is copied out, so the two texture cells hold no reference to the kit,
    // which need not outlive this call.
    const TextureId face = kit.knob_face;
    return {"skin",
            {170, 90},
            4,
            {
                focus("focus outline, scale 1", editor_skin(), 1.0f),
                focus("focus outline, scale 2", editor_skin(), 2.0f),
                focus("focus outline, high contrast", hc, 1.0f),
                focus("focus outline, scale 0", editor_skin(), 0.0f),
                well("well, radius 6", editor_skin(), 6.0f),
                well("well, radius 2", editor_skin(), 2.0f),
                well("well, high contrast", hc, 6.0f),
                well("well, radius past half width", editor_skin(), 80.0f),
                {"texture, white tint",
                 [face](Ui& ui, GestureSink&, const Rect& area) {
                     const Vec2 c = area.center();
                     // A full white tint multiplies by one and leaves the texture's own colours,
                     // which gives the reference for the dimmed cell that follows.
                     vantrel_amp_ui::paint_texture(ui.painter(), face, {{c.x - 30, c.y - 30}, {c.x + 30, c.y + 30}},
                                                   Rgba::opaque(255, 255, 255));
                 }},
                {"texture, tint 0.7",
                 [face](Ui& ui, GestureSink&, const Rect& area) {
                     const Vec2 c = area.center();
                     // The square is the same 60 by 60 as in the white cell, so only the tint
                     // differs: 0.7 of 255 is 178.5, rounded up to 179.
                     vantrel_amp_ui::paint_texture(ui.painter(), face, {{c.x - 30, c.y - 30}, {c.x + 30, c.y + 30}},
                                                   Rgba::opaque(179, 179, 179));
                 }},
                swatches(),
            }};
}

}  // namespace widget_gallery
