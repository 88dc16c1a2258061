/*
 * Translates between EditorStyle, which holds premultiplied 8-bit colours, and the toolkit's
 * style, which holds unmultiplied floats. framework_dark reads the toolkit's dark colours into a
 * record, and apply_editor_style writes a record back after an editor has had its chance to change
 * it. The two are not exact inverses: channels are rounded to bytes, and several toolkit slots are
 * filled from one shared field.
 */
#include "talvo/gui/toolkit/editor_style.hpp"

#include <imgui.h>

#include <cmath>

namespace talvo::gui {
namespace {

// Rounds a 0 to 1 float to a byte, so 0.5 becomes 128; values outside that range are clamped and
// NaN gives 0.
std::uint8_t byte_of(float v) {
    const float x = std::round(v * 255.0f);
    if (!(x > 0.0f)) return 0;
    return x >= 255.0f ? 255 : std::uint8_t(x);
}

// The toolkit keeps unmultiplied floats.
Rgba from_toolkit(const ImVec4& c) {
    return Rgba::from_unmultiplied(byte_of(c.x), byte_of(c.y), byte_of(c.z), byte_of(c.w));
}

ImVec4 to_toolkit(Rgba c) {
    // Fully transparent colours have no recoverable hue, and the division below would be by zero.
    if (c.a == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
    const float a = float(c.a) / 255.0f;
    const auto ch = [a](std::uint8_t v) {
        // Undoes the premultiplication: a channel of 100 at alpha 128 becomes 0.78125. A channel
        // larger than its alpha would exceed 1 and is capped.
        const float x = float(v) / 255.0f / a;
        return x > 1.0f ? 1.0f : x;
    };
    return {ch(c.r), ch(c.g), ch(c.b), a};
}

}  // namespace

EditorStyle EditorStyle::framework_dark() {
    // A local style receives the dark colours, so the style of the current GUI context is neither
    // read nor changed.
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    const ImVec4* c = dark.Colors;
    EditorStyle s;
    // While this is set, apply_editor_style uses it for text in place of the inactive foreground
    // stroke.
    s.text_override = Rgba::opaque(230, 230, 235);
    s.panel_background = from_toolkit(c[ImGuiCol_ChildBg]);
    s.window_background = from_toolkit(c[ImGuiCol_WindowBg]);
    s.extreme_background = from_toolkit(c[ImGuiCol_FrameBg]);
    s.faint_background = Rgba::opaque(46, 46, 56);
    s.selection_fill = from_toolkit(c[ImGuiCol_TextSelectedBg]);
    s.selection_stroke_width = 1.0f;
    s.selection_stroke = from_toolkit(c[ImGuiCol_NavHighlight]);
    s.hyperlink = from_toolkit(c[ImGuiCol_PlotLinesHovered]);
    const Rgba border = from_toolkit(c[ImGuiCol_Border]);
    // The radius is held as a whole number, so a fractional toolkit rounding does not survive the
    // round trip.
    const std::uint8_t radius = corner_radius(dark.FrameRounding);
    s.noninteractive = {dark.WindowBorderSize,    border, 1.0f, Rgba::opaque(140, 140, 153), Rgba::opaque(46, 46, 56),
                        Rgba::opaque(46, 46, 56), radius};
    // In the three interactive looks, fill comes from the toolkit's Button colours and weak_fill
    // from its Header colours; apply_editor_style writes them back to the same slots.
    s.inactive = {dark.FrameBorderSize,
                  border,
                  1.0f,
                  from_toolkit(c[ImGuiCol_Text]),
                  from_toolkit(c[ImGuiCol_Button]),
                  from_toolkit(c[ImGuiCol_Header]),
                  radius};
    s.hovered = {dark.FrameBorderSize,
                 border,
                 1.0f,
                 from_toolkit(c[ImGuiCol_Text]),
                 from_toolkit(c[ImGuiCol_ButtonHovered]),
                 from_toolkit(c[ImGuiCol_HeaderHovered]),
                 radius};
    s.active = {dark.FrameBorderSize,
                border,
                1.0f,
                from_toolkit(c[ImGuiCol_Text]),
                from_toolkit(c[ImGuiCol_ButtonActive]),
                from_toolkit(c[ImGuiCol_HeaderActive]),
                radius};
    return s;
}

// Overwrites only the slots listed here and leaves the rest of the target as it was. Stroke widths
// for the foreground and selection are not written, nor are the border and radius of the hovered
// and active looks, so changing those fields has no effect through this function.
void apply_editor_style(const EditorStyle& s, ImGuiStyle& t) {
    ImVec4* c = t.Colors;
    c[ImGuiCol_Text] = to_toolkit(s.text_override.value_or(s.inactive.fg_stroke));
    c[ImGuiCol_TextDisabled] = to_toolkit(s.noninteractive.fg_stroke);
    c[ImGuiCol_WindowBg] = to_toolkit(s.window_background);
    c[ImGuiCol_PopupBg] = to_toolkit(s.window_background);  // tooltips
    c[ImGuiCol_ChildBg] = to_toolkit(s.panel_background);
    c[ImGuiCol_MenuBarBg] = to_toolkit(s.panel_background);
    c[ImGuiCol_FrameBg] = to_toolkit(s.extreme_background);
    // Hovered and active frames share weak_fill with the headers, so changing it alters both.
    c[ImGuiCol_FrameBgHovered] = to_toolkit(s.hovered.weak_fill);
    c[ImGuiCol_FrameBgActive] = to_toolkit(s.active.weak_fill);
    c[ImGuiCol_TableRowBgAlt] = to_toolkit(s.faint_background);
    c[ImGuiCol_Border] = to_toolkit(s.noninteractive.bg_stroke);
    c[ImGuiCol_Separator] = to_toolkit(s.noninteractive.bg_stroke);
    c[ImGuiCol_Button] = to_toolkit(s.inactive.fill);
    c[ImGuiCol_ButtonHovered] = to_toolkit(s.hovered.fill);
    c[ImGuiCol_ButtonActive] = to_toolkit(s.active.fill);
    c[ImGuiCol_Header] = to_toolkit(s.inactive.weak_fill);
    c[ImGuiCol_HeaderHovered] = to_toolkit(s.hovered.weak_fill);
    c[ImGuiCol_HeaderActive] = to_toolkit(s.active.weak_fill);
    c[ImGuiCol_CheckMark] = to_toolkit(s.active.fg_stroke);
    c[ImGuiCol_SliderGrab] = to_toolkit(s.inactive.fg_stroke);
    c[ImGuiCol_SliderGrabActive] = to_toolkit(s.active.fg_stroke);
    c[ImGuiCol_TextSelectedBg] = to_toolkit(s.selection_fill);
    c[ImGuiCol_NavHighlight] = to_toolkit(s.selection_stroke);
    t.WindowBorderSize = s.noninteractive.bg_stroke_width;
    t.PopupBorderSize = s.noninteractive.bg_stroke_width;
    // Frames have one border width and rounding for all interaction states, taken from the
    // inactive look.
    t.FrameBorderSize = s.inactive.bg_stroke_width;
    t.FrameRounding = float(s.inactive.radius);
    t.GrabRounding = float(s.inactive.radius);
    t.PopupRounding = float(s.noninteractive.radius);
    t.WindowRounding = float(s.noninteractive.radius);
}

}  // namespace talvo::gui
