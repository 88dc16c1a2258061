/*
 * Composes a sheet image from a title strip and a grid of cells, drawn one after another through
 * the same GUI context and offscreen renderer. A cell gets its own Ui, which is driven through the
 * cell's script; the last frame becomes its picture and is copied to a position worked out in
 * points and rounded to pixels. Textures are computed pixel by pixel, registered with the context
 * in make_kit, and reach the renderer through upload, which has to run between the end of a frame
 * and its rendering.
 */
#include "tools/widget_gallery/gallery.hpp"

#include <algorithm>
#include <cmath>

#include "talvo/gui/render/offscreen_renderer.hpp"

namespace widget_gallery {
namespace {

constexpr float k_margin = 8.0f;
constexpr float k_title = 24.0f;
constexpr float k_caption = 16.0f;
constexpr float k_pad = 6.0f;
constexpr Rgba k_sheet_background = Rgba::opaque(10, 11, 12);
constexpr Rgba k_cell_background = Rgba::opaque(24, 26, 28);
constexpr Rgba k_caption_colour = Rgba::opaque(150, 156, 160);

int pixels(float points, float ppp) { return int(std::lround(double(points) * double(ppp))); }

// Points to one side of the sheet.
Vec2 sheet_points(const Sheet& sheet) {
    // Rounds the row count up, so a partly filled last row gets full height: 12 cells in 6 columns
    // give (12 + 5) / 6 = 2 rows, 13 give 3. The column count must not be zero.
    const int rows = (int(sheet.cells.size()) + sheet.columns - 1) / sheet.columns;
    return {k_margin + float(sheet.columns) * (sheet.cell_size.x + k_margin),
            k_title + k_margin + float(rows) * (sheet.cell_size.y + k_margin)};
}

// Hands the context's waiting textures to the renderer, which needs them before it draws a frame
// that uses them. Entries marked as removals are passed over.
void upload(GuiContext& context, OffscreenRenderer& renderer) {
    for (TextureUpload& u : context.take_texture_uploads())
        if (!u.remove) renderer.upload_texture(u.id, u.image);
}

// Runs a fresh Ui through the cell's script and renders the last frame.
std::expected<Image, std::string> render_cell(GuiContext& context, OffscreenRenderer& renderer, const Sheet& sheet,
                                              const Cell& cell, float ppp) {
    // A new Ui keeps hover, focus and press state from leaking out of the previous cell. The sink
    // only gives widgets somewhere to report gestures; nothing reads it afterwards.
    Ui ui(context);
    vantrel_amp_ui::VectorSink sink;
    const Vec2 size = sheet.cell_size;
    // Leaves a pad on the left, top and right and the caption strip below. A 110 by 110 cell gives
    // an area from (6, 6) to (104, 94).
    const Rect area{{k_pad, k_pad}, {size.x - k_pad, size.y - k_caption}};
    // Works on a copy, because the loop moves the events out while the sheet itself is const.
    std::vector<Step> script = cell.script;
    if (script.empty()) script.push_back({});
    double time = 1.0;
    DrawFrame frame;
    for (Step& step : script) {
        // Advances the clock before the frame begins, so a step's delay lies between the previous
        // frame and its own.
        time += step.seconds;
        ui.begin_frame({size, ppp, time, std::move(step.events)});
        cell.draw(ui, sink, area);
        Painter& p = ui.painter();
        p.text_in({{0, size.y - k_caption}, {size.x, size.y - 2}}, TextAlign::Center,
                  p.family(FontFamily::Proportional), 9.0f, cell.caption, k_caption_colour);
        frame = ui.end_frame(k_cell_background);
        // Uploads after every frame, although only the last is rendered, since that one may use
        // textures created in an earlier frame.
        upload(context, renderer);
    }
    auto image = renderer.render(frame);
    if (!image) return std::unexpected("cell \"" + cell.caption + "\": " + to_string(image.error()));
    return *image;
}

std::expected<Image, std::string> render_title(GuiContext& context, OffscreenRenderer& renderer, const Sheet& sheet,
                                               float width, float ppp) {
    Ui ui(context);
    ui.begin_frame({{width, k_title}, ppp, 1.0, {}});
    Painter& p = ui.painter();
    p.text_in({{k_margin, 0}, {width, k_title}}, TextAlign::Left, p.family(FontFamily::Proportional), 13.0f, sheet.name,
              Rgba::opaque(233, 238, 240));
    const DrawFrame frame = ui.end_frame(k_sheet_background);
    upload(context, renderer);
    auto image = renderer.render(frame);
    if (!image) return std::unexpected("title: " + to_string(image.error()));
    return *image;
}

// Copies pixels without blending. Anything past the right or bottom edge is dropped, which absorbs
// rounding differences; the offsets must not be negative.
void blit(Image& into, const Image& from, int x0, int y0) {
    for (int y = 0; y < from.height; ++y)
        for (int x = 0; x < from.width; ++x)
            if (x0 + x < into.width && y0 + y < into.height) into.set(x0 + x, y0 + y, from.at(x, y));
}

// Premultiplied disc of `size` pixels whose colour depends on the distance
// from the centre (0 at the centre, 1 at the rim) and the angle.
Image disc_texture(int size, const std::function<Rgba(float t, float angle)>& colour) {
    Image img = Image::filled(size, size, Rgba::transparent());
    const float r = 0.5f * float(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float dx = float(x) + 0.5f - r, dy = float(y) + 0.5f - r;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Fades the rim over one pixel. With size 64 the radius is 32, so a pixel centre at
            // distance 31.4 gets coverage 0.6, and one at 32 or beyond is skipped.
            const float coverage = std::clamp(r - 0.5f - d + 0.5f, 0.0f, 1.0f);
            if (coverage <= 0.0f) continue;
            // Skipped pixels never get here, so t stays below 1. Rows grow downward, so a negative
            // angle lies in the upper half.
            const Rgba c = colour(d / r, std::atan2(dy, dx));
            img.set(x, y, Rgba::from_unmultiplied(c.r, c.g, c.b, std::uint8_t(std::lround(c.a * coverage))));
        }
    }
    return img;
}

std::uint8_t mix(float a, float b, float t) {
    // The clamp keeps the conversion to a byte in range even if t leaves 0 to 1. Halfway between 0
    // and 255 is 127.5, which rounds to 128.
    return std::uint8_t(std::lround(std::clamp(a + (b - a) * t, 0.0f, 255.0f)));
}
Rgba mix(Rgba a, Rgba b, float t) { return Rgba::opaque(mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)); }
Rgba grey(float v) {
    const std::uint8_t g = mix(0, 255, v / 255.0f);
    return Rgba::opaque(g, g, g);
}

// The shell's band artwork: brushed dark metal with a warm stripe.
Image shell_art_texture() {
    Image img = Image::filled(1080, 82, Rgba::opaque(0, 0, 0));
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            // The first wave shifts from row to row and gives the fine grain; the second depends
            // on x alone and gives broad vertical bands. Together they add at most 10 either way,
            // so the grey stays between 24 and 54.
            const float grain = 6.0f * std::sin(float(x) * 0.37f + float(y) * 2.1f) + 4.0f * std::sin(float(x) * 0.05f);
            const float v = 34.0f + 10.0f * float(y) / float(img.height) + grain;
            const bool stripe = y >= 76 && y < 79;
            img.set(x, y, stripe ? Rgba::opaque(120, 70, 30) : grey(v));
        }
    }
    return img;
}

// A page plate: a grey panel with a faint grid.
Image page_plate_texture() {
    Image img = Image::filled(256, 160, Rgba::opaque(0, 0, 0));
    // Every 32nd row and column is a grid line of grey 70. The rest darkens from 52 at the top to
    // about 40 at the bottom.
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.set(x, y, grey((x % 32 == 0 || y % 32 == 0) ? 70.0f : 52.0f - 12.0f * float(y) / 160.0f));
    return img;
}

}  // namespace

Skin editor_skin() {
    Skin skin;
    skin.accent = Rgba::opaque(164, 221, 242);
    skin.text = Rgba::opaque(233, 238, 240);
    skin.dim = Rgba::opaque(170, 176, 180);
    skin.dark = Rgba::opaque(17, 19, 20);
    skin.line = Rgba::opaque(55, 64, 70);
    skin.lead_ratio = 0.58f;
    skin.recessed_wells = true;
    return skin;
}

// The texture ids belong to the context that make_kit was given, so the skin has to be drawn with
// that same context.
Skin textured_skin(const GalleryKit& kit) {
    Skin skin = editor_skin();
    skin.lamp_on = kit.lamp_on;
    skin.lamp_off = kit.lamp_off;
    skin.footswitch_up = kit.footswitch_up;
    skin.footswitch_down = kit.footswitch_down;
    skin.knob_face = kit.knob_face;
    return skin;
}

Skin high_contrast_skin() {
    Skin skin = editor_skin();
    skin.high_contrast = true;
    return skin;
}

Step hover(Vec2 p) { return {{PointerMoved{p}}}; }
// Moves the pointer first, so the press lands where the pointer already is. The button stays down
// for the rest of the script unless a later step releases it.
Step press_at(Vec2 p) { return {{PointerMoved{p}, ButtonPressed{PointerButton::Primary, p}}}; }
Step click_at(Vec2 p) {
    return {{PointerMoved{p}, ButtonPressed{PointerButton::Primary, p}, ButtonReleased{PointerButton::Primary, p}}};
}
// Puts all the strokes into one frame, in list order.
Step keys(std::vector<Key> list) {
    Step s;
    for (Key k : list) s.events.push_back(KeyStroke{k, {}});
    return s;
}
// Passes the whole time in a single frame, not in a run of short ones.
Step wait(double seconds) { return {{}, seconds}; }
Step leave() { return {{PointerLeft{}}}; }

GalleryKit make_kit(GuiContext& context) {
    GalleryKit kit;
    kit.fonts = vantrel_amp_ui::install_kit_fonts(context);
    const Rgba accent = editor_skin().accent;
    kit.lamp_on = context.register_texture(disc_texture(64, [&](float t, float) {
        if (t > 0.86f) return Rgba::opaque(40, 70, 84);  // rim
        // Both halves meet at the accent colour when t is 0.5, and the second ends at the rim:
        // (0.86 - 0.5) / 0.36 = 1. At t = 0.25 the red channel is halfway from 240 to 164, which
        // is 202.
        return t < 0.5f ? mix(Rgba::opaque(240, 252, 255), accent, t / 0.5f)
                        : mix(accent, Rgba::opaque(70, 130, 155), (t - 0.5f) / 0.36f);
    }));
    kit.lamp_off = context.register_texture(disc_texture(64, [](float t, float) {
        if (t > 0.86f) return Rgba::opaque(30, 32, 36);
        return mix(Rgba::opaque(58, 60, 66), Rgba::opaque(20, 20, 24), t / 0.86f);
    }));
    // Returns a colour function for a given brightness, so the raised and pressed footswitch share
    // one drawing and differ only in level: a grey of 200 becomes 156 at 0.78.
    const auto stomp = [](float brightness) {
        return [brightness](float t, float angle) {
            float v = t < 0.78f ? 200.0f - 70.0f * t : 150.0f - 60.0f * (t - 0.78f) / 0.22f;
            // Set before the light is added, so the dark ring is shaded along with the rest.
            if (std::fabs(t - 0.78f) < 0.025f) v = 80.0f;                          // the ring
            v += 22.0f * std::cos(angle + 2.35f) * (t < 0.78f ? 1.0f - t : 0.3f);  // light from top left
            return grey(v * brightness);
        };
    };
    kit.footswitch_up = context.register_texture(disc_texture(128, stomp(1.0f)));
    kit.footswitch_down = context.register_texture(disc_texture(128, stomp(0.78f)));
    kit.knob_face = context.register_texture(disc_texture(128, [](float t, float angle) {
        float v = 70.0f - 25.0f * t;
        // The cosine runs through 36 periods in a full turn, giving 36 ridges in the outer fifth
        // of the face.
        if (t > 0.8f) v += 14.0f * std::cos(36.0f * angle);  // knurled edge
        return grey(v);
    }));
    kit.shell_art = context.register_texture(shell_art_texture());
    kit.page_plate = context.register_texture(page_plate_texture());
    return kit;
}

// Uses the same rounding as render_sheet, which takes its canvas size from here, so a caller can
// check a written image against it.
PixelSize sheet_pixels(const Sheet& sheet, float ppp) {
    const Vec2 pts = sheet_points(sheet);
    return {pixels(pts.x, ppp), pixels(pts.y, ppp)};
}

std::expected<Image, std::string> render_sheet(GuiContext& context, OffscreenRenderer& renderer, const Sheet& sheet,
                                               float ppp) {
    const PixelSize px = sheet_pixels(sheet, ppp);
    Image out = Image::filled(px.width, px.height, k_sheet_background);
    auto title = render_title(context, renderer, sheet, sheet_points(sheet).x, ppp);
    // The first failure, in the title or in a cell, abandons the whole sheet, so no partial image
    // is returned.
    if (!title) return std::unexpected(title.error());
    blit(out, *title, 0, 0);
    for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
        const int col = int(i) % sheet.columns, row = int(i) / sheet.columns;
        auto cell = render_cell(context, renderer, sheet, sheet.cells[i], ppp);
        if (!cell) return std::unexpected(cell.error());
        // Rounds the full offset, not a sum of rounded widths, so errors don't build up across the
        // grid. Cell 7 of a 6-column sheet with 110-point cells is in column 1, row 1, at (126,
        // 150) points, or (252, 300) pixels at scale 2.
        blit(out, *cell, pixels(k_margin + float(col) * (sheet.cell_size.x + k_margin), ppp),
             pixels(k_title + k_margin + float(row) * (sheet.cell_size.y + k_margin), ppp));
    }
    return out;
}

}  // namespace widget_gallery
