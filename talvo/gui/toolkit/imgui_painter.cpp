/*
 * Turns shape descriptions into vertices and indices on an ImGui draw list. Simple outlines go
 * through the list's path functions, while soft edges, meshes and glyphs are written as raw
 * primitives with one colour per vertex. Shapes with unusable sizes or colours are dropped before
 * anything reaches the list, because a half-built path or a reservation left unfilled would spoil
 * what is drawn next. Curves share one segment rule, circle_segments, and text drawing and
 * measuring share one way of advancing, so layout and output agree.
 */
#include "talvo/gui/toolkit/imgui_painter.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/fatal.hpp"
#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/utf8.hpp"

namespace talvo::gui {
namespace {

constexpr float k_pi = std::numbers::pi_v<float>;

ImVec2 im(Vec2 v) { return {v.x, v.y}; }
// NaN fails the comparison and infinity the second test, so one call covers the unusable sizes.
bool positive(float v) { return v > 0.0f && std::isfinite(v); }
bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool finite(const Rect& r) { return finite(r.min) && finite(r.max); }

// Where the centre line of an outline of `width` lies for a placement.
float centre_offset(StrokePlacement p, float width) {
    // ImGui strokes spread evenly to both sides of their path. An inside outline 4 wide therefore
    // runs 2 within the edge, covering 0 to 4 inwards.
    switch (p) {
        case StrokePlacement::Inside: return -0.5f * width;
        case StrokePlacement::Outside: return 0.5f * width;
        case StrokePlacement::Centered: return 0.0f;
    }
    return 0.0f;
}

// Points of a rounded rectangle's outline at `offset` from the edge of `r`
// (whose corners have radius `radius`), clockwise, `per_corner` points a corner.
void rounded_outline(const Rect& r, float radius, float offset, int per_corner, std::vector<ImVec2>& out) {
    const float half = std::min(r.width(), r.height()) * 0.5f;
    // The radius is limited to half the shorter side, beyond which neighbouring corners would
    // overlap.
    const float rr = std::clamp(radius, 0.0f, std::max(half, 0.0f));
    // With radius 8 and offset -3 the arc shrinks to 5 around the same centre. With offset -12 it
    // is 0 and the shift of -4 moves the centre further in, so the sharp corner lies exactly 12
    // inside both edges.
    const float arc_radius = std::max(rr + offset, 0.0f);
    // Corner centres move with the offset only where the arc has collapsed.
    const float shift = std::min(rr + offset, 0.0f);
    const ImVec2 centres[4] = {{r.max.x - rr + shift, r.min.y + rr - shift},   // top right
                               {r.max.x - rr + shift, r.max.y - rr + shift},   // bottom right
                               {r.min.x + rr - shift, r.max.y - rr + shift},   // bottom left
                               {r.min.x + rr - shift, r.min.y + rr - shift}};  // top left
    // With y growing downwards, rising angles turn clockwise on screen. The first arc starts
    // pointing up and ends pointing right, where the next corner begins.
    const float starts[4] = {-0.5f * k_pi, 0.0f, 0.5f * k_pi, k_pi};
    out.clear();
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < per_corner; ++i) {
            // Both ends of the quarter turn are included; a single point takes the start angle and
            // avoids dividing by zero.
            const float t = per_corner == 1 ? 0.0f : float(i) / float(per_corner - 1);
            const float a = starts[c] + t * 0.5f * k_pi;
            out.push_back({centres[c].x + std::cos(a) * arc_radius, centres[c].y + std::sin(a) * arc_radius});
        }
    }
}

// Triangles between two outlines with the same point count: `inner_colour` on
// the inner one fading to `outer_colour` on the outer one; optionally the
// inner polygon filled too.
void ring_mesh(ImDrawList& list, const std::vector<ImVec2>& inner, const std::vector<ImVec2>& outer, ImU32 inner_colour,
               ImU32 outer_colour, bool fill_inner) {
    // The outlines are paired point by point, so differing counts cannot be joined and draw
    // nothing.
    const int n = int(inner.size());
    if (n < 3 || outer.size() != inner.size()) return;
    // The atlas keeps a white pixel here, so sampling it leaves the vertex colours unchanged.
    const ImVec2 uv = list._Data->TexUvWhitePixel;
    // The reservation must match what is written below. For n = 12 with a filled inside it is 72 +
    // 30 = 102 indices and 24 vertices.
    const int index_count = n * 6 + (fill_inner ? (n - 2) * 3 : 0);
    list.PrimReserve(index_count, n * 2);
    // Read after PrimReserve, which may start a new vertex offset and reset the counter, and
    // before the writes, which advance it.
    const auto base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    // Inner and outer points alternate, so point i has its inner vertex at base + 2i and its outer
    // one at base + 2i + 1.
    for (int i = 0; i < n; ++i) {
        list.PrimWriteVtx(inner[std::size_t(i)], uv, inner_colour);
        list.PrimWriteVtx(outer[std::size_t(i)], uv, outer_colour);
    }
    for (int i = 0; i < n; ++i) {
        // The last point connects back to the first, which closes the ring.
        const int j = (i + 1) % n;
        const auto a = ImDrawIdx(base + 2 * i), b = ImDrawIdx(base + 2 * i + 1);
        const auto c = ImDrawIdx(base + 2 * j), d = ImDrawIdx(base + 2 * j + 1);
        list.PrimWriteIdx(a), list.PrimWriteIdx(b), list.PrimWriteIdx(d);
        list.PrimWriteIdx(a), list.PrimWriteIdx(d), list.PrimWriteIdx(c);
    }
    if (fill_inner) {
        // A fan from inner point 0, using the even vertices only. It fills correctly because the
        // outlines passed with fill_inner are convex.
        for (int i = 1; i + 1 < n; ++i) {
            list.PrimWriteIdx(base);
            list.PrimWriteIdx(ImDrawIdx(base + 2 * i));
            list.PrimWriteIdx(ImDrawIdx(base + 2 * (i + 1)));
        }
    }
}

// One glyph's quad with the line's top-left corner at `pos`, exactly there
// (the toolkit's own RenderChar floors the position to whole points, which
// moves baselines by up to a point).
void glyph_quad(ImDrawList& list, const ImFont& font, ImWchar c, float scale, Vec2 pos, ImU32 colour) {
    const ImFontGlyph* g = font.FindGlyph(c);
    // Blank glyphs such as the space write no quad; the caller still moves on by their advance.
    if (!g || !g->Visible) return;
    list.PrimReserve(6, 4);
    list.PrimRectUV({pos.x + g->X0 * scale, pos.y + g->Y0 * scale}, {pos.x + g->X1 * scale, pos.y + g->Y1 * scale},
                    {g->U0, g->V0}, {g->U1, g->V1}, colour);
}

void circle_path(ImDrawList& list, Vec2 c, float radius) {
    const int n = circle_segments(radius);
    // Stops one step short of the full turn, since closing the path supplies the last edge and a
    // repeated point would spoil the join. With n = 12 the points run from 0 to 330 degrees in 11
    // segments.
    list.PathArcTo(im(c), radius, 0.0f, 2.0f * k_pi * float(n - 1) / float(n), n - 1);
}

}  // namespace

// Picks enough segments to keep each chord within a quarter point of the true circle: a chord's
// middle lies r × (1 - cos(π / n)) inside it. Radius 100 gives π / acos(0.9975) ≈ 44.4, so 45.
// Tiny and NaN radii return early, as acos would leave its domain for very small ones.
int circle_segments(float radius) {
    if (!(radius > 0.25f)) return 12;
    const double n = std::ceil(std::numbers::pi / std::acos(1.0 - 0.25 / double(radius)));
    return int(std::clamp(n, 12.0, 512.0));
}

ImGuiPainter::ImGuiPainter(ImDrawList& list, std::span<ImFont* const> fonts,
                           std::array<FontId, k_font_family_count> families)
    : list_(list), fonts_(fonts), families_(families) {}

ImFont* ImGuiPainter::font_for(FontId id) const {
    // With no fonts given, the font ImGui currently draws with is used, which needs a current
    // context.
    if (fonts_.empty()) return ImGui::GetFont();
    return id.value < fonts_.size() ? fonts_[id.value] : fonts_[0];
}

// The fill covers the full rectangle and the outline is drawn over it, so a translucent inside
// outline shows the fill through it.
void ImGuiPainter::rect(const RectShape& s) {
    if (!finite(s.rect) || s.rect.width() < 0.0f || s.rect.height() < 0.0f) return;
    const float radius = float(s.radius);
    if (!s.fill.is_transparent()) list_.AddRectFilled(im(s.rect.min), im(s.rect.max), s.fill.packed(), radius);
    const float w = s.stroke.width;
    if (!positive(w) || s.stroke.color.is_transparent()) return;
    // For a 10 × 40 rectangle and a width of 6, the two long sides would overlap in the middle and
    // blend a translucent colour twice, so one fill replaces the outline.
    if (s.stroke.placement == StrokePlacement::Inside && 2.0f * w >= std::min(s.rect.width(), s.rect.height())) {
        // An inside outline this wide covers the whole rectangle.
        list_.AddRectFilled(im(s.rect.min), im(s.rect.max), s.stroke.color.packed(), radius);
        return;
    }
    const float d = centre_offset(s.stroke.placement, w);
    const Rect path = s.rect.grown(d);
    // The corner radius follows the centre line: radius 8 becomes 10 for an outside outline 4 wide
    // and 6 for an inside one.
    list_.PathRect(im(path.min), im(path.max), std::max(radius + d, 0.0f));
    list_.PathStroke(s.stroke.color.packed(), ImDrawFlags_Closed, w);
}

void ImGuiPainter::circle(const CircleShape& s) {
    if (!finite(s.center) || !positive(s.radius)) return;
    if (!s.fill.is_transparent()) {
        circle_path(list_, s.center, s.radius);
        list_.PathFillConvex(s.fill.packed());
    }
    const float w = s.stroke.width;
    if (!positive(w) || s.stroke.color.is_transparent()) return;
    // An inside outline as wide as the radius reaches the centre, so the disc is filled instead.
    if (s.stroke.placement == StrokePlacement::Inside && w >= s.radius) {
        circle_path(list_, s.center, s.radius);
        list_.PathFillConvex(s.stroke.color.packed());
        return;
    }
    // Radius 20 with an inside outline of 4 strokes at 18, covering 16 to 20.
    const float r = s.radius + centre_offset(s.stroke.placement, w);
    if (!positive(r)) return;
    circle_path(list_, s.center, r);
    list_.PathStroke(s.stroke.color.packed(), ImDrawFlags_Closed, w);
}

void ImGuiPainter::arc(const ArcShape& s) {
    if (!finite(s.center) || !positive(s.radius) || !positive(s.width) || !std::isfinite(s.from) ||
        !std::isfinite(s.to) || s.color.is_transparent())
        return;
    const float span = std::fabs(s.to - s.from);
    // Takes the arc's share of a full circle's segments: a quarter turn at radius 100 needs 45 /
    // 4, rounded up to 12. The cap at one turn limits the segment count, not the angles drawn.
    const int n =
        std::max(2, int(std::ceil(float(circle_segments(s.radius)) * std::min(span, 2.0f * k_pi) / (2.0f * k_pi))));
    list_.PathArcTo(im(s.center), s.radius, s.from, s.to, n);
    list_.PathStroke(s.color.packed(), ImDrawFlags_None, s.width);
}

void ImGuiPainter::line(const LineShape& s) {
    if (!finite(s.a) || !finite(s.b) || !positive(s.width) || s.color.is_transparent()) return;
    list_.PathLineTo(im(s.a));
    list_.PathLineTo(im(s.b));
    list_.PathStroke(s.color.packed(), ImDrawFlags_None, s.width);
}

void ImGuiPainter::polyline(const PolylineShape& s) {
    if (s.points.size() < 2 || !positive(s.width) || s.color.is_transparent()) return;
    // Points are checked before the first one is added, because the list keeps its path until it
    // is stroked: returning halfway would leave points that join the next shape.
    for (Vec2 p : s.points)
        if (!finite(p)) return;
    for (Vec2 p : s.points) list_.PathLineTo(im(p));
    list_.PathStroke(s.color.packed(), s.closed ? ImDrawFlags_Closed : ImDrawFlags_None, s.width);
}

void ImGuiPainter::mesh(const MeshShape& s) {
    // A malformed mesh draws nothing rather than reading out of bounds.
    if (s.vertices.empty() || s.indices.empty() || s.indices.size() % 3 != 0 || s.vertices.size() > 65535) return;
    for (std::uint32_t i : s.indices)
        if (i >= s.vertices.size()) return;
    const ImVec2 uv = list_._Data->TexUvWhitePixel;
    list_.PrimReserve(int(s.indices.size()), int(s.vertices.size()));
    const auto base = static_cast<ImDrawIdx>(list_._VtxCurrentIdx);
    for (const ColoredVertex& v : s.vertices) list_.PrimWriteVtx(im(v.pos), uv, v.color.packed());
    // Mesh indices count from the mesh's own first vertex, so with base 100 index 2 becomes 102.
    for (std::uint32_t i : s.indices) list_.PrimWriteIdx(ImDrawIdx(base + i));
}

void ImGuiPainter::blurred_rect(const BlurredRectShape& s) {
    if (!finite(s.rect) || s.color.is_transparent() || s.rect.width() < 0.0f || s.rect.height() < 0.0f) return;
    // A colour of alpha 0 with some light in it adds that light over what lies
    // beneath. The toolkit skips alpha-0 primitives and the frame capture
    // clears alpha-0 vertices as anti-aliasing fringes, so it is drawn with
    // alpha 1: the light still adds, what lies beneath darkens by 1/255.
    Rgba colour = s.color;
    if (colour.a == 0) colour.a = 1;
    if (!positive(s.blur)) {
        list_.AddRectFilled(im(s.rect.min), im(s.rect.max), colour.packed(), float(s.radius));
        return;
    }
    // The fade is centred on the edge: a blur of 10 is at full colour 5 inside and gone 5 outside.
    const float half = 0.5f * s.blur;
    // Limited to half the shorter side, so the inner outline collapses to a line instead of
    // turning inside out. A rectangle 6 high with blur 10 uses -3 rather than -5.
    const float inner_offset = -std::min(half, 0.5f * std::min(s.rect.width(), s.rect.height()));
    // The larger outer arc decides the count and both outlines use it, as ring_mesh needs equal
    // numbers of points.
    const int per_corner = std::max(2, circle_segments(float(s.radius) + half) / 4);
    std::vector<ImVec2> inner, outer;
    rounded_outline(s.rect, float(s.radius), inner_offset, per_corner, inner);
    rounded_outline(s.rect, float(s.radius), half, per_corner, outer);
    // Colour 0 at the outside is fully transparent in premultiplied form, so light and coverage
    // fade together.
    ring_mesh(list_, inner, outer, colour.packed(), 0, true);
}

void ImGuiPainter::glow(const GlowShape& s) {
    if (!finite(s.center) || s.color.is_transparent() || !std::isfinite(s.inner_radius) ||
        !std::isfinite(s.outer_radius))
        return;
    // A negative inner radius counts as 0; the inner points then meet in the centre and the ring
    // becomes a full disc.
    const float inner_r = std::max(s.inner_radius, 0.0f);
    if (!(s.outer_radius > inner_r)) return;
    const int n = circle_segments(s.outer_radius);
    std::vector<ImVec2> inner, outer;
    for (int i = 0; i < n; ++i) {
        const float a = 2.0f * k_pi * float(i) / float(n);
        const float cx = std::cos(a), sy = std::sin(a);
        inner.push_back({s.center.x + cx * inner_r, s.center.y + sy * inner_r});
        outer.push_back({s.center.x + cx * s.outer_radius, s.center.y + sy * s.outer_radius});
    }
    // The inside stays open, so a positive inner radius leaves a hole for whatever the glow
    // surrounds.
    ring_mesh(list_, inner, outer, s.color.packed(), 0, false);
}

void ImGuiPainter::image(const ImageShape& s) {
    if (s.texture.value == 0 || !finite(s.rect) || s.tint.is_transparent()) return;
    list_.AddImage(to_toolkit_texture(s.texture), im(s.rect.min), im(s.rect.max), im(s.uv_min), im(s.uv_max),
                   s.tint.packed());
}

void ImGuiPainter::text(const TextShape& s) {
    if (!positive(s.size) || !finite(s.pos) || s.color.is_transparent() || s.text.empty()) return;
    ImFont* font = font_for(s.font);
    // Glyph metrics belong to the size the font was rasterised at: drawing at 24 from a 16 font
    // scales them by 1.5.
    const float scale = s.size / font->FontSize;
    const float spacing = std::isfinite(s.letter_spacing) ? s.letter_spacing : 0.0f;
    // Glyph quads carry coordinates into this font's atlas but do not select a texture themselves.
    list_.PushTextureID(font->ContainerAtlas->TexID);
    float x = s.pos.x;
    for (std::size_t i = 0; i < s.text.size();) {
        // Reading a code point moves i forward, which is why the loop has no step of its own.
        char32_t cp = next_code_point(s.text, i);
        // Code points beyond 16 bits do not fit the glyph type used here and show as the
        // replacement character U+FFFD.
        if (cp > 0xFFFF) cp = 0xFFFD;
        const auto wc = static_cast<ImWchar>(cp);
        if (cp != U'\n' && cp != U'\r') glyph_quad(list_, *font, wc, scale, {x, s.pos.y}, s.color.packed());
        // Once i has reached the end no spacing is added, so three characters with spacing 2 gain
        // 4. Line breaks draw no glyph and start no new line, but their advance counts.
        x += font->GetCharAdvance(wc) * scale + (i < s.text.size() ? spacing : 0.0f);
    }
    list_.PopTextureID();
}

// Repeats the advance rule of text(), including the replacement character and the spacing, so a
// change to one must be made in both or alignment drifts. Empty text is 0 wide but still has the
// height of one line.
Vec2 ImGuiPainter::measure_text(FontId id, float size, std::string_view text, float letter_spacing) {
    if (!positive(size)) return {0.0f, 0.0f};
    ImFont* font = font_for(id);
    const float scale = size / font->FontSize;
    const float spacing = std::isfinite(letter_spacing) ? letter_spacing : 0.0f;
    float width = 0.0f;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        if (cp > 0xFFFF) cp = 0xFFFD;
        width += font->GetCharAdvance(static_cast<ImWchar>(cp)) * scale + (i < text.size() ? spacing : 0.0f);
    }
    return {width, size};
}

float ImGuiPainter::ascent(FontId id, float size) {
    if (!positive(size)) return 0.0f;
    const ImFont* font = font_for(id);
    return font->Ascent * (size / font->FontSize);
}

void ImGuiPainter::push_clip(const Rect& r, ClipMode mode) {
    // In Intersect mode the new clip is cut to the current one; otherwise it replaces it and may
    // reach outside.
    list_.PushClipRect(im(r.min), im(r.max), mode == ClipMode::Intersect);
    ++pushed_clips_;
}

void ImGuiPainter::pop_clip() {
    // The count covers this painter's own pushes, so it cannot remove a clip that other code
    // placed on the same list.
    if (pushed_clips_ == 0) platform::fatal("painter clip popped without a matching push");
    list_.PopClipRect();
    --pushed_clips_;
}

Rect ImGuiPainter::clip() const {
    const ImVec2 a = list_.GetClipRectMin(), b = list_.GetClipRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

}  // namespace talvo::gui
