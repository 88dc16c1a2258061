/*
 * Adds fonts to a GuiContext while a frame is open and checks that they wait until the next frame
 * begins. In the first frame the new id is already handed out but draws with the default font; in
 * the second the font is in the atlas under that id, with its size, glyphs and original bytes. The
 * order of begin_frame, adding, end_frame and the next begin_frame is the point of the test.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

#include "assets/embedded/dejavu_sans.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"

namespace talvo::gui {
namespace {

// A copy of the embedded DejaVu Sans, so the test owns the bytes it checks.
std::vector<std::uint8_t> font_copy() {
    const auto bytes = quorl_assets::dejavu_sans();
    return {bytes.begin(), bytes.end()};
}

TEST(StaticFontTest, FontsAddedInsideAFrameJoinTheAtlasAtTheNextFrame) {
    // Static, because the atlas uses these bytes in place and they must outlive the context.
    static const std::vector<std::uint8_t> bytes = font_copy();
    GuiContext context;
    const GlyphRange glyphs[] = {{0x20, 0x7E}, {0x2212, 0x2212}};
    const std::size_t before = context.fonts().size();

    context.begin_frame({200, 100}, 1.0f, 0.016f);
    EXPECT_EQ(context.frame_number(), 1);
    const auto added = context.add_static_font(bytes, 40.0f, glyphs);  // would abort inside the toolkit now
    ASSERT_TRUE(added.has_value());
    // The id is the position the font will take, known before the font is there.
    EXPECT_EQ(added->value, before);
    // The last argument merges the glyphs into the font just added, so the two calls together
    // raise the count by one.
    const auto merged = context.add_static_font(bytes, 40.0f, glyphs, true);
    EXPECT_EQ(merged, added) << "a merged font answers with the font it joins";
    // Refusal has to come at once, as the caller gets no answer later when the queue is worked
    // off.
    static const std::vector<std::uint8_t> garbage(4096, 'x');
    EXPECT_EQ(context.add_static_font(garbage, 40.0f, glyphs), std::nullopt) << "unreadable data is refused";
    EXPECT_EQ(context.fonts().size(), before) << "queued until the next frame";
    EXPECT_EQ(context.font(*added), context.fonts().front()) << "meanwhile it draws with the default font";
    context.end_frame(Rgba::opaque(0, 0, 0));

    context.set_default_font(*added);
    context.begin_frame({200, 100}, 2.0f, 0.016f);
    EXPECT_EQ(context.frame_number(), 2);
    EXPECT_EQ(context.pixels_per_point(), 2.0f);
    ASSERT_EQ(context.fonts().size(), before + 1);
    // Looked up again in this frame, since the same id gave the default font before.
    const ImFont* font = context.font(*added);
    // The size stays as requested although this frame has two pixels per point.
    EXPECT_FLOAT_EQ(font->FontSize, 40.0f);
    // FindGlyph would answer with the fallback glyph; this variant gives null if the minus sign,
    // the second range, was not loaded.
    EXPECT_NE(font->FindGlyphNoFallback(0x2212), nullptr);
    EXPECT_EQ(font->ConfigData->FontData, bytes.data()) << "the bytes are used in place";
    EXPECT_EQ(ImGui::GetIO().FontDefault, font);
    context.end_frame(Rgba::opaque(0, 0, 0));
}

}  // namespace
}  // namespace talvo::gui
