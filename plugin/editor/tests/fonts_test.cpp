/*
 * Checks how the editor's fonts are installed, chosen and drawn. install_fonts runs inside a frame
 * and its fonts take effect in the next one; until then text falls back to the context's
 * proportional family. The fonts come in fixed pixel sizes, called rungs, for a display and a
 * proportional face, and the record of them belongs to the GuiContext, where the tests look it up
 * between frames. The last test draws sample text to an image and checks its brightness.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "plugin/editor/fonts.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"
#include "plugin/editor/text_effects.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/screenshot.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;

// Runs headless frames of one context and records what the fonts gave.
class FontFrames {
public:
    // The body runs between begin_frame and end_frame, the only time the tests use the Ui. A
    // higher pixels_per_point makes the same point size need more pixels.
    void frame(const std::function<void(tg::Ui&)>& body, float pixels_per_point = 1.0f) {
        time_ += 1.0 / 60.0;
        ui_.begin_frame({{960, 600}, pixels_per_point, time_, {}});
        body(ui_);
        ui_.end_frame(tg::Rgba::opaque(0, 0, 0));
    }
    // Public so that tests can inspect fonts after a frame, and declared before ui_, which is
    // constructed from it.
    tg::GuiContext context;

private:
    tg::Ui ui_{context};
    double time_ = 1.0;
};

TEST(EditorFontsTest, TheDisplayFaceIsUsableFromTheSecondFrame) {
    FontFrames frames;
    FontRef first, second, second_text, scaled;
    std::optional<float> repaint;
    frames.frame([&](tg::Ui& ui) {
        install_fonts(ui);
        first = display(ui, 24.0f);
        repaint = ui.repaint_after();
    });
    // The record is there right after the installing frame, although its fonts cannot be drawn
    // with yet.
    const EditorFonts* fonts = installed_fonts(frames.context);
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(first, (FontRef{frames.context.family(tg::FontFamily::Proportional), 24.0f}))
        << "the installing frame draws with the proportional family";
    EXPECT_EQ(repaint, 0.0f) << "the next frame is asked for at once";
    frames.frame([&](tg::Ui& ui) {
        install_fonts(ui);  // does nothing the second time
        second = display(ui, 24.0f);
        second_text = proportional(ui, 24.0f);
    });
    // At 2 pixels per point, 24 points cover 48 pixels, so the 48 pixel rung is expected. The
    // frame does not install anything, as the fonts stay with the context.
    frames.frame([&](tg::Ui& ui) { scaled = display(ui, 24.0f); }, 2.0f);
    EXPECT_EQ(installed_fonts(frames.context), fonts);
    EXPECT_EQ(second, (FontRef{fonts->display[rung_for(24.0f)], 24.0f}));
    EXPECT_EQ(second_text, (FontRef{fonts->proportional[rung_for(24.0f)], 24.0f}));
    EXPECT_EQ(scaled.font, fonts->display[rung_for(48.0f)]) << "the rung follows pixels, not points";
    // Installing also replaces the context's own proportional family, with the rung chosen for 32
    // pixels.
    EXPECT_EQ(frames.context.family(tg::FontFamily::Proportional), fonts->proportional[rung_for(32.0f)]);
}

TEST(EditorFontsTest, RungsAreTheSmallestLargeEnough) {
    struct Case {
        float pixels;
        std::size_t rung;
    };
    // 12.0 still fits rung 0 while 12.1 needs rung 1. Sizes beyond the largest rung stay on it, as
    // 500 does on rung 10, and NaN ends up there too.
    for (const Case& c : {Case{10.5f, 0}, Case{12.0f, 0}, Case{12.1f, 1}, Case{58.0f, 6}, Case{97.0f, 8},
                          Case{194.0f, 10}, Case{500.0f, 10}, Case{std::nanf(""), 10}})
        EXPECT_EQ(rung_for(c.pixels), c.rung) << c.pixels;
}

TEST(EditorFontsTest, BothFamiliesCarryTheMinusSignAndTheAtlasFits) {
    FontFrames frames;
    frames.frame([](tg::Ui& ui) { install_fonts(ui); });
    // An empty second frame is enough for the installed fonts to take effect; before it, the glyph
    // checks below would have nothing to look at.
    frames.frame([](tg::Ui&) {});
    const EditorFonts* fonts = installed_fonts(frames.context);
    ASSERT_NE(fonts, nullptr);
    for (std::size_t i = 0; i < k_font_rungs.size(); ++i) {
        for (tg::FontId id : {fonts->display[i], fonts->proportional[i]}) {
            const ImFont* font = frames.context.font(id);
            ASSERT_NE(font, frames.context.fonts().front()) << "rung " << i << " is a font of its own";
            EXPECT_FLOAT_EQ(font->FontSize, k_font_rungs[i]);
            // The NoFallback lookup returns null for a missing glyph, where the plain lookup would
            // return a substitute and hide the gap.
            EXPECT_NE(font->FindGlyphNoFallback(0x2212), nullptr) << "U+2212 at rung " << i;
            EXPECT_NE(font->FindGlyphNoFallback('K'), nullptr);
            EXPECT_NE(font->FindGlyphNoFallback('7'), nullptr);
            // Rungs from k_first_large_rung on carry a smaller set of characters, without é, but
            // still have the capitals, digits and minus sign.
            const bool small = i < k_first_large_rung;
            EXPECT_EQ(font->FindGlyphNoFallback(0x00E9) != nullptr, small) << "é only on the small rungs, " << i;
        }
        // Cinzel's capitals are not DejaVu's.
        EXPECT_NE(frames.context.font(fonts->display[i])->FindGlyphNoFallback('K')->AdvanceX,
                  frames.context.font(fonts->proportional[i])->FindGlyphNoFallback('K')->AdvanceX);
    }
    const ImFontAtlas* atlas = frames.context.font(fonts->display[0])->ContainerAtlas;
    EXPECT_LE(atlas->TexWidth, 4096);
    EXPECT_LE(atlas->TexHeight, 4096);
}

// "KELVANE −12 st" in the display face at 11 and 97 pixels, with its glow.
class FontSampleEditor final : public tg::Editor {
public:
    // Safe to call install_fonts every frame, since it does nothing after the first. The line at
    // 11 pixels starts at y = 20 and the one at 97 pixels at 20 + 11 * 1.6 = 37.6. Letter spacing
    // and glow grow with the size: 97 gives a spacing of 9.7.
    void frame(tg::Ui& ui, const tg::HostContext&) override {
        install_fonts(ui);
        ui.painter().fill_rect(ui.area(), 0, tg::Rgba::opaque(8, 10, 11));
        float y = 20.0f;
        for (float size : {11.0f, 97.0f}) {
            const FontRef font = display(ui, size);
            const SpacedText text =
                spaced(ui.painter(), "KELVANE " + readout(12), font.font, font.size, {}, size * 0.1f);
            glow_text(ui.painter(), text, {20.0f, y}, tg::Rgba::opaque(236, 250, 255), 1.0f, size / 24.0f);
            y += size * 1.6f;
        }
    }
};

TEST(EditorFontsTest, RendersTheDisplayFaceWithItsGlow) {
    FontSampleEditor editor;
    testing::TempFolder folder("fonts");
    const char* keep = std::getenv("TALVO_GUI_KEEP_PNG");
    // The added suffix keeps this image from overwriting another one saved under the same
    // variable.
    const std::string path = keep ? std::string(keep) + ".fonts.png" : (folder.path() / "fonts.png").string();
    auto written = tg::write_screenshot(editor, tg::HostContext(), 1.0, path, 2);
    ASSERT_TRUE(written.has_value()) << tg::to_string(written.error());
    auto image = tg::read_png(path);
    ASSERT_TRUE(image.has_value());
    // Somewhere inside the large line's first letter the text is bright.
    int bright = 0;
    // The box is 70 by 100 pixels and begins at the large line's left edge. The text's red is 236
    // and the background's is 8, so a value over 200 marks text, not bare background.
    for (int y = 60; y < 160; ++y)
        for (int x = 20; x < 90; ++x) bright += image->at(x, y).r > 200;
    EXPECT_GT(bright, 100);
}

}  // namespace
}  // namespace quorl::editor
