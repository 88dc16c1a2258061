// The editor's pixels where a user reads them, rendered offscreen (EGL
// surfaceless on llvmpipe): the hover tooltips and the high-contrast lamps.
// With KELVANE_RENDER_SHOTS set to a folder, the crops the tests look at are
// written there as PNG files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plugin/editor/controls.hpp"
#include "plugin/editor/editor.hpp"
#include "plugin/editor/fonts.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;
using testing::HeldSource;
using testing::TempFolder;
using testing::write_file;

// Relative luminance of an opaque sRGB colour, and the contrast ratio of two
// (1 to 21), as accessibility guidelines define them.
double luminance(tg::Rgba c) {
    const auto linear = [](std::uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(tg::Rgba a, tg::Rgba b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

tg::Image crop(const tg::Image& image, tg::Rect r) {
    const int x0 = std::max(0, int(r.min.x)), y0 = std::max(0, int(r.min.y));
    const int x1 = std::min(image.width, int(std::ceil(r.max.x))), y1 = std::min(image.height, int(std::ceil(r.max.y)));
    tg::Image out = tg::Image::filled(std::max(x1 - x0, 1), std::max(y1 - y0, 1), tg::Rgba::transparent());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out.set(x - x0, y - y0, image.at(x, y));
    return out;
}

void keep_shot(const tg::Image& image, tg::Rect r, const std::string& name) {
    const char* folder = std::getenv("KELVANE_RENDER_SHOTS");
    if (folder == nullptr) return;
    auto written = tg::write_png(std::string(folder) + "/" + name + ".png", crop(image, r));
    EXPECT_TRUE(written.has_value()) << name;
}

bool overlaps(const tg::Rect& a, const tg::Rect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

class EditorRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = tg::OffscreenRenderer::create();
        ASSERT_TRUE(r.has_value()) << tg::to_string(r.error());
        renderer_ = std::move(*r);
    }

    // An editor of `size` showing `step` with the power as given, in high
    // contrast or not, with reduced motion so that every animation rests at
    // once; two frames already drawn (the fonts are usable from the second).
    void open(bool high_contrast, bool power, int step, tg::Vec2 size = {960, 600}) {
        ViewEnvironment env;
        env.xdg_config_home = folder_.path().string();
        write_file(*prefs::default_path(env), std::string("kelvane-view v1\nhigh_contrast=") +
                                                  (high_contrast ? "1" : "0") + "\nreduced_motion=1\n");
        auto params = QuorlParams::create();
        params->set_normalized(k_power_id, power ? 1.0 : 0.0);
        params->set_normalized(k_drop_id, step_normalized(step));
        editor_.reset();
        ui_.reset();
        context_ = std::make_unique<tg::GuiContext>();
        ui_ = std::make_unique<tg::Ui>(*context_);
        editor_ = create(params, env, os_);
        size_ = size;
        render({});
        render({});
    }

    tg::Image render(std::vector<tg::InputEvent> events) {
        time_ += 1.0 / 60.0;
        ui_->begin_frame({size_, 1.0f, time_, std::move(events)});
        editor_->frame(*ui_, tg::HostContext());
        const tg::DrawFrame frame = ui_->end_frame(tg::Rgba::opaque(0, 0, 0));
        for (tg::TextureUpload& u : context_->take_texture_uploads())
            if (!u.remove) renderer_->upload_texture(u.id, u.image);
        auto image = renderer_->render(frame);
        EXPECT_TRUE(image.has_value());
        return image ? *image : tg::Image{};
    }

    TempFolder folder_{"render"};
    OsQuery os_{std::make_shared<HeldSource>(ViewPrefs{}, false)};
    std::unique_ptr<tg::OffscreenRenderer> renderer_;
    std::unique_ptr<tg::GuiContext> context_;
    std::unique_ptr<tg::Ui> ui_;
    std::unique_ptr<KelvaneEditor> editor_;
    tg::Vec2 size_{960, 600};
    double time_ = 1.0;
};

// Hovering each widget shows its tooltip in the body face at the small-text
// size, wrapped, wholly inside the editor and off the widget, in both looks
// and at the smallest, the design and the largest window size.
TEST_F(EditorRenderTest, TooltipsAreWrappedInsideTheEditorBesideTheirWidget) {
    struct Look {
        bool high_contrast;
        tg::Vec2 size;
    };
    for (const Look look :
         {Look{false, {960, 600}}, Look{true, {960, 600}}, Look{false, {760, 480}}, Look{false, {1600, 1000}}}) {
        SCOPED_TRACE(std::string(look.high_contrast ? "high contrast " : "normal ") + std::to_string(int(look.size.x)));
        open(look.high_contrast, true, 3, look.size);
        const Layout l = Layout::for_area({{0, 0}, look.size});
        const float s = l.scale;
        struct Widget {
            const char* name;
            tg::Rect rect;
            tg::Vec2 at;
        };
        const Widget widgets[] = {
            {"register", l.register_rect, l.step_rects[3].center()},
            {"register, last step", l.register_rect, l.step_rects[12].center()},
            {"power", l.power_area, l.foot_rect.center()},
            {"contrast toggle", l.toggle_rects[0], l.toggle_rects[0].center()},
            {"motion toggle", l.toggle_rects[1], l.toggle_rects[1].center()},
        };
        const tg::TooltipLook expected_look = ui_->tooltip_look();
        for (const Widget& w : widgets) {
            SCOPED_TRACE(w.name);
            const tg::Image image = render({tg::PointerMoved{w.at}});
            ASSERT_TRUE(image.valid());
            const auto& text = ui_->shown_tooltip();
            const auto& tip = ui_->shown_tooltip_layout();
            ASSERT_TRUE(text.has_value() && tip.has_value());

            // The body face at max(13·s, 11) points.
            const float size = std::max(13.0f * s, 11.0f);
            EXPECT_FLOAT_EQ(tip->size, size);
            const EditorFonts* fonts = installed_fonts(*context_);
            ASSERT_NE(fonts, nullptr);
            EXPECT_EQ(tip->font, fonts->proportional[rung_for(size)]);

            // The whole text, in lines no wider than the wrap width.
            std::string joined;
            for (const auto& line : tip->lines) joined += (joined.empty() ? "" : " ") + line.text;
            EXPECT_EQ(joined, *text);
            EXPECT_LE(tip->box.width(), 300.0f * s + 2.0f * expected_look.padding + 1.0f);
            if (text->size() > 60) { EXPECT_GE(tip->lines.size(), 2u) << "a long text wraps"; }

            // Inside the editor, off the widget.
            EXPECT_GE(tip->box.min.x, 0.0f);
            EXPECT_GE(tip->box.min.y, 0.0f);
            EXPECT_LE(tip->box.max.x, look.size.x);
            EXPECT_LE(tip->box.max.y, look.size.y);
            EXPECT_FALSE(overlaps(tip->box, w.rect)) << "covers the widget it explains";

            // On screen: the box's fill inside its border, ink on every line,
            // and none in the padding, so that no text runs past the box.
            const int x0 = int(tip->box.min.x), y0 = int(tip->box.min.y);
            const int x1 = int(tip->box.max.x) - 1, y1 = int(tip->box.max.y) - 1;
            // Clear of the border and the rounded corners.
            const int in = int(std::ceil(std::max(expected_look.border.width, float(expected_look.radius)))) + 1;
            const tg::Rgba fill = image.at(x0 + in, (y0 + y1) / 2);
            EXPECT_EQ(fill, expected_look.fill) << tg::to_string(fill);
            EXPECT_NE(image.at(x0, (y0 + y1) / 2), fill) << "the border";
            const int pad = int(std::floor(expected_look.padding)) - 2;
            int stray = 0;
            for (int y = y0 + in; y <= y1 - in; ++y)
                for (int x : {x0 + in, x0 + pad, x1 - pad, x1 - in}) stray += image.at(x, y) != fill;
            for (int x = x0 + in; x <= x1 - in; ++x)
                for (int y : {y0 + in, y1 - pad, y1 - in}) stray += image.at(x, y) != fill;
            EXPECT_EQ(stray, 0) << "ink in the padding";
            for (const auto& line : tip->lines) {
                int ink = 0;
                for (int y = int(line.pos.y); y < int(line.pos.y + size); ++y)
                    for (int x = x0 + in; x <= x1 - in; ++x) ink += image.at(x, y) != fill;
                EXPECT_GT(ink, 20) << line.text;
            }
            if (look.size.x == 960 && std::string(w.name) == "power") {
                keep_shot(image, {{520, 60}, {960, 470}},
                          look.high_contrast ? "tooltip-power-high-contrast" : "tooltip-power");
            }
            if (look.size.x == 960 && std::string(w.name) == "register" && !look.high_contrast)
                keep_shot(image, {{0, 270}, {960, 470}}, "tooltip-register");
            if (look.size.x == 960 && std::string(w.name).ends_with("toggle"))
                keep_shot(image, {{420, 360}, {960, 600}},
                          std::string(look.high_contrast ? "tooltip-high-contrast-" : "tooltip-") + w.name);
        }
    }
}

// In high contrast every lamp stands out from the surface under it by at
// least 4.5:1: lit lamps by their disc, unlit ones by their ring. The
// selected step's cell is white while the power is on, so its lamp is dark.
TEST_F(EditorRenderTest, HighContrastLampsStandOutFromTheirSurface) {
    const Layout l = Layout::for_area({{0, 0}, {960, 600}});
    struct Lamp {
        const char* what;
        bool power;
        tg::Vec2 centre;
        float radius;
        bool lit;
    };
    const auto step_lamp = [&](int k) {
        const tg::Rect& r = l.step_rects[std::size_t(k)];
        return tg::Vec2{r.center().x, r.min.y + 14.0f};
    };
    const Lamp lamps[] = {
        {"selected step, power on", true, step_lamp(3), 6.6f, true},
        {"another step, power on", true, step_lamp(7), 6.6f, false},
        {"power lamp, on", true, l.lamp_rect.center(), 0.5f * l.lamp_rect.width(), true},
        {"selected step, bypassed", false, step_lamp(3), 6.6f, false},
        {"another step, bypassed", false, step_lamp(7), 6.6f, false},
        {"power lamp, bypassed", false, l.lamp_rect.center(), 0.5f * l.lamp_rect.width(), false},
    };
    for (const bool power : {true, false}) {
        open(true, power, 3);
        const tg::Image image = render({});
        ASSERT_TRUE(image.valid());
        keep_shot(image, l.register_rect.grown(10),
                  power ? "high-contrast-register" : "high-contrast-register-bypassed");
        for (const Lamp& lamp : lamps) {
            if (lamp.power != power) continue;
            SCOPED_TRACE(lamp.what);
            const int cx = int(lamp.centre.x), cy = int(lamp.centre.y);
            const tg::Rgba surface = image.at(int(lamp.centre.x + lamp.radius + 4.0f), cy);
            const tg::Rgba centre = image.at(cx, cy);
            if (lamp.lit) {
                EXPECT_GE(contrast(centre, surface), 4.5) << tg::to_string(centre) << " on " << tg::to_string(surface);
            } else {
                EXPECT_EQ(centre, surface) << "an unlit lamp is hollow";
            }
            // The ring (2 points wide on the radius), at its best pixel.
            double ring = 1.0;
            for (int dx = -1; dx <= 1; ++dx)
                ring = std::max(ring, contrast(image.at(int(lamp.centre.x + lamp.radius) + dx, cy), surface));
            EXPECT_GE(ring, 4.5) << "the ring on " << tg::to_string(surface);
        }
    }
}

}  // namespace
}  // namespace quorl::editor
