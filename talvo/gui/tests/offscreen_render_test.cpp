/*
 * Renders small scenes through the ImGui-backed painter into an image and probes single pixels,
 * then checks captured vertices, fonts and PNG files without the renderer. A rendered frame
 * follows a fixed order: begin the frame, draw, end it to capture the vertices, hand over pending
 * textures, render. Colours are premultiplied by alpha and the background is opaque black, so a
 * grey level reads directly as coverage times brightness. Pixels are sampled at their centres,
 * which is where the half-point offsets in the expected values come from.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/imgui_painter.hpp"
#include "talvo/gui/toolkit/recording_painter.hpp"

namespace talvo::gui {
namespace {

constexpr Rgba k_white = Rgba::opaque(255, 255, 255);

// GoogleTest builds a new fixture for each test, so textures registered in one test don't reach
// another. Within a test the context and the renderer persist, which lets a scene be rendered
// several times.
class OffscreenRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = OffscreenRenderer::create();
        // A fatal failure here makes GoogleTest skip the test body, so render() can use the
        // renderer without checking it.
        ASSERT_TRUE(r.has_value()) << to_string(r.error());
        renderer_ = std::move(*r);
    }

    // Draws one frame of 128 × 96 points through the toolkit painter.
    Image render(const std::function<void(Painter&)>& scene, float pixels_per_point = 1.0f) {
        // The size is in points; the framebuffer is that size times pixels_per_point. The frame
        // has to be open before the painter is made, because the painter writes into ImGui's draw
        // list for the current frame.
        context_.begin_frame({128, 96}, pixels_per_point, 1.0f / 60.0f);
        ImGuiPainter painter(*ImGui::GetBackgroundDrawList(), context_.fonts());
        scene(painter);
        DrawFrame frame = context_.end_frame(Rgba::opaque(0, 0, 0));
        // Textures have to arrive before the frame that samples them is rendered. This also
        // delivers images a test registered on the context before calling render().
        for (TextureUpload& u : context_.take_texture_uploads()) renderer_->upload_texture(u.id, u.image);
        auto image = renderer_->render(frame);
        EXPECT_TRUE(image.has_value());
        // A failed render is recorded as a test failure and yields an empty image, which is why
        // several tests check valid() or the size before reading pixels.
        return image ? *image : Image{};
    }

    GuiContext context_;
    std::unique_ptr<OffscreenRenderer> renderer_;
};

// Grey level of a pixel whose colour channels are equal.
int grey(const Image& img, int x, int y) { return img.at(x, y).r; }

TEST_F(OffscreenRenderTest, GlowBrightensBlackBackgroundWithPremultipliedRamp) {
    const Image img = render([](Painter& p) { p.glow({{30, 30}, 10, 30, k_white}); });
    ASSERT_TRUE(img.valid());
    // Pixel x samples at x + 0.5, so x = 40 lies 10.5 from the centre.
    EXPECT_EQ(img.at(30, 30), Rgba::opaque(0, 0, 0)) << "the disc inside the ring stays dark";
    // The ramp falls from full at radius 10 to nothing at radius 30. At 10.5 out it is (30 − 10.5)
    // / 20 of 255, about 249; at 20.5 out, as for pixel 50, it is 0.475 × 255, about 121.
    EXPECT_GE(grey(img, 40, 30), 240);
    // Halfway out the ramp is about half bright: straight-alpha blending would
    // give about a quarter here.
    EXPECT_NEAR(grey(img, 50, 30), 121, 8);
    // The same distance straight down gives the same level, so the ramp is round and not merely
    // horizontal.
    EXPECT_NEAR(grey(img, 30, 50), 121, 8);
    // Pixel 61 samples 31.5 from the centre, past the outer radius.
    EXPECT_EQ(grey(img, 61, 30), 0);
    EXPECT_EQ(img.at(50, 30).a, 255);
}

TEST_F(OffscreenRenderTest, OutlinePlacementIsExact) {
    struct Case {
        StrokePlacement placement;
        int first_lit;  // first lit column along the left edge at x = 20
    };
    // A 4-point stroke on the edge at x = 20 covers columns 20 to 23 when inside, 16 to 19 when
    // outside and 18 to 21 when centred.
    const Case cases[] = {
        {StrokePlacement::Inside, 20}, {StrokePlacement::Outside, 16}, {StrokePlacement::Centered, 18}};
    for (const Case& c : cases) {
        const Image img = render([&](Painter& p) {
            p.stroke_rect({{20, 20}, {60, 60}}, 0, {4.0f, k_white, c.placement});
        });
        ASSERT_TRUE(img.valid());
        // Row 40 crosses the left edge halfway down, away from the corners. Four bright columns
        // with a dark one on either side fix both the width and the position of the stroke.
        for (int x = c.first_lit; x < c.first_lit + 4; ++x) EXPECT_GE(grey(img, x, 40), 245) << x;
        EXPECT_LE(grey(img, c.first_lit - 1, 40), 8);
        EXPECT_LE(grey(img, c.first_lit + 4, 40), 8);
    }
    // A zero width draws nothing at all.
    const Image none = render([](Painter& p) {
        p.stroke_rect({{20, 20}, {60, 60}}, 3, {0.0f, k_white, StrokePlacement::Inside});
    });
    // The scan passes both vertical edges, at 20 and 60, so a hairline left on either would be
    // found.
    for (int x = 10; x < 70; ++x) EXPECT_EQ(grey(none, x, 40), 0) << x;
}

TEST_F(OffscreenRenderTest, LinesAndCirclesLandOnExactCoordinates) {
    const Image img = render([](Painter& p) {
        p.segment({10, 70}, {50, 70}, 2.0f, k_white);
        p.fill_circle({90, 30}, 10.0f, k_white);
    });
    // A 2-point line at y = 70 covers rows 69 and 70 only (no half-pixel shift).
    EXPECT_GE(grey(img, 30, 69), 245);
    EXPECT_GE(grey(img, 30, 70), 245);
    // Shifted by half a pixel, the line would light one of these outer rows to about half.
    EXPECT_LE(grey(img, 30, 68), 8);
    EXPECT_LE(grey(img, 30, 71), 8);
    // Radius 10 around (90, 30): pixel 99 samples 9.5 out, pixel 100 samples 10.5.
    // The polygon's chords cost a little coverage right at the edge.
    EXPECT_GE(grey(img, 99, 30), 180);
    EXPECT_LE(grey(img, 100, 30), 60);
    // On the left the samples mirror the right side: pixel 80 lies 9.5 from the centre and pixel
    // 79 lies 10.5, so the circle is centred and not just wide enough.
    EXPECT_GE(grey(img, 80, 30), 180);
    EXPECT_LE(grey(img, 79, 30), 60);
}

TEST_F(OffscreenRenderTest, TexturedRectangleSamplesPremultipliedTexelsWithTint) {
    Image texels = Image::filled(2, 2, {});
    texels.set(0, 0, Rgba::opaque(255, 0, 0));
    texels.set(1, 0, Rgba::opaque(0, 255, 0));
    texels.set(0, 1, Rgba::opaque(0, 0, 255));
    texels.set(1, 1, {128, 128, 128, 128});  // white at half alpha
    // The id is usable at once inside a scene; the image itself travels to the renderer when
    // render() takes the pending uploads.
    const TextureId tex = context_.register_texture(texels);
    // 38 points wide: the texel centres (a quarter in) fall on pixel centres 19 and 38.
    const Image img = render([&](Painter& p) {
        // The texel centres lie at 10 + 9.5 = 19.5 and 10 + 28.5 = 38.5. At exactly those points
        // one texel has the full weight, so the probes see no mixing with its neighbours.
        p.image({tex, {{10, 10}, {48, 48}}, {0, 0}, {1, 1}, k_white});
        // Single texels picked by uv, tinted to half.
        p.image({tex, {{70, 10}, {110, 30}}, {0.75f, 0.25f}, {0.75f, 0.25f}, {128, 128, 128, 128}});
        // Equal uv corners pin the whole rectangle to one texel centre. The tint multiplies every
        // channel: 128 × 128 / 255 is about 64, and the green texel above goes from 255 to 128.
        p.image({tex, {{70, 30}, {110, 50}}, {0.75f, 0.75f}, {0.75f, 0.75f}, {128, 128, 128, 128}});
    });
    struct Probe {
        int x, y;
        Rgba expected;
    };
    // The last two probes lie outside the images: (60, 30) in the gap between them, and column 48
    // just past the first one's right edge.
    const Probe probes[] = {
        {19, 19, Rgba::opaque(255, 0, 0)}, {38, 19, Rgba::opaque(0, 255, 0)},
        {19, 38, Rgba::opaque(0, 0, 255)}, {38, 38, {128, 128, 128, 255}},  // half white over black
        {90, 20, {0, 128, 0, 255}},        {90, 40, {64, 64, 64, 255}},
        {60, 30, Rgba::opaque(0, 0, 0)},   {48, 30, Rgba::opaque(0, 0, 0)},
    };
    for (const Probe& pr : probes) {
        const Rgba got = img.at(pr.x, pr.y);
        // Tinting and blending each round, so the colours may differ by a step or two; alpha over
        // an opaque background has to stay exactly 255.
        EXPECT_NEAR(got.r, pr.expected.r, 2) << pr.x << "," << pr.y;
        EXPECT_NEAR(got.g, pr.expected.g, 2) << pr.x << "," << pr.y;
        EXPECT_NEAR(got.b, pr.expected.b, 2) << pr.x << "," << pr.y;
        EXPECT_EQ(got.a, 255);
    }
}

TEST_F(OffscreenRenderTest, ClipRectangleLimitsDrawing) {
    const Image img = render([](Painter& p) {
        ClipScope clip(p, {{0, 0}, {40, 96}});
        p.fill_rect({{20, 20}, {80, 60}}, 0, k_white);
    });
    // The rectangle runs on to x = 80, so only the clip can darken pixel 40. Its edge is
    // exclusive: 39 samples at 39.5 and is kept, 40 samples at 40.5 and is cut.
    EXPECT_EQ(grey(img, 39, 40), 255);
    EXPECT_EQ(grey(img, 40, 40), 0);
}

TEST_F(OffscreenRenderTest, ReplacedClipIgnoresTheEnclosingOneUntilPopped) {
    const Image img = render([](Painter& p) {
        ClipScope caller(p, {{0, 0}, {40, 96}});
        {
            // If this clip were intersected with the caller's, only columns 30 to 39 would remain,
            // and the probe at 89 would stay dark.
            ClipScope plate(p, {{30, 0}, {90, 50}}, ClipMode::Replace);
            p.fill_rect({{20, 20}, {100, 80}}, 0, k_white);
        }
        p.fill_rect({{20, 70}, {100, 80}}, 0, k_white);  // the caller's clip again
    });
    EXPECT_EQ(grey(img, 29, 30), 0) << "left of the plate";
    EXPECT_EQ(grey(img, 30, 30), 255);
    EXPECT_EQ(grey(img, 89, 30), 255) << "beyond the caller's clip, inside the plate";
    EXPECT_EQ(grey(img, 90, 30), 0);
    EXPECT_EQ(grey(img, 60, 50), 0) << "below the plate";
    EXPECT_EQ(grey(img, 39, 75), 255);
    EXPECT_EQ(grey(img, 40, 75), 0);
}

TEST_F(OffscreenRenderTest, AdditiveSoftRectangleOfAlphaZeroStillAddsItsLight) {
    // Colour channels without alpha: light added over what lies beneath.
    // Sharp or soft, it must reach the screen (the frame capture clears
    // alpha-0 vertices as the toolkit's anti-aliasing fringes).
    const Rgba light{200, 120, 40, 0};
    const Image img = render([&](Painter& p) {
        p.fill_rect({{0, 0}, {128, 96}}, 0, Rgba::opaque(40, 40, 40));
        // Premultiplied blending adds the source colour and keeps the background in proportion to
        // one minus alpha. With alpha at or near 0 the channels simply add: 40 + 200 = 240, 40 +
        // 120 = 160 and 40 + 40 = 80.
        p.blurred_rect({{{10, 10}, {50, 50}}, 4, 8.0f, light});
        p.blurred_rect({{{70, 10}, {110, 50}}, 0, 0.0f, light});
        p.blurred_rect({{{10, 60}, {50, 90}}, 4, 8.0f, Rgba::transparent()});
    });
    // 40 × 254/255 rounds to 40: only the light shows.
    EXPECT_EQ(img.at(30, 30), Rgba::opaque(240, 160, 80));
    EXPECT_EQ(img.at(90, 30), Rgba::opaque(240, 160, 80));
    EXPECT_EQ(img.at(30, 75), Rgba::opaque(40, 40, 40)) << "a fully transparent colour draws nothing";
    // Halfway between the two lit rectangles, beyond the reach of the soft edge of the first.
    EXPECT_EQ(img.at(60, 30), Rgba::opaque(40, 40, 40));
}

TEST_F(OffscreenRenderTest, PixelsPerPointScaleTheFramebuffer) {
    const Image img = render([](Painter& p) { p.fill_rect({{10, 10}, {20, 20}}, 0, k_white); }, 2.0f);
    ASSERT_EQ(img.width, 256);
    ASSERT_EQ(img.height, 192);
    // Points 10 to 20 become pixels 20 to 39, so pixel 40 is the first one outside.
    EXPECT_EQ(grey(img, 20, 20), 255);
    EXPECT_EQ(grey(img, 39, 39), 255);
    EXPECT_EQ(grey(img, 40, 40), 0);
}

TEST_F(OffscreenRenderTest, SceneRoundTripsThroughPng) {
    const Image img = render([](Painter& p) {
        p.blurred_rect({{{10, 10}, {60, 40}}, 6, 12.0f, {40, 60, 80, 255}});
        p.text({FontId{0}, 13.0f, {12, 60}, "Kelvane -3 st", k_white, 1.0f});
        p.circle({{95, 60}, 20, {}, {3.0f, Rgba::opaque(164, 221, 242), StrokePlacement::Inside}});
    });
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("talvo_gui_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "scene.png").string();
    ASSERT_TRUE(write_png(path, img).has_value());
    auto back = read_png(path);
    ASSERT_TRUE(back.has_value()) << to_string(back.error());
    EXPECT_EQ(back->width, img.width);
    // PNG is lossless and the opaque background leaves alpha at 255, so the bytes must match
    // exactly, with no tolerance.
    EXPECT_EQ(back->rgba, img.rgba);
    // Text was drawn: some pixel in its line is lit.
    int lit = 0;
    for (int y = 60; y < 74; ++y)
        for (int x = 12; x < 100; ++x) lit += grey(img, x, y) > 128;
    EXPECT_GT(lit, 20);
    // The variable holds the path of the file to copy the scene to. The copy has to happen before
    // the folder is deleted below.
    if (const char* keep = std::getenv("TALVO_GUI_KEEP_PNG")) {
        std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove_all(dir);
}

// ImGui smooths an edge by adding outer vertices of the same colour with alpha 0. Under
// premultiplied blending that leftover colour would be added as light around the shape, so the
// capture has to zero it. The test reads the captured vertices directly and needs no renderer.
TEST(DrawFrameTest, CaptureClearsTheColourOfFadedFringes) {
    GuiContext context;
    context.begin_frame({64, 64}, 1.0f, 1.0f / 60.0f);
    ImGuiPainter painter(*ImGui::GetBackgroundDrawList(), context.fonts());
    painter.fill_circle({32, 32}, 20.0f, Rgba::opaque(200, 100, 50));
    const DrawFrame frame = context.end_frame({});
    int fringes = 0, solid = 0;
    for (const DrawVertex& v : frame.vertices) {
        const Rgba c = Rgba::from_packed(v.color);
        if (c.a == 0) {
            ++fringes;
            EXPECT_EQ(c, Rgba::transparent()) << "a faded vertex must add no light";
        } else {
            ++solid;
            EXPECT_EQ(c, Rgba::opaque(200, 100, 50));
        }
    }
    // Without these two counts the loop could pass on a frame that holds no vertices of one kind.
    EXPECT_GT(fringes, 0) << "the toolkit anti-aliases the edge";
    EXPECT_GT(solid, 0);
}

TEST(FontTest, UnreadableFontsAreRefusedAndTextMeasuresWithSpacing) {
    GuiContext context;
    const std::vector<std::uint8_t> garbage(4096, 0xAB);
    // Too short for a font header, so the length has to be checked before the contents are read.
    const std::uint8_t tiny[3] = {0, 1, 0};
    EXPECT_FALSE(context.add_font(garbage, 16.0f).has_value());
    EXPECT_FALSE(context.add_font(tiny, 16.0f).has_value());
    EXPECT_EQ(context.fonts().size(), 1u) << "only the default font";
    EXPECT_EQ(context.font(FontId{7}), context.font(FontId{0})) << "unknown ids fall back to the default font";

    // Measuring goes through a painter, and a painter needs a draw list, so a frame is opened
    // although nothing is drawn.
    context.begin_frame({64, 64}, 1.0f, 1.0f / 60.0f);
    ImGuiPainter painter(*ImGui::GetBackgroundDrawList(), context.fonts());
    const Vec2 plain = painter.measure_text({}, 26.0f, "Kelvane", 0.0f);
    const Vec2 spaced = painter.measure_text({}, 26.0f, "Kelvane", 2.5f);
    const Vec2 half = painter.measure_text({}, 13.0f, "Kelvane", 0.0f);
    context.end_frame({});
    EXPECT_GT(plain.x, 0.0f);
    EXPECT_FLOAT_EQ(spaced.x, plain.x + 6 * 2.5f) << "spacing between the seven letters only";
    EXPECT_FLOAT_EQ(half.x * 2.0f, plain.x) << "advances scale with the size";
    // The height is the requested size itself, whatever letters the text contains.
    EXPECT_EQ(plain.y, 26.0f);
}

TEST(FontTest, FamiliesNameFontsOfTheSetAndAscentsScaleWithTheSize) {
    GuiContext context;
    EXPECT_EQ(context.family(FontFamily::Proportional), FontId{0}) << "unset: the default font";
    // Only the default font is loaded here. The family keeps the id as given, without checking
    // that such a font exists; the fallback for unknown ids belongs to font().
    context.set_family(FontFamily::Monospace, FontId{3});
    context.begin_frame({64, 64}, 1.0f, 1.0f / 60.0f);
    ImGuiPainter painter(*ImGui::GetBackgroundDrawList(), context.fonts(), context.families());
    EXPECT_EQ(painter.family(FontFamily::Proportional), FontId{0});
    EXPECT_EQ(painter.family(FontFamily::Monospace), FontId{3});
    const float a13 = painter.ascent({}, 13.0f), a26 = painter.ascent({}, 26.0f);
    const ImFont* font = context.font({});
    context.end_frame({});
    EXPECT_GT(a13, 0.0f);
    EXPECT_LE(a13, 13.0f);
    EXPECT_FLOAT_EQ(a13, font->Ascent * 13.0f / font->FontSize) << "the font's own ascent at its baked size, scaled";
    EXPECT_FLOAT_EQ(a26, 2.0f * a13);
    EXPECT_EQ(painter.ascent({}, 0.0f), 0.0f);

    // The last two arguments are the fake advance and the fake ascent as fractions of the size, so
    // size 10 gives an ascent of 7.5. Its families map to ids 1 and 2, distinct from the default
    // font 0.
    RecordingPainter recording({}, 0.5f, 0.75f);
    EXPECT_EQ(recording.family(FontFamily::Proportional), FontId{1});
    EXPECT_EQ(recording.family(FontFamily::Monospace), FontId{2});
    EXPECT_EQ(recording.ascent({}, 10.0f), 7.5f);
    EXPECT_EQ(RecordingPainter().ascent({}, 10.0f), 8.0f) << "default fake ascent 0.8 of the size";
}

TEST(PngTest, RefusesBadImagesAndPaths) {
    Image mismatched = Image::filled(4, 4, {});
    // A 4 × 4 image needs 64 bytes; this one is left with 63.
    mismatched.rgba.pop_back();
    const std::pair<Image, PngError::Kind> cases[] = {
        {Image{}, PngError::Kind::InvalidImage},
        {mismatched, PngError::Kind::InvalidImage},
        {Image::filled(2, 2, k_white), PngError::Kind::CannotWrite},
    };
    // Every case uses a path that can't be written. The invalid images still report InvalidImage,
    // which shows that the image is checked before the file is opened.
    for (const auto& [img, kind] : cases) {
        auto r = write_png("/nonexistent-folder/x.png", img);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, kind);
    }
    EXPECT_EQ(read_png("/nonexistent-folder/x.png").error().kind, PngError::Kind::CannotRead);
}

TEST(PngTest, TranslucentPixelsSurviveTheStraightAlphaForm) {
    Image img = Image::filled(3, 1, {});
    // PNG stores straight alpha, so 100 at alpha 200 is written as 100 × 255 / 200 = 127.5,
    // rounded to a whole number, and reading it multiplies back to 100.
    img.set(0, 0, {100, 50, 0, 200});
    // Alpha 0 leaves nothing to divide by; the pixel has to come back as four zeros.
    img.set(1, 0, {0, 0, 0, 0});
    img.set(2, 0, {10, 10, 10, 10});
    auto bytes = encode_png(img);
    ASSERT_TRUE(bytes.has_value());
    const auto path = std::filesystem::temp_directory_path() / ("talvo_gui_rt_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(write_png(path.string(), img).has_value());
    auto back = read_png(path.string());
    // Removed before the result is checked, so a failed read doesn't leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->rgba, img.rgba);
}

}  // namespace
}  // namespace talvo::gui
