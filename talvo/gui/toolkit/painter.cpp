/*
 * Turns shapes into readable text and places aligned text on behalf of any painter. to_string
 * passes the variant to ShapeText, whose overload for the held kind builds a name with its fields,
 * using the text_of helpers for points, rectangles and strokes. text_in relies only on the virtual
 * measure_text and text, so its placement follows whatever metrics the concrete painter reports.
 * Nothing here keeps state between calls.
 */
#include "talvo/gui/toolkit/painter.hpp"

#include "platform/text_form.hpp"

namespace talvo::gui {
namespace {

using platform::text_fields;
using platform::to_text;

std::string text_of(Vec2 v) { return "(" + to_text(v.x) + ", " + to_text(v.y) + ")"; }
std::string text_of(const Rect& r) { return "[" + text_of(r.min) + " - " + text_of(r.max) + "]"; }
std::string text_of(StrokePlacement p) {
    switch (p) {
        case StrokePlacement::Inside: return "Inside";
        case StrokePlacement::Outside: return "Outside";
        case StrokePlacement::Centered: return "Centered";
    }
    // Reached only if p holds a value outside the three enumerators. With no default case, a
    // compiler that checks switches can flag an enumerator added without its own case.
    return "?";
}
std::string text_of(const Stroke& s) {
    return text_fields(
        "Stroke", {{"width", to_text(s.width)}, {"color", to_string(s.color)}, {"placement", text_of(s.placement)}});
}

// std::visit needs a call operator that accepts each alternative of Shape, so a kind added to the
// variant without one stops to_string from compiling.
struct ShapeText {
    std::string operator()(const RectShape& s) const {
        // The radius is a std::uint8_t; int{} widens it so that to_text receives an integer
        // instead of a character type.
        return text_fields("Rect", {{"rect", text_of(s.rect)},
                                    {"radius", to_text(int{s.radius})},
                                    {"fill", to_string(s.fill)},
                                    {"stroke", text_of(s.stroke)}});
    }
    std::string operator()(const CircleShape& s) const {
        return text_fields("Circle", {{"center", text_of(s.center)},
                                      {"radius", to_text(s.radius)},
                                      {"fill", to_string(s.fill)},
                                      {"stroke", text_of(s.stroke)}});
    }
    std::string operator()(const ArcShape& s) const {
        return text_fields("Arc", {{"center", text_of(s.center)},
                                   {"radius", to_text(s.radius)},
                                   {"from", to_text(s.from)},
                                   {"to", to_text(s.to)},
                                   {"width", to_text(s.width)},
                                   {"color", to_string(s.color)}});
    }
    std::string operator()(const LineShape& s) const {
        return text_fields(
            "Line",
            {{"a", text_of(s.a)}, {"b", text_of(s.b)}, {"width", to_text(s.width)}, {"color", to_string(s.color)}});
    }
    std::string operator()(const PolylineShape& s) const {
        std::string pts;
        // pts is empty only before the first point, so spaces fall between points and none leads
        // or trails. A polyline without points gives an empty field.
        for (Vec2 p : s.points) pts += (pts.empty() ? "" : " ") + text_of(p);
        return text_fields("Polyline", {{"points", pts},
                                        {"width", to_text(s.width)},
                                        {"color", to_string(s.color)},
                                        {"closed", to_text(s.closed)}});
    }
    std::string operator()(const MeshShape& s) const {
        // Only the counts are written, so meshes that differ in positions, colours or index values
        // can give the same text; operator== tells them apart.
        return text_fields("Mesh", {{"vertices", to_text(s.vertices.size())}, {"indices", to_text(s.indices.size())}});
    }
    std::string operator()(const BlurredRectShape& s) const {
        return text_fields("BlurredRect", {{"rect", text_of(s.rect)},
                                           {"radius", to_text(int{s.radius})},
                                           {"blur", to_text(s.blur)},
                                           {"color", to_string(s.color)}});
    }
    std::string operator()(const GlowShape& s) const {
        return text_fields("Glow", {{"center", text_of(s.center)},
                                    {"inner_radius", to_text(s.inner_radius)},
                                    {"outer_radius", to_text(s.outer_radius)},
                                    {"color", to_string(s.color)}});
    }
    std::string operator()(const ImageShape& s) const {
        return text_fields("Image", {{"texture", to_text(s.texture.value)},
                                     {"rect", text_of(s.rect)},
                                     {"uv_min", text_of(s.uv_min)},
                                     {"uv_max", text_of(s.uv_max)},
                                     {"tint", to_string(s.tint)}});
    }
    std::string operator()(const TextShape& s) const {
        // The quotes show where the text begins and ends, which keeps empty text and outer spaces
        // visible. The characters between them are copied unchanged.
        return text_fields("Text", {{"font", to_text(s.font.value)},
                                    {"size", to_text(s.size)},
                                    {"pos", text_of(s.pos)},
                                    {"text", "\"" + s.text + "\""},
                                    {"color", to_string(s.color)},
                                    {"letter_spacing", to_text(s.letter_spacing)}});
    }
    std::string operator()(const PushClipShape& s) const {
        return text_fields(
            "PushClip", {{"rect", text_of(s.rect)}, {"mode", s.mode == ClipMode::Replace ? "Replace" : "Intersect"}});
    }
    std::string operator()(const PopClipShape&) const { return "PopClip"; }
};

}  // namespace

std::string to_string(const Shape& shape) { return std::visit(ShapeText{}, shape); }

// In a rect spanning x 10..110 and y 20..50, text measuring 40 by 12 gets x = 10 for Left, 60 - 20
// = 40 for Center and 110 - 40 = 70 for Right, with y = 35 - 6 = 29. Text wider than the rect is
// neither clipped nor shortened: it overhangs on the right, on both sides or on the left
// respectively.
Vec2 Painter::text_in(const Rect& rect, TextAlign align, FontId font, float size, std::string_view text, Rgba color,
                      float letter_spacing) {
    // Measured with the same font, size and spacing that are drawn below; otherwise centred and
    // right-aligned text would be misplaced.
    const Vec2 extent = measure_text(font, size, text, letter_spacing);
    float x = rect.min.x;
    if (align == TextAlign::Center) x = rect.center().x - extent.x * 0.5f;
    if (align == TextAlign::Right) x = rect.max.x - extent.x;
    const Vec2 pos{x, rect.center().y - extent.y * 0.5f};
    // The parameter `text` hides the member function of that name, hence `this->`. The shape gets
    // its own copy of the characters, so a recorded one does not depend on the caller's view.
    this->text({font, size, pos, std::string(text), color, letter_spacing});
    return pos;
}

}  // namespace talvo::gui
