/*
 * Checks the built-in dark style and how an editor's style arrives in Dear ImGui. The first test
 * reads the style's own fields. The second installs a changed style through a context and reads
 * the toolkit's colour slots back as bytes, to compare them with the colours that went in.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "talvo/gui/toolkit/editor_style.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"

namespace talvo::gui {
namespace {

TEST(EditorStyleTest, FrameworkDarkStyleCarriesItsFixedColours) {
    const EditorStyle s = EditorStyle::framework_dark();
    EXPECT_EQ(s.text_override, Rgba::opaque(230, 230, 235));
    EXPECT_EQ(s.faint_background, Rgba::opaque(46, 46, 56));
    EXPECT_EQ(s.noninteractive.fill, Rgba::opaque(46, 46, 56));
    EXPECT_EQ(s.noninteractive.fg_stroke, Rgba::opaque(140, 140, 153));
    for (const WidgetLook* w : {&s.noninteractive, &s.inactive, &s.hovered, &s.active})
        EXPECT_EQ(w->fg_stroke_width, 1.0f);
}

// The toolkit's colour of a slot as premultiplied bytes.
Rgba slot(ImGuiCol col) {
    const ImVec4 c = ImGui::GetStyle().Colors[col];
    // Rounds instead of cutting off, so a byte stored as a fraction comes back unchanged even if
    // 64/255 times 255 lands just under 64.
    auto b = [](float v) { return std::uint8_t(std::lround(v * 255.0f)); };
    return {b(c.x), b(c.y), b(c.z), b(c.w)};
}

TEST(EditorStyleTest, AnEditorsStyleReachesTheToolkitPremultiplied) {
    GuiContext context;
    context.set_style([](ImGuiStyle& target) {
        EditorStyle s = EditorStyle::framework_dark();
        s.window_background = Rgba::opaque(14, 17, 19);
        s.extreme_background = Rgba::opaque(5, 6, 7);
        s.selection_fill = Rgba::opaque(52, 74, 86);
        s.inactive.fill = Rgba::opaque(24, 30, 33);
        s.inactive.radius = 2;
        s.hovered.fill = Rgba::opaque(30, 44, 48);
        s.active.fill = Rgba::opaque(52, 74, 86);
        // The one colour here with partial alpha. It must arrive as the same four bytes;
        // multiplying by alpha a second time would turn the red of 64 into about 32.
        s.panel_background = {64, 0, 0, 128};  // half-transparent red, premultiplied
        apply_editor_style(s, target);
    });
    // ImGui reads the style from its global current context, so this one must be selected before
    // the slots are read.
    context.make_current();
    struct Case {
        ImGuiCol col;
        Rgba expected;
    };
    // The window background is expected in two slots, windows and popups, and the extreme
    // background in the frame slot.
    const Case cases[] = {
        {ImGuiCol_Text, Rgba::opaque(230, 230, 235)},
        {ImGuiCol_WindowBg, Rgba::opaque(14, 17, 19)},
        {ImGuiCol_PopupBg, Rgba::opaque(14, 17, 19)},
        {ImGuiCol_FrameBg, Rgba::opaque(5, 6, 7)},
        {ImGuiCol_TextSelectedBg, Rgba::opaque(52, 74, 86)},
        {ImGuiCol_Button, Rgba::opaque(24, 30, 33)},
        {ImGuiCol_ButtonHovered, Rgba::opaque(30, 44, 48)},
        {ImGuiCol_ButtonActive, Rgba::opaque(52, 74, 86)},
        {ImGuiCol_ChildBg, {64, 0, 0, 128}},
    };
    for (const Case& c : cases) EXPECT_EQ(slot(c.col), c.expected) << ImGui::GetStyleColorName(c.col);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, 2.0f);
}

}  // namespace
}  // namespace talvo::gui
