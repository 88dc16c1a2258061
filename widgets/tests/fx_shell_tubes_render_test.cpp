// Pixels of the effects knob and the tube-glow bank through the real
// painter, rendered offscreen (EGL surfaceless on llvmpipe).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/fx_knob.hpp"
#include "widgets/tube_levels.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace talvo::gui;

class FxTubesRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = OffscreenRenderer::create();
        ASSERT_TRUE(r.has_value()) << to_string(r.error());
        renderer_ = std::move(*r);
    }

    // One frame of 160 × 120 points at one pixel per point.
    Image render(const std::function<void(Painter&)>& scene) {
        time_ += 1.0 / 60.0;
        ui_.begin_frame({{160, 120}, 1.0f, time_, {}});
        scene(ui_.painter());
        const DrawFrame frame = ui_.end_frame(Rgba::opaque(0, 0, 0));
        for (TextureUpload& u : context_.take_texture_uploads())
            if (!u.remove) renderer_->upload_texture(u.id, u.image);
        auto image = renderer_->render(frame);
        EXPECT_TRUE(image.has_value());
        if (image && std::getenv("WIDGETS_KEEP_PNG")) (void)write_png(std::getenv("WIDGETS_KEEP_PNG"), *image);
        return image ? *image : Image{};
    }

    GuiContext context_;
    Ui ui_{context_};
    std::unique_ptr<OffscreenRenderer> renderer_;
    double time_ = 1.0;
};

TEST_F(FxTubesRenderTest, KnobShadowDarkensBelowThePlinthWithinItsBlur) {
    const Rgba grey = Rgba::opaque(128, 128, 128);
    // Centre (80, 60), plinth radius 44.5 (bottom at 104.5); the shadow's
    // square ends at 109.5 with a blur of 7: fully dark to 106, clear from 113.
    const Image img = render([&](Painter& p) {
        p.fill_rect({{0, 0}, {160, 120}}, 0, grey);
        fx_knob::FxKnobLook look;
        look.lit = true;
        fx_knob::paint(p, {{40, 20}, {120, 100}}, 1.0f, 0.5f, look);
    });
    ASSERT_TRUE(img.valid());
    EXPECT_LT(img.at(80, 106).r, 40) << to_string(img.at(80, 106));
    EXPECT_LT(img.at(80, 110).r, img.at(80, 112).r) << "the shadow fades out downwards";
    EXPECT_LT(img.at(80, 112).r, 128);
    EXPECT_EQ(img.at(80, 114), grey) << "beyond the blur";
    EXPECT_EQ(img.at(130, 60), grey) << "beside the shadow";
    EXPECT_EQ(img.at(80, 102), Rgba::opaque(5, 5, 7)) << "the plinth between body and ring, below";
}

// The detailed tube's light, its halo included, grows with the bank's
// intensity and is gone when the tube is dark: swept through the idle light
// (the only term of the target here), and with a tube brightness of 0.
TEST_F(FxTubesRenderTest, DetailedHaloGrowsWithIntensityAndIsDarkAtZero) {
    // u = 1, the tube 10 × 30 around (80, 48); the halo (57, 36.8)–(103, 75.2)
    // centred on (80, 56). (80, 56) lies on the body, (97, 56) and (80, 40)
    // in the halo clear of the body, base and foot, (108, 56) in its soft edge.
    const auto scene = [](float intensity, float brightness) {
        return [intensity, brightness](Painter& p) {
            const float position[1] = {0.5f};
            const float level[1] = {brightness};
            TubeBankConfig config;
            config.positions = position;
            config.brightness = level;
            config.center_y = 0.4f;
            config.design_width = 160;
            config.tube_width = 10;
            config.tube_height = 0.25f;
            config.idle = intensity;
            config.light_color = {250, 140, 60};
            config.smoothing = false;
            config.detailed = true;
            TubeBankState state;
            state.paint(p, {{0, 0}, {160, 120}}, {0, 0, 0, true, 0}, config, 1.0f / 60.0f);
        };
    };
    const auto light = [](Rgba c) { return int(c.r) + int(c.g) + int(c.b); };
    const auto all_black = [](const Image& img) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.at(x, y) != Rgba::opaque(0, 0, 0)) return false;
        return true;
    };
    struct Point {
        int x, y;
    };
    const Point points[] = {{80, 56}, {97, 56}, {80, 40}, {108, 56}};
    std::vector<int> previous(std::size(points), 0);
    for (int step = 0; step <= 50; ++step) {
        const float intensity = float(step) / 50.0f;
        SCOPED_TRACE(intensity);
        const Image img = render(scene(intensity, 1.0f));
        ASSERT_TRUE(img.valid());
        if (step == 0) {
            EXPECT_TRUE(all_black(img)) << "nothing at intensity 0";
            continue;
        }
        for (std::size_t k = 0; k < std::size(points); ++k) {
            const int now = light(img.at(points[k].x, points[k].y));
            // One step of rounding in each channel is not a dimming.
            EXPECT_GE(now, previous[k] - 3) << "(" << points[k].x << ", " << points[k].y << ")";
            previous[k] = std::max(previous[k], now);
        }
        if (step == 50) {
            const Rgba c = img.at(80, 56);
            EXPECT_GE(c.r, 200) << to_string(c);
            EXPECT_GT(c.r, c.b + 80) << to_string(c) << ": orange, the light's hue";
            EXPECT_GT(light(img.at(97, 56)), 100) << "the halo shows at full intensity";
        }
    }
    const Image dark = render(scene(1.0f, 0.0f));
    ASSERT_TRUE(dark.valid());
    EXPECT_TRUE(all_black(dark)) << "a tube of brightness 0 shows nothing, its halo included";
}

}  // namespace
}  // namespace vantrel_amp_ui
