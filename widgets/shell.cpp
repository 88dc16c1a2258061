/*
 * Paints an editor window's shell and works out where its parts lie, keeping nothing between
 * calls. Tab widths are measured in unscaled design units, the layout turns them into rectangles
 * in points, and the painters take those rectangles with the same scale. Most surfaces have three
 * looks, tested in a fixed order: high contrast first, then artwork, then the drawn one. With
 * artwork the band's image supplies the surfaces, so the band has to be painted before the rails,
 * brand, tabs and preset box that go over it.
 */
#include "widgets/shell.hpp"

#include <cmath>

#include "widgets/numbers.hpp"
#include "widgets/text_painters.hpp"

namespace vantrel_amp_ui::shell {
namespace {

using talvo::gui::ClipMode;
using talvo::gui::ClipScope;
using talvo::gui::ColoredVertex;
using talvo::gui::corner_radius;
using talvo::gui::FontFamily;
using talvo::gui::ImageShape;
using talvo::gui::MeshShape;
using talvo::gui::PolylineShape;
using talvo::gui::RectShape;
using talvo::gui::Stroke;
using talvo::gui::StrokePlacement;
using talvo::gui::TextAlign;

constexpr Rgba k_black = Rgba::opaque(0, 0, 0);
constexpr Rgba k_white = Rgba::opaque(255, 255, 255);
constexpr std::string_view k_brand = "VANTREL AUDIO";

Stroke inside(float width, Rgba colour) { return {width, colour, StrokePlacement::Inside}; }

// A filled rectangle with an inside outline over it.
void outlined(Painter& p, const Rect& r, std::uint8_t radius, Rgba fill, float width, Rgba colour) {
    p.rect(RectShape{r, radius, fill, inside(width, colour)});
}

// The transparent fill leaves whatever was painted beneath visible, so outlines can be stacked on
// finished surfaces.
void outline(Painter& p, const Rect& r, std::uint8_t radius, float width, Rgba colour) {
    p.rect(RectShape{r, radius, Rgba::transparent(), inside(width, colour)});
}

void top_line(Painter& p, const Rect& r, float width, Rgba colour) {
    p.segment(r.min, {r.max.x, r.min.y}, width, colour);
}

void bottom_line(Painter& p, const Rect& r, float width, Rgba colour) {
    p.segment({r.min.x, r.max.y}, r.max, width, colour);
}

// The shell's focus colour.
Rgba focus_colour(const ShellTheme& theme) { return theme.high_contrast ? k_white : theme.text; }

// The textured looks apply only without high contrast.
bool artwork(const ShellTheme& theme) { return theme.art.has_value() && !theme.high_contrast; }

FontId proportional(Painter& p) { return p.family(FontFamily::Proportional); }

// The floor of 8 points takes over at small scales: a base of 13 at s = 0.5 would be 6.5 and
// becomes 8. Below that point text no longer shrinks with the rectangles around it.
float text_size(float base, float s) { return std::fmax(base * s, 8.0f); }

void paint_band_bar(Painter& p, const Rect& bar, float s, const ShellTheme& theme) {
    p.fill_rect(bar, 0, theme.high_contrast ? k_black : theme.band_rail);
    top_line(p, bar, 0.8f * s, theme.high_contrast ? k_white : theme.highlight);
    bottom_line(p, bar, 1.4f * s, k_black);
}

// The ring reaches from 1.65s to 2.15s, inside the 2.3s disc, so a thin black rim stays around it.
void paint_screw(Painter& p, Vec2 c, float s, const ShellTheme& theme) {
    p.fill_circle(c, 2.3f * s, k_black);
    p.circle({c, 1.9f * s, Rgba::transparent(), {0.5f * s, theme.inner_line, StrokePlacement::Centered}});
}

void paint_preset_surface(Painter& p, const Rect& r, bool open, bool hovered, float s, const ShellTheme& theme) {
    if (theme.high_contrast) {
        outlined(p, r, 0, k_black, 1.5f * s, k_white);
        return;
    }
    if (theme.art) {
        // Open wins over hovered when both hold: the ring then takes the stronger 0.6 accent.
        if (open || hovered)
            outline(p, r.inset(s), corner_radius(2.0f * s), s, theme.accent.scaled(open ? 0.6f : 0.35f));
        if (open)
            p.fill_rect({{r.min.x + 16.0f * s, r.max.y - 6.0f * s}, {r.min.x + 42.0f * s, r.max.y - 4.4f * s}},
                        corner_radius(0.8f * s), theme.accent.scaled(0.85f));
        return;
    }
    outlined(p, r, corner_radius(s), theme.surface, s, k_black);
    const Rect well = r.inset(3.0f * s);
    p.fill_rect(well, 0, open || hovered ? theme.inner_hover : theme.inner);
    top_line(p, r, 0.8f * s, theme.highlight);
    outline(p, well, 0, 0.8f * s, theme.inner_line);
    // Leaves 9s above and below the bar: a box 40s high gives a bar of 22s. The minimum of 2s
    // keeps the height from going negative in a low box.
    const float bar_height = std::fmax(r.height() - 18.0f * s, 2.0f * s);
    const Rect bar{{r.min.x + 5.0f * s, r.min.y + 9.0f * s}, {r.min.x + 7.0f * s, r.min.y + 9.0f * s + bar_height}};
    p.fill_rect(bar, corner_radius(0.4f * s), open ? theme.accent : theme.rail);
}

// Three shading lines under a top edge, 1s wide, black at the given alphas.
void paint_top_shade(Painter& p, float x0, float x1, float top, float s, const std::uint8_t (&alphas)[3]) {
    for (int k = 0; k < 3; ++k) {
        // The lines step by exactly their own width, so they meet without overlapping; an overlap
        // of translucent black would show as a darker stripe.
        const float y = top + (0.5f + float(k)) * s;
        p.segment({x0, y}, {x1, y}, s, Rgba::black(alphas[k]));
    }
}

void paint_tab_surface(Painter& p, const Rect& t, bool selected, bool hovered, float s, const ShellTheme& theme) {
    const Vec2 c = t.center();
    if (theme.high_contrast) {
        // Hover has no look here. Selection shows in three ways: the grey fill, the thicker
        // outline and the underline below.
        outlined(p, t, 0, selected ? Rgba::opaque(40, 40, 40) : k_black, selected ? 2.5f * s : s, k_white);
        if (selected)
            p.fill_rect({{c.x - 12.0f * s, t.max.y - 6.8f * s}, {c.x + 12.0f * s, t.max.y - 5.2f * s}},
                        corner_radius(0.6f * s), k_white);
        return;
    }
    if (theme.art) {
        if (selected) {
            // Translucent black darkens the band image under the tab instead of hiding it. A tab
            // neither selected nor hovered draws nothing in this branch.
            p.fill_rect(t, corner_radius(2.0f * s), Rgba::black(70));
            paint_top_shade(p, t.min.x + 2.0f * s, t.max.x - 2.0f * s, t.min.y, s, {130, 90, 50});
            p.fill_rect({{c.x - 14.0f * s, t.max.y - 6.0f * s}, {c.x + 14.0f * s, t.max.y - 4.4f * s}},
                        corner_radius(0.8f * s), theme.accent.scaled(0.85f));
        } else if (hovered) {
            // Premultiplied, four equal channels of 8 mean white at about 3% opacity, a faint
            // lightening of the image.
            outlined(p, t.inset(s), corner_radius(2.0f * s), Rgba{8, 8, 8, 8}, s, theme.accent.scaled(0.35f));
        }
        return;
    }
    p.fill_rect(t, 0, theme.surface);
    outline(p, t.inset(0.5f * s), 0, s, k_black);
    if (!selected) top_line(p, t, s, theme.highlight);
    // The rim is a tenth of the tab's height, held between 2s and 5s; the layout's tabs, 32s high,
    // get 3.2s. The inner outline then ends 4.2s above the tab's bottom, clear of the underline
    // that starts at 5.2s.
    const Rect inner = t.inset(clamp_between(0.1f * t.height(), 2.0f * s, 5.0f * s));
    if (selected) {
        p.fill_rect(inner, 0, theme.inner_selected);
        paint_top_shade(p, inner.min.x, inner.max.x, inner.min.y, s, {140, 100, 60});
    } else {
        p.fill_rect(inner, 0, hovered ? theme.inner_hover : theme.inner);
    }
    outline(p, inner, 0, s, theme.inner_line);
    if (selected)
        p.fill_rect({{c.x - 12.0f * s, t.max.y - 6.8f * s}, {c.x + 12.0f * s, t.max.y - 5.2f * s}},
                    corner_radius(0.6f * s), theme.accent);
}

// Four corners in order become the triangles (1, 2, 3) and (1, 3, 4).
void add_quad(MeshShape& mesh, const Vec2 (&corners)[4], const Rgba (&colours)[4]) {
    // Taken before the corners are appended, so the indices point at this quad's own vertices
    // however many quads the mesh already holds.
    const auto base = std::uint32_t(mesh.vertices.size());
    for (int k = 0; k < 4; ++k) mesh.vertices.push_back(ColoredVertex{corners[k], colours[k]});
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + k);
}

// Eight quads in one mesh: four bevel sides between the window edge and 6s within, then four
// shadows from there to 13s. That makes 8 × 4 = 32 vertices and 8 × 6 = 48 indices, the reserved
// sizes. Neighbouring sides share their corner points, which gives mitred corners without gaps.
// The top is light, the left has the frame colour, and the right and bottom are dark.
MeshShape border_mesh(const Rect& w, float s, const ShellTheme& theme) {
    const Rgba light = moved_towards(theme.frame, theme.highlight, 0.35f);
    const Rgba dark = moved_towards(theme.frame, k_black, 0.45f);
    const Rect i = w.inset(6.0f * s);
    const Rect j = w.inset(13.0f * s);
    const auto [x0, y0] = w.min;
    const auto [x1, y1] = w.max;
    const auto [ix0, iy0] = i.min;
    const auto [ix1, iy1] = i.max;
    const auto [jx0, jy0] = j.min;
    const auto [jx1, jy1] = j.max;
    MeshShape mesh;
    mesh.vertices.reserve(32);
    mesh.indices.reserve(48);
    const auto solid = [&](const Vec2(&corners)[4], Rgba c) { add_quad(mesh, corners, {c, c, c, c}); };
    solid({{x0, y0}, {x1, y0}, {ix1, iy0}, {ix0, iy0}}, light);
    solid({{x0, y0}, {ix0, iy0}, {ix0, iy1}, {x0, y1}}, theme.frame);
    solid({{ix1, iy0}, {x1, y0}, {x1, y1}, {ix1, iy1}}, dark);
    solid({{ix0, iy1}, {ix1, iy1}, {x1, y1}, {x0, y1}}, dark);
    const Rgba shade = Rgba::black(130), clear = Rgba::transparent();
    // The first two corners must lie on the outer edge and the last two on the inner one, because
    // the colours go by position: black at alpha 130 fading to nothing over 7s.
    const auto shadow = [&](const Vec2(&corners)[4]) { add_quad(mesh, corners, {shade, shade, clear, clear}); };
    shadow({{ix0, iy0}, {ix1, iy0}, {jx1, jy0}, {jx0, jy0}});
    shadow({{ix1, iy0}, {ix1, iy1}, {jx1, jy1}, {jx1, jy0}});
    shadow({{ix1, iy1}, {ix0, iy1}, {jx0, jy1}, {jx1, jy1}});
    shadow({{ix0, iy1}, {ix0, iy0}, {jx0, jy0}, {jx0, jy1}});
    return mesh;
}

}  // namespace

// Moving 100 towards 200 by 0.35 gives 65 + 70 + 0.5 = 135.5, stored as 135. Alpha goes through
// the same formula as the colours, so for t in 0..1 no colour channel ends up above alpha and the
// result stays validly premultiplied.
Rgba moved_towards(Rgba a, Rgba c, float t) {
    const auto channel = [t](std::uint8_t x, std::uint8_t y) {
        return saturate_to<std::uint8_t>((1.0f - t) * float(x) + t * float(y) + 0.5f);
    };
    return {channel(a.r, c.r), channel(a.g, c.g), channel(a.b, c.b), channel(a.a, c.a)};
}

// Size 13 and spacing 1.4 are the unscaled values paint_tab draws with; change them together, or
// labels stop matching their tabs.
float label_width(Painter& painter, std::string_view text) {
    return painter.measure_text(proportional(painter), 13.0f, text, 1.4f).x;
}

// The 40 leaves 20 on each side of a centred label. Text 50 wide or narrower gets the minimum of
// 90, and a width of 60.3 gives 101.
std::vector<float> tab_widths(Painter& painter, std::span<const std::string_view> labels) {
    std::vector<float> widths;
    widths.reserve(labels.size());
    for (std::string_view label : labels)
        widths.push_back(std::ceil(std::fmax(label_width(painter, label) + 40.0f, 90.0f)));  // fmax drops a NaN
    return widths;
}

// Three widths of 90 total 16 + 270 + 8 = 294, so the row starts at min(393, 439) = 393 and the
// tabs at 401, 495 and 589. A total of 600 is held by the right limit instead: min(240, 133) =
// 133, ending at 733, 15 short of the preset box. The lower limit of 16 is applied last and
// therefore wins over the right one.
ShellLayout layout(Vec2 origin, float s, std::span<const float> widths) {
    float total = 16.0f;
    for (float w : widths) total += w;
    // Without this test an empty list would wrap size() − 1 to a huge unsigned number. With no
    // tabs the row is just its two end margins, 16 wide.
    if (!widths.empty()) total += 4.0f * float(widths.size() - 1);
    const float left = std::fmax(std::fmin(540.0f - 0.5f * total, 733.0f - total), 16.0f);
    // Everything before this works in design units; scale and origin enter here, once per point.
    const auto at = [&](float x, float y) { return Vec2{origin.x + x * s, origin.y + y * s}; };
    ShellLayout out;
    out.band_rect = {at(0, 0), at(1080, 82)};
    out.tab_row_rect = {at(left, 19), at(left + total, 63)};
    out.preset_rect = {at(748, 21), at(1048, 61)};
    out.tab_rects.reserve(widths.size());
    // Half of the 16 that total began with; the other half remains after the last tab.
    float x = left + 8.0f;
    for (float w : widths) {
        out.tab_rects.push_back({at(x, 25), at(x + w, 57)});
        x += w + 4.0f;
    }
    return out;
}

void paint_band(Painter& p, const ShellLayout& layout, float s, const ShellTheme& theme) {
    const Rect& b = layout.band_rect;
    // The image stands for the whole band, both bars included, so nothing is drawn over it here.
    if (artwork(theme)) {
        p.image(ImageShape{*theme.art, b});
        return;
    }
    p.fill_rect(b, 0, theme.high_contrast ? k_black : theme.band);
    const float x0 = b.min.x + 4.0f * s, x1 = b.max.x - 4.0f * s;
    paint_band_bar(p, {{x0, b.min.y + 3.0f * s}, {x1, b.min.y + 10.0f * s}}, s, theme);
    paint_band_bar(p, {{x0, b.min.y + 74.0f * s}, {x1, b.min.y + 82.0f * s}}, s, theme);
}

void paint_rail(Painter& p, const Rect& r, float s, const ShellTheme& theme) {
    if (theme.high_contrast) {
        outlined(p, r, corner_radius(s), k_black, s, k_white);
        return;
    }
    // High contrast has already returned, so a present image means the rail is part of the artwork
    // and is left alone.
    if (theme.art) return;
    p.fill_rect(r, corner_radius(s), theme.rail);
    top_line(p, r, 0.8f * s, theme.highlight);
    bottom_line(p, r, 1.2f * s, k_black);
    const float cy = r.center().y;
    paint_screw(p, {r.min.x + 5.0f * s, cy}, s, theme);
    paint_screw(p, {r.max.x - 5.0f * s, cy}, s, theme);
}

void paint_brand(Painter& p, const ShellLayout& layout, float s, const ShellTheme& theme) {
    const float f = text_size(13.0f, s);
    const float spacing = 3.0f * s;
    const Rgba colour = theme.high_contrast ? theme.text : theme.dim;
    const FontId font = proportional(p);
    const float x = layout.band_rect.min.x + 24.0f * s;
    const float cy = layout.tab_row_rect.center().y;
    // The laid-out width less the spacing after the last letter.
    const float needed = p.measure_text(font, f, k_brand, spacing).x;
    // The room runs from the brand's left edge to 14s before the tab row. With s = 1 and a row
    // starting at 393 that is 393 − 14 − 24 = 355 points. The text is measured with the font, size
    // and spacing it is drawn with, so the 8 point floor is accounted for.
    if (layout.tab_row_rect.min.x - 14.0f * s - x >= needed) {
        paint_baseline_text(p, {x, cy + 0.36f * f}, k_brand, font, f, spacing, colour, TextAlign::Left);
        return;
    }
    // The two lines sit 0.62f above and below the row's centre, 1.24f apart; the added 0.36f takes
    // each from its centre down to its baseline, as for the single line.
    paint_baseline_text(p, {x, cy - 0.62f * f + 0.36f * f}, "VANTREL", font, f, spacing, colour, TextAlign::Left);
    paint_baseline_text(p, {x, cy + 0.62f * f + 0.36f * f}, "AUDIO", font, f, spacing, colour, TextAlign::Left);
}

// The outer outline is 1.2s wide and the inner one starts at 2.5s, leaving a gap of 1.3s through
// which the surface shows.
void paint_focus(Painter& p, const Rect& r, float s, const ShellTheme& theme) {
    const Rgba c = focus_colour(theme);
    outline(p, r, 0, 1.2f * s, c);
    outline(p, r.inset(2.5f * s), 0, 0.55f * s, c.scaled(0.6f));
}

void paint_preset(Painter& p, const Rect& r, std::string_view name, bool open, bool hovered, bool focused, float s,
                  const ShellTheme& theme) {
    paint_preset_surface(p, r, open, hovered, s, theme);
    const float cy = r.center().y;
    {
        // A long name is cut at 40s from the right edge, not abbreviated. The block ends the clip
        // before the chevron, which lies 23s to 13s from that edge and would otherwise be cut
        // away.
        ClipScope clip(p, {{r.min.x + 14.0f * s, r.min.y + 2.0f * s}, {r.max.x - 40.0f * s, r.max.y - 2.0f * s}});
        paint_baseline_text(p, {r.min.x + 16.0f * s, cy + 5.0f * s}, name, proportional(p), text_size(15.0f, s),
                            0.6f * s, theme.high_contrast ? k_white : theme.text, TextAlign::Left);
    }
    if (!artwork(theme)) {
        // y grows downwards, so a positive d puts the middle point lowest and the closed box's
        // chevron points down; opening flips the sign and it points up.
        const float d = (open ? -2.5f : 2.5f) * s;
        PolylineShape chevron;
        chevron.points = {{r.max.x - 23.0f * s, cy - d}, {r.max.x - 18.0f * s, cy + d}, {r.max.x - 13.0f * s, cy - d}};
        chevron.width = 1.1f * s;
        chevron.color = theme.high_contrast ? k_white : theme.dim;
        p.polyline(chevron);
    }
    // Grown by 2s, the outer outline lies outside the box while the fainter one falls 0.5s within
    // it. Painted last so that nothing covers it.
    if (focused) paint_focus(p, r.grown(2.0f * s), s, theme);
}

void paint_page_plate(Painter& p, const Rect& r, float s, TextureId texture) {
    const Rect plate{{r.min.x - 16.0f * s, r.min.y}, {r.max.x + 16.0f * s, r.max.y + 20.0f * s}};
    // Replacing the clip matters when the caller has clipped to the page: the side margins and the
    // strip below lie outside the page and would be lost.
    ClipScope clip(p, plate, ClipMode::Replace);
    p.image(ImageShape{texture, plate});
}

void paint_window_border(Painter& p, const Rect& w, float s, const ShellTheme& theme) {
    if (theme.high_contrast) {
        outline(p, w, 0, 2.0f * s, k_white);
        return;
    }
    p.mesh(border_mesh(w, s, theme));
    // Must match the 6s inset in border_mesh, since the lines below trace the bevel's inner edge.
    const Rect i = w.inset(6.0f * s);
    outline(p, w, 0, 1.2f * s, k_black);
    outline(p, w.inset(1.6f * s), 0, 0.7f * s, theme.highlight.scaled(0.55f));
    outline(p, i.grown(1.4f * s), 0, 0.8f * s, theme.accent.scaled(0.5f));
    // Drawn after the accent line on purpose of overlap: black covers 0 to 1s outside the inner
    // edge and the accent 0.6s to 1.4s, leaving 0.4s of accent visible. Outside placement keeps
    // the stroke off the area within the border.
    p.stroke_rect(i, 0, {s, k_black, StrokePlacement::Outside});
}

void paint_tab(Painter& p, const Rect& t, std::string_view label, bool selected, bool hovered, bool focused, float s,
               const ShellTheme& theme) {
    paint_tab_surface(p, t, selected, hovered, s, theme);
    const Vec2 c = t.center();
    // On drawn tabs a selected label sits 0.5s lower than an idle one; over artwork both share one
    // baseline. High contrast uses the drawn offsets even when an image is present.
    const float baseline = artwork(theme) ? c.y + 5.0f * s : c.y + (selected ? 3.68f : 3.18f) * s;
    const Rgba colour = theme.high_contrast ? k_white : (selected || hovered ? theme.text : theme.dim);
    paint_baseline_text(p, {c.x, baseline}, label, proportional(p), text_size(13.0f, s), 1.4f * s, colour,
                        TextAlign::Center);
    if (focused) paint_focus(p, t.grown(2.0f * s), s, theme);
}

}  // namespace vantrel_amp_ui::shell
