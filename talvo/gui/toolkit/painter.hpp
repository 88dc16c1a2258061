#pragma once

// The painter every widget and editor draws through. Lengths are in points,
// colours premultiplied. Shapes are plain records so that a recording painter
// can hand the exact list of what was drawn to tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvo/gui/toolkit/color.hpp"
#include "talvo/gui/toolkit/geometry.hpp"

namespace talvo::gui {

enum class TextAlign { Left, Center, Right };

// Identifies a texture registered with the renderer (0 is no texture).
struct TextureId {
    std::uint32_t value = 0;
    friend bool operator==(const TextureId&, const TextureId&) = default;
};

// Identifies a font of the editor's font set (0 is the toolkit's default font).
struct FontId {
    std::uint32_t value = 0;
    friend bool operator==(const FontId&, const FontId&) = default;
};

// The two kinds of font a widget asks for; the editor's GuiContext says which
// font of its set serves each (the default font until it does).
enum class FontFamily { Proportional, Monospace };
inline constexpr std::size_t k_font_family_count = 2;

// Where an outline lies relative to the shape's edge.
enum class StrokePlacement { Inside, Outside, Centered };

struct Stroke {
    float width = 0.0f;  // a width of zero (or less, or NaN) draws nothing
    Rgba color;
    StrokePlacement placement = StrokePlacement::Centered;
    friend bool operator==(const Stroke&, const Stroke&) = default;
    static Stroke none() { return {}; }
};

struct RectShape {
    Rect rect;
    std::uint8_t radius = 0;
    Rgba fill;  // fully transparent: no fill
    Stroke stroke;
    friend bool operator==(const RectShape&, const RectShape&) = default;
};

// A circle of exactly `radius` around `center`; the stroke's placement is
// relative to that radius.
struct CircleShape {
    Vec2 center;
    float radius = 0.0f;
    Rgba fill;
    Stroke stroke;
    friend bool operator==(const CircleShape&, const CircleShape&) = default;
};

// An arc stroked centred on `radius` from angle `from` to `to` (radians, 0
// along +x, growing clockwise on screen since y points down).
struct ArcShape {
    Vec2 center;
    float radius = 0.0f;
    float from = 0.0f;
    float to = 0.0f;
    float width = 0.0f;
    Rgba color;
    friend bool operator==(const ArcShape&, const ArcShape&) = default;
};

// A segment between the exact points given (no half-pixel offset).
struct LineShape {
    Vec2 a;
    Vec2 b;
    float width = 0.0f;
    Rgba color;
    friend bool operator==(const LineShape&, const LineShape&) = default;
};

struct PolylineShape {
    std::vector<Vec2> points;
    float width = 0.0f;
    Rgba color;
    bool closed = false;
    friend bool operator==(const PolylineShape&, const PolylineShape&) = default;
};

struct ColoredVertex {
    Vec2 pos;
    Rgba color;
    friend bool operator==(const ColoredVertex&, const ColoredVertex&) = default;
};

// Triangles of vertex-coloured points; three indices per triangle.
struct MeshShape {
    std::vector<ColoredVertex> vertices;
    std::vector<std::uint32_t> indices;
    friend bool operator==(const MeshShape&, const MeshShape&) = default;
};

// A rectangle with soft edges: `color` fills the rectangle inset by half of
// `blur` and fades linearly to transparent at the rectangle grown by half of it.
struct BlurredRectShape {
    Rect rect;
    std::uint8_t radius = 0;
    float blur = 0.0f;
    Rgba color;
    friend bool operator==(const BlurredRectShape&, const BlurredRectShape&) = default;
};

// A ring of light: `color` at `inner_radius` fading linearly to transparent at
// `outer_radius`. The disc inside stays untouched.
struct GlowShape {
    Vec2 center;
    float inner_radius = 0.0f;
    float outer_radius = 0.0f;
    Rgba color;
    friend bool operator==(const GlowShape&, const GlowShape&) = default;
};

struct ImageShape {
    TextureId texture;
    Rect rect;
    Vec2 uv_min{0.0f, 0.0f};
    Vec2 uv_max{1.0f, 1.0f};
    Rgba tint = Rgba::opaque(255, 255, 255);
    friend bool operator==(const ImageShape&, const ImageShape&) = default;
};

// One line of text whose top-left corner is `pos`; `letter_spacing` points are
// added after every character but the last.
struct TextShape {
    FontId font;
    float size = 0.0f;
    Vec2 pos;
    std::string text;
    Rgba color;
    float letter_spacing = 0.0f;
    friend bool operator==(const TextShape&, const TextShape&) = default;
};

// How a pushed clip rectangle combines with the clip in force: Intersect
// keeps only their common area; Replace clips to exactly the rectangle (a
// layer of its own, such as a page behind the caller's panel).
enum class ClipMode { Intersect, Replace };

// Clip changes as they happened, so that tests see which shapes were clipped.
struct PushClipShape {
    Rect rect;
    ClipMode mode = ClipMode::Intersect;
    friend bool operator==(const PushClipShape&, const PushClipShape&) = default;
};
struct PopClipShape {
    friend bool operator==(const PopClipShape&, const PopClipShape&) = default;
};

using Shape = std::variant<RectShape, CircleShape, ArcShape, LineShape, PolylineShape, MeshShape, BlurredRectShape,
                           GlowShape, ImageShape, TextShape, PushClipShape, PopClipShape>;

std::string to_string(const Shape& shape);

class Painter {
public:
    virtual ~Painter() = default;

    virtual void rect(const RectShape& shape) = 0;
    virtual void circle(const CircleShape& shape) = 0;
    virtual void arc(const ArcShape& shape) = 0;
    virtual void line(const LineShape& shape) = 0;
    virtual void polyline(const PolylineShape& shape) = 0;
    virtual void mesh(const MeshShape& shape) = 0;
    virtual void blurred_rect(const BlurredRectShape& shape) = 0;
    virtual void glow(const GlowShape& shape) = 0;
    virtual void image(const ImageShape& shape) = 0;
    virtual void text(const TextShape& shape) = 0;
    // Size of one line of text as `text` would draw it.
    virtual Vec2 measure_text(FontId font, float size, std::string_view text, float letter_spacing) = 0;
    // Distance from the top of a line of text to its baseline at `size`.
    virtual float ascent(FontId font, float size) = 0;
    // The font that serves a family.
    virtual FontId family(FontFamily family) const = 0;

    // Clipping nests: the effective clip is the intersection with the
    // enclosing one, or exactly `rect` with ClipMode::Replace. Every pop
    // restores the clip in force before its push.
    virtual void push_clip(const Rect& rect, ClipMode mode = ClipMode::Intersect) = 0;
    virtual void pop_clip() = 0;
    virtual Rect clip() const = 0;

    // Conveniences over the shapes above.
    void fill_rect(const Rect& r, std::uint8_t radius, Rgba fill) { rect({r, radius, fill, {}}); }
    void stroke_rect(const Rect& r, std::uint8_t radius, Stroke stroke) { rect({r, radius, {}, stroke}); }
    void fill_circle(Vec2 c, float radius, Rgba fill) { circle({c, radius, fill, {}}); }
    void segment(Vec2 a, Vec2 b, float width, Rgba color) { line({a, b, width, color}); }
    // One line of text in `rect`: left, centred or right-aligned, vertically
    // centred. Returns where it was placed (its top-left corner).
    Vec2 text_in(const Rect& rect, TextAlign align, FontId font, float size, std::string_view text, Rgba color,
                 float letter_spacing = 0.0f);
};

// Restores the clip rectangle when the scope ends.
class ClipScope {
public:
    ClipScope(Painter& painter, const Rect& rect, ClipMode mode = ClipMode::Intersect) : painter_(painter) {
        painter_.push_clip(rect, mode);
    }
    ~ClipScope() { painter_.pop_clip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    Painter& painter_;
};

}  // namespace talvo::gui
