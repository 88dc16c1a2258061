// render_parity_scene <out.png> [--high-contrast]
//
// Renders a fixed scene of what the editors draw (the Kelvane plate and lamp
// art, Cinzel and the kit's DejaVu text at several sizes, glows, soft
// rectangles, arcs, outlines, a vertex-coloured gradient and clipped text)
// offscreen at 960 × 600 pixels and writes it as PNG. Built for Linux (GL)
// and Windows (Direct3D 11), it shows that both renderers give the same
// picture.

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "assets/embedded/cinzel_regular.hpp"
#include "assets/embedded/kelvane_lamp_on.hpp"
#include "assets/embedded/kelvane_plate.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/kit_fonts.hpp"

namespace {

namespace tg = talvo::gui;

int fail(const std::string& message) {
    std::fprintf(stderr, "render_parity_scene: %s\n", message.c_str());
    return 1;
}

// The three colours that --high-contrast changes; the other colours in paint are constants and
// stay the same in both variants.
struct Look {
    tg::Rgba text, accent, panel;
};

// Coordinates are in the 480 × 300 units of the frame that main opens, not in output pixels. The
// plate fills that whole area, so it has to be drawn before the rest.
void paint(tg::Painter& p, const vantrel_amp_ui::KitFonts& kit, tg::FontId display, tg::TextureId plate,
           tg::TextureId lamp, const Look& look) {
    p.image({plate, {{0, 0}, {480, 300}}});
    p.blurred_rect({{{20, 20}, {220, 120}}, 6, 12.0f, tg::Rgba{0, 0, 0, 160}});
    p.rect({{{24, 24}, {216, 116}}, 6, look.panel, {1.5f, look.accent, tg::StrokePlacement::Inside}});
    p.text({display, 28.0f, {36, 34}, "KELVANE", look.text, 2.0f});
    // The literal is split after the minus sign's three UTF-8 bytes because a hex escape takes
    // every hex digit that follows: joined up, \x92 would swallow the 5.
    p.text({kit.proportional,
            11.0f,
            {36, 72},
            "Drop \xE2\x88\x92"
            "5 semitones",
            look.text});
    p.text({kit.monospace, 9.0f, {36, 92}, "E2 +3 cents  0123456789", look.accent});
    p.glow({{320, 70}, 12.0f, 40.0f, tg::Rgba{255, 170, 60, 255}});
    p.image({lamp, {{300, 50}, {340, 90}}});
    // The arcs share a start angle and grow by equal parts of 4.7. At i = 0 the sweep is empty, a
    // degenerate case for the renderers; at i = 12 red is 60 + 15 × 12 = 240, still within a byte.
    for (int i = 0; i < 13; ++i) {
        const float a = float(i) / 12.0f;
        p.arc({{400, 80}, 30.0f, 2.3f, 2.3f + 4.7f * a, 2.0f, tg::Rgba::opaque(std::uint8_t(60 + 15 * i), 90, 200)});
    }
    p.circle({{400, 80}, 18.0f, tg::Rgba::opaque(30, 30, 34), {2.0f, look.accent, tg::StrokePlacement::Outside}});
    p.line({{40, 150}, {440, 170}, 1.25f, look.text});
    p.polyline({{{40, 190}, {120, 160}, {200, 210}, {280, 170}, {360, 220}, {440, 180}}, 2.5f, look.accent});
    // Two triangles share the diagonal from the first to the third vertex. The last corner is half
    // transparent, so alpha is interpolated as well as colour.
    p.mesh({{{{40, 230}, tg::Rgba::opaque(200, 40, 40)},
             {{440, 230}, tg::Rgba::opaque(40, 200, 40)},
             {{440, 280}, tg::Rgba::opaque(40, 40, 200)},
             {{40, 280}, tg::Rgba{40, 40, 40, 128}}},
            {0, 1, 2, 0, 2, 3}});
    // The text starts at (50, 238), left of and above this clip, so those edges cut it too. The
    // pop must come before the bars: they start at x = 230, beyond the clip's right edge at 200.
    p.push_clip({{60, 240}, {200, 262}});
    p.text({kit.proportional, 16.0f, {50, 238}, "Clipped text runs past its box", tg::Rgba::opaque(255, 255, 255)});
    p.pop_clip();
    for (int i = -12; i <= 0; ++i) {
        const float x = 230.0f + float(i + 12) * 16.0f;
        p.rect({{{x, 240}, {x + 14, 272}}, 3, i == -5 ? look.accent : tg::Rgba{20, 20, 24, 220}, tg::Stroke::none()});
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    bool high_contrast = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--high-contrast")
            high_contrast = true;
        else if (out.empty())
            out = arg;
        else
            return fail("unexpected argument " + std::string(arg));
    }
    if (out.empty()) return fail("usage: render_parity_scene <out.png> [--high-contrast]");

    auto renderer = tg::OffscreenRenderer::create();
    if (!renderer) return fail(to_string(renderer.error()));
    tg::GuiContext context;
    const vantrel_amp_ui::KitFonts kit = vantrel_amp_ui::install_kit_fonts(context);
    const tg::GlyphRange latin[] = {{0x20, 0x7E}};
    // Added at 56 because the title's 28 units come to 56 pixels at the frame's scale of 2.
    const auto display = context.add_static_font(quorl_assets::cinzel_regular(), 56.0f, latin);
    auto plate = tg::decode_png(quorl_assets::kelvane_plate());
    auto lamp = tg::decode_png(quorl_assets::kelvane_lamp_on());
    if (!display || !plate || !lamp) return fail("cannot load the fonts or the art");
    const tg::TextureId plate_texture = context.register_texture(std::move(*plate));
    const tg::TextureId lamp_texture = context.register_texture(std::move(*lamp));
    const Look look =
        high_contrast
            ? Look{tg::Rgba::opaque(255, 255, 255), tg::Rgba::opaque(255, 230, 0), tg::Rgba::opaque(0, 0, 0)}
            : Look{tg::Rgba::opaque(226, 214, 190), tg::Rgba::opaque(200, 150, 70), tg::Rgba{24, 20, 16, 230}};

    tg::Ui ui(context);
    tg::DrawFrame frame;
    // The second frame draws with the fonts the first one added to the atlas.
    for (int i = 0; i < 2; ++i) {
        // The time comes from the loop counter and not from a clock, so every run sees the same
        // two times.
        ui.begin_frame({{480, 300}, 2.0f, double(i) / 60.0, {}});
        paint(ui.painter(), kit, *display, plate_texture, lamp_texture, look);
        frame = ui.end_frame(tg::Rgba::opaque(0, 0, 0));
        // Uploads are taken in both passes: frame is overwritten by the second, but textures first
        // needed in the discarded one must still reach the renderer before render is called.
        for (tg::TextureUpload& u : context.take_texture_uploads())
            if (!u.remove) (*renderer)->upload_texture(u.id, u.image);
    }
    auto image = (*renderer)->render(frame);
    if (!image) return fail(to_string(image.error()));
    if (auto written = tg::write_png(out, *image); !written) return fail(to_string(written.error()));
    return 0;
}
