// Pixels: the kit drawn through the real painter and rendered offscreen (EGL
// surfaceless on llvmpipe), with the kit fonts installed.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/kit_fonts.hpp"
#include "widgets/switch.hpp"
#include "widgets/tests/kit_harness.hpp"
#include "widgets/text_painters.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

class KitRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = OffscreenRenderer::create();
        ASSERT_TRUE(r.has_value()) << to_string(r.error());
        renderer_ = std::move(*r);
        fonts_ = install_kit_fonts(context_);
    }

    // One frame of 160 × 120 points at one pixel per point, black behind.
    Image render(std::vector<InputEvent> events, const std::function<void(Ui&)>& scene) {
        time_ += 1.0 / 60.0;
        ui_.begin_frame({{160, 120}, 1.0f, time_, std::move(events)});
        scene(ui_);
        const DrawFrame frame = ui_.end_frame(Rgba::opaque(0, 0, 0));
        for (TextureUpload& u : context_.take_texture_uploads())
            if (!u.remove) renderer_->upload_texture(u.id, u.image);
        auto image = renderer_->render(frame);
        EXPECT_TRUE(image.has_value());
        if (image && std::getenv("WIDGETS_KEEP_PNG")) (void)write_png(std::getenv("WIDGETS_KEEP_PNG"), *image);
        return image ? *image : Image{};
    }

    static bool near(Rgba a, Rgba b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
               std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
    }

    GuiContext context_;
    Ui ui_{context_};
    KitFonts fonts_;
    std::unique_ptr<OffscreenRenderer> renderer_;
    double time_ = 1.0;
};

TEST_F(KitRenderTest, LampBodiesShowTheirColours) {
    const Skin skin = editor_skin();
    const Image img = render({}, [&](Ui& ui) {
        paint_lamp(ui.painter(), 40, 60, 20, 0.0f, skin);
        paint_lamp(ui.painter(), 120, 60, 20, 1.0f, skin);
    });
    ASSERT_TRUE(img.valid());
    EXPECT_EQ(img.at(45, 66), Rgba::opaque(30, 28, 32)) << "unlit body";
    // Lit: the glow (accent × 0.12) lies over the accent body, off the highlight.
    EXPECT_TRUE(near(img.at(128, 68), skin.accent, 1)) << to_string(img.at(128, 68));
    EXPECT_TRUE(near(img.at(40, 60 - 22), Rgba::opaque(8, 8, 10), 0)) << "bezel between body and ring";
}

TEST_F(KitRenderTest, FocusOutlineLiesOutsideTheWidget) {
    const Rect rect{{40, 30}, {100, 70}};
    VectorSink sink;
    const auto scene = [&](Ui& ui) { lamp_button(ui, rect, 2.0f, editor_skin(), 1, "Mix", true, sink); };
    render({}, scene);
    const Image img = render({key(Key::Tab)}, scene);
    ASSERT_TRUE(img.valid());
    // Scale 2: the outline is 3 wide around the rectangle grown by 4, so it
    // covers x 33..35 on the left edge, and nothing at the edge itself.
    const Rgba text = editor_skin().text;
    EXPECT_TRUE(near(img.at(34, 50), text, 2)) << to_string(img.at(34, 50));
    EXPECT_EQ(img.at(40, 50), Rgba::opaque(0, 0, 0)) << "the widget's own edge stays clear";
    EXPECT_EQ(img.at(31, 50), Rgba::opaque(0, 0, 0));
}

// The kit's tooltips are set in its proportional face (not the toolkit's
// bitmap font), wrapped to stay inside a small area, and lie off the widget.
TEST_F(KitRenderTest, TooltipInTheKitFaceInsideTheAreaOffTheWidget) {
    const Rect rect{{40, 20}, {100, 60}};
    VectorSink sink;
    const Image img = render({PointerMoved{{70, 40}}},
                             [&](Ui& ui) { lamp_button(ui, rect, 1.0f, editor_skin(), 1, "Reverb", true, sink); });
    ASSERT_TRUE(img.valid());
    const auto& tip = ui_.shown_tooltip_layout();
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->font, fonts_.proportional);
    EXPECT_EQ(tip->size, 13.0f);
    EXPECT_GE(tip->lines.size(), 2u) << "wrapped to fit 160 points";
    std::string joined;
    for (const auto& line : tip->lines) joined += (joined.empty() ? "" : " ") + line.text;
    EXPECT_EQ(joined, "Reverb: ON. Click to bypass.");
    EXPECT_GE(tip->box.min.x, 0.0f);
    EXPECT_LE(tip->box.max.x, 160.0f);
    EXPECT_LE(tip->box.max.y, 120.0f);
    EXPECT_GE(tip->box.min.y, rect.max.y) << "below the button";
    const TooltipLook look;
    EXPECT_EQ(img.at(int(tip->box.min.x) + 4, int(tip->box.center().y)), look.fill);
}

TEST_F(KitRenderTest, KitFontsCarryTheirGlyphsAndSitOnTheBaseline) {
    EXPECT_EQ(context_.family(FontFamily::Proportional), fonts_.proportional);
    EXPECT_EQ(context_.family(FontFamily::Monospace), fonts_.monospace);
    float ascent = 0.0f, mono_i = 0.0f, mono_m = 0.0f, prop_i = 0.0f, prop_m = 0.0f;
    const Image img = render({}, [&](Ui& ui) {
        Painter& p = ui.painter();
        ascent = p.ascent(p.family(FontFamily::Proportional), 20.0f);
        mono_i = p.measure_text(fonts_.monospace, 20.0f, "i", 0).x;
        mono_m = p.measure_text(fonts_.monospace, 20.0f, "M", 0).x;
        prop_i = p.measure_text(fonts_.proportional, 20.0f, "i", 0).x;
        prop_m = p.measure_text(fonts_.proportional, 20.0f, "M", 0).x;
        paint_baseline_text(p, {20, 40}, "H", fonts_.proportional, 20.0f, 0.0f, Rgba::opaque(255, 255, 255),
                            TextAlign::Left);
    });
    // The toolkit places baselines a whole pixel below the scaled ascender
    // (26 of 32 pixels for DejaVu Sans).
    EXPECT_FLOAT_EQ(ascent, 20.0f * 26.0f / 32.0f);
    EXPECT_FLOAT_EQ(mono_i, mono_m) << "monospace";
    EXPECT_LT(prop_i, prop_m) << "proportional";
    // "H" stands on the baseline: lit in the row above it, dark below.
    int lowest_lit = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 18; x < 40; ++x)
            if (img.at(x, y).r > 128) lowest_lit = y;
    EXPECT_EQ(lowest_lit, 39);

    ImFont* prop = context_.font(fonts_.proportional);
    ImFont* mono = context_.font(fonts_.monospace);
    for (ImWchar c : {ImWchar(0x2212), ImWchar(0x00C9), ImWchar(0x0394), ImWchar(0x0416), ImWchar(0x2026)}) {
        EXPECT_NE(prop->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        EXPECT_NE(mono->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
}

}  // namespace
}  // namespace vantrel_amp_ui
