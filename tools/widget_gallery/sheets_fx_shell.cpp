// Sheets of the product editor's pieces: the effects knob, the effects
// workspace layout, the window shell and the tube-glow bank.

#include <memory>
#include <string>
#include <vector>

#include "tools/widget_gallery/gallery.hpp"
#include "widgets/fx_knob.hpp"
#include "widgets/fx_layout.hpp"
#include "widgets/shell.hpp"
#include "widgets/text_painters.hpp"
#include "widgets/tube_levels.hpp"

namespace widget_gallery {
namespace {

using vantrel_amp_ui::FxWorkspaceLayout;
using vantrel_amp_ui::ShellLayout;
using vantrel_amp_ui::ShellTheme;
using vantrel_amp_ui::TubeBankConfig;
using vantrel_amp_ui::TubeBankInput;
using vantrel_amp_ui::TubeBankState;
namespace fx_knob = vantrel_amp_ui::fx_knob;
namespace shell = vantrel_amp_ui::shell;

constexpr Rgba k_label = Rgba::opaque(200, 204, 208);

// `at` is the left end of the text's baseline, not a top corner, so callers leave room above it
// for the letters.
void label(Painter& p, Vec2 at, const std::string& text, Rgba colour = k_label) {
    vantrel_amp_ui::paint_baseline_text(p, at, text, p.family(FontFamily::Proportional), 9.0f, 0.0f, colour,
                                        TextAlign::Left);
}

// ---- effects knob ----

Cell knob(std::string caption, float value, fx_knob::FxKnobLook look, float scale = 1.0f) {
    // The settings are captured by value, because the function runs long after this call has
    // returned. The knob is a square of 60 points times the scale, centred in the area: at scale
    // 0.6 it spans 36 points.
    return {std::move(caption), [value, look, scale](Ui& ui, GestureSink&, const Rect& area) {
                const Vec2 c = area.center();
                const float half = 30.0f * scale;
                fx_knob::paint(ui.painter(), {{c.x - half, c.y - half}, {c.x + half, c.y + half}}, scale, value, look);
            }};
}

// The common starting look. The sheet copies it and changes one field per variant, so a change
// here shows in nearly every knob.
fx_knob::FxKnobLook lit(bool show_arc = true) {
    fx_knob::FxKnobLook look;
    look.lit = true;
    look.show_arc = show_arc;
    look.accent = editor_skin().accent;
    return look;
}

// ---- workspace layout ----

Cell workspace(std::string caption, float width, float scale_factor) {
    return {std::move(caption), [width, scale_factor](Ui& ui, GestureSink&, const Rect& area) {
                Painter& p = ui.painter();
                // The page `width` points wide at scale 1, drawn shrunk into the cell.
                const float k = area.width() / width;
                const Rect page{area.min, {area.max.x, area.max.y}};
                // The page rectangle is already shrunk, so the layout must get the shrunk scale
                // too. At full scale it would see a page only 318 points wide instead of the
                // intended width.
                const FxWorkspaceLayout l = FxWorkspaceLayout::create(page, k * scale_factor);
                p.fill_rect(page, 0, Rgba::opaque(14, 15, 16));
                // Points into the layout `l`, which outlives the loop below.
                struct Part {
                    const Rect* rect;
                    Rgba colour;
                    const char* name;
                };
                const Part parts[] = {{&l.header, Rgba::opaque(70, 60, 40), "header"},
                                      {&l.first_column, Rgba::opaque(40, 70, 60), "first"},
                                      {&l.second_column, Rgba::opaque(40, 55, 80), "second"},
                                      {&l.main_area, Rgba::opaque(65, 45, 70), "main"}};
                for (const Part& part : parts) {
                    // Cuts each part to the page, so a layout that runs past the edge doesn't
                    // paint over the caption or beyond the cell.
                    const Rect r = part.rect->intersection(page);
                    p.rect({r, 0, part.colour, {1.0f, part.colour.scaled(1.8f), StrokePlacement::Inside}});
                    // Slivers too small to hold the text go unnamed.
                    if (r.width() > 20 && r.height() > 12) label(p, {r.min.x + 3, r.min.y + 10}, part.name);
                }
                // Divides by k to turn the drawn distance back into points of the full-size page,
                // for comparison with the caption. On the 800-point page k is 0.3975, so a column
                // ending 106.53 points from the left edge reads as 268. Adding a half before the
                // cast rounds to the nearest point.
                const float lead = (l.second_column.max.x - page.min.x) / k;
                label(p, {page.min.x + 3, page.max.y - 3}, "L = " + std::to_string(int(lead + 0.5f)) + " at scale 1");
            }};
}

// ---- window shell ----

ShellTheme drawn_theme() {
    ShellTheme t;
    t.band = Rgba::opaque(26, 27, 29);
    t.band_rail = Rgba::opaque(44, 45, 48);
    t.highlight = Rgba::opaque(120, 122, 126);
    t.rail = Rgba::opaque(52, 54, 58);
    t.surface = Rgba::opaque(38, 40, 43);
    t.inner = Rgba::opaque(20, 21, 23);
    t.inner_hover = Rgba::opaque(30, 33, 36);
    t.inner_selected = Rgba::opaque(14, 15, 16);
    t.inner_line = Rgba::opaque(64, 68, 72);
    t.text = Rgba::opaque(233, 238, 240);
    t.dim = Rgba::opaque(150, 156, 160);
    t.accent = editor_skin().accent;
    t.frame = Rgba::opaque(46, 47, 50);
    return t;
}

ShellTheme art_theme(const GalleryKit& kit) {
    ShellTheme t = drawn_theme();
    t.art = kit.shell_art;
    return t;
}

ShellTheme contrast_theme(const GalleryKit& kit) {
    ShellTheme t = drawn_theme();
    t.art = kit.shell_art;  // ignored in high contrast
    t.high_contrast = true;
    return t;
}

// The three numbers are tab indices compared with the loop counter, so -1 means that no tab is in
// that state. One tab may be in several states if the indices agree.
struct BandScene {
    std::vector<std::string> tabs;
    int selected, hovered, focused;
    std::string preset;
    bool open, preset_hovered, preset_focused;
};

Cell band(std::string caption, ShellTheme theme, BandScene scene) {
    return {std::move(caption), [theme, scene](Ui& ui, GestureSink&, const Rect& area) {
                Painter& p = ui.painter();
                // Scales the band from a design width of 1080 points, which is also the pixel
                // width of the generated artwork. In a 560-point cell the area is 548 wide, giving
                // about 0.51.
                const float s = area.width() / 1080.0f;
                // The views point into the strings held by the closure's own copy of the scene, so
                // they stay valid for the whole draw.
                std::vector<std::string_view> labels(scene.tabs.begin(), scene.tabs.end());
                // Tab widths depend on the text, so they are measured with the painter before
                // anything can be placed.
                const ShellLayout l = shell::layout(area.min, s, shell::tab_widths(p, labels));
                // The band goes first because the brand, tabs and preset box are painted on top of
                // it.
                shell::paint_band(p, l, s, theme);
                shell::paint_brand(p, l, s, theme);
                for (std::size_t k = 0; k < labels.size(); ++k)
                    shell::paint_tab(p, l.tab_rects[k], labels[k], int(k) == scene.selected, int(k) == scene.hovered,
                                     int(k) == scene.focused, s, theme);
                shell::paint_preset(p, l.preset_rect, scene.preset, scene.open, scene.preset_hovered,
                                    scene.preset_focused, s, theme);
            }};
}

// Tabs idle, hovered, selected, focused; over the artwork when there is one.
Cell tabs(std::string caption, ShellTheme theme) {
    return {
        std::move(caption), [theme](Ui& ui, GestureSink&, const Rect& area) {
            Painter& p = ui.painter();
            // Stretches the artwork over the area as a backdrop, so it has to come before the
            // tabs.
            if (theme.art) p.image({*theme.art, area});
            const char* names[] = {"idle", "hovered", "selected", "focused"};
            for (int k = 0; k < 4; ++k) {
                // Tabs are 110 wide at a pitch of 132, leaving gaps of 22. The last one ends at 14
                // + 396 + 110 = 520, inside the 548-point area.
                const Rect t = Rect::from_size({area.min.x + 14 + 132.0f * float(k), area.center().y - 16}, {110, 32});
                // The flags follow the order selected, hovered, focused, so the indices 2, 1 and 3
                // must keep matching the names above.
                shell::paint_tab(p, t, "AMP", k == 2, k == 1, k == 3, 1.0f, theme);
                label(p, {t.min.x, t.max.y + 14}, names[k]);
            }
        }};
}

// Preset boxes at scale 0.8: closed, hovered, open, focused with a long name.
Cell presets(std::string caption, ShellTheme theme) {
    return {std::move(caption), [theme](Ui& ui, GestureSink&, const Rect& area) {
                Painter& p = ui.painter();
                if (theme.art) p.image({*theme.art, area});
                struct Box {
                    const char* name;
                    bool open, hovered, focused;
                };
                const Box boxes[] = {{"Clean Room", false, false, false},
                                     {"Clean Room (hovered)", false, true, false},
                                     {"Crunch (open)", true, false, false},
                                     {"A preset name far too long for its box", false, false, true}};
                for (int k = 0; k < 4; ++k) {
                    // Fills two columns row by row: box 3 is in column 1, row 1, so it starts at
                    // (286, 54) from the area's corner and ends at (526, 86), within the 548 by 98
                    // area.
                    const Vec2 at{area.min.x + 16 + 270.0f * float(k % 2), area.min.y + 6 + 48.0f * float(k / 2)};
                    shell::paint_preset(p, Rect::from_size(at, {240, 32}), boxes[k].name, boxes[k].open,
                                        boxes[k].hovered, boxes[k].focused, 0.8f, theme);
                }
            }};
}

// A small window: border, a page plate under two rails.
Cell window(std::string caption, ShellTheme theme, TextureId plate) {
    return {std::move(caption), [theme, plate](Ui& ui, GestureSink&, const Rect& area) {
                Painter& p = ui.painter();
                p.fill_rect(area, 0, Rgba::opaque(16, 17, 18));
                // The deeper bottom inset of 34 makes room for the lower rail, which lies 4 to 14
                // points below the page.
                const Rect page{{area.min.x + 40, area.min.y + 14}, {area.max.x - 40, area.max.y - 34}};
                {
                    // Clips to the left half on purpose, to show that the plate still covers the
                    // whole page. The braces end the clip before the rails are painted; without
                    // them the rails and border would be clipped as well.
                    ClipScope caller(p, {{area.min.x, area.min.y}, {area.center().x, area.max.y}});
                    shell::paint_page_plate(p, page, 1.0f, plate);  // not cut by the caller's clip
                }
                // This rail lies over the top of the page, so it must follow the plate. The border
                // comes last, so that nothing covers it.
                shell::paint_rail(p, {{page.min.x, page.min.y + 4}, {page.max.x, page.min.y + 14}}, 1.0f, theme);
                shell::paint_rail(p, {{page.min.x, page.max.y + 4}, {page.max.x, page.max.y + 14}}, 1.0f, theme);
                shell::paint_window_border(p, area, 1.0f, theme);
            }};
}

// ---- tube bank ----

struct TubeScene {
    float amount;
    bool detailed;
    float brightness_scale = 1.0f;
};

// A bank of four tubes; `frames_to_full` > 0 shows the envelopes that many
// frames after the input steps from nothing to full.
Cell tubes(std::string caption, TubeScene scene, int frames_to_full = 0) {
    // The draw function is stored in a std::function and can't change its own captures, so the
    // tube state and frame count live behind shared pointers. Copies of the cell share them, and
    // nothing resets them: the step from zero shows only the first time the script runs.
    auto state = std::make_shared<TubeBankState>();
    auto frame = std::make_shared<int>(0);
    std::vector<Step> script;
    // Adds one frame more than asked for, because the first shows the bank at zero. With 3 the
    // script has four frames, with amounts 0, 1, 1, 1 for a full scene; with 0 it has a single
    // frame.
    for (int k = 0; k <= frames_to_full; ++k) script.push_back({});
    return {std::move(caption),
            [scene, state, frame, frames_to_full](Ui& ui, GestureSink&, const Rect& area) {
                static constexpr float positions[4] = {0.2f, 0.4f, 0.6f, 0.8f};
                // The four tubes differ slightly in brightness, so a mix-up between them would be
                // visible.
                const float b = scene.brightness_scale;
                const float brightness[4] = {1.0f * b, 0.85f * b, 0.95f * b, 0.75f * b};
                TubeBankConfig config;
                // Both arrays stay alive until the paint call below returns, which matters if the
                // configuration only refers to them.
                config.positions = positions;
                config.brightness = brightness;
                config.center_y = 0.42f;
                config.design_width = 200;
                config.tube_width = 9;
                config.tube_height = 0.4f;
                config.idle = 0.08f;
                config.square_weight = 0.2f;
                config.channel_weights[0] = 0.5f;
                config.channel_weights[1] = 0.6f;
                config.curve_weight = 0.3f;
                config.curve_exponent = 1.5f;
                config.light_color = {250, 140, 60};
                // Smoothing is on only for the step cells. The others have a single frame, with no
                // earlier one to ease from, and are meant to show the level itself.
                config.smoothing = frames_to_full > 0;
                config.detailed = scene.detailed;
                // Only the very first frame of a step cell is forced to zero; a cell without a
                // step uses the scene's amount at once.
                const float amount = frames_to_full > 0 && *frame == 0 ? 0.0f : scene.amount;
                // Counts draws, not time, so it relies on the draw function running once per
                // script step.
                ++*frame;
                Painter& p = ui.painter();
                p.fill_rect(area, 4, Rgba::opaque(18, 16, 15));
                // The time step equals the default length of a script step, so the envelopes
                // advance in line with the Ui's clock. The same amount feeds all three level
                // inputs.
                state->paint(p, area, TubeBankInput{amount, amount, amount, true, 0}, config, 1.0f / 60.0f);
                // Reads the intensity after painting, so the label belongs to the frame on show.
                // std::to_string writes six decimals and the cut keeps two without rounding:
                // 0.528000 becomes 0.52.
                label(p, {area.min.x + 4, area.max.y - 4},
                      "intensity " + std::to_string(state->intensity()).substr(0, 4), Rgba::opaque(150, 140, 130));
            },
            std::move(script)};
}

}  // namespace

// Twelve knobs in six columns make two rows: mostly plain values in the first, and in the second
// one look or size changed at a time.
Sheet fx_knob_sheet(const GalleryKit&) {
    fx_knob::FxKnobLook unlit = lit();
    unlit.lit = false;
    fx_knob::FxKnobLook hovered = lit();
    hovered.hovered = true;
    fx_knob::FxKnobLook active = lit();
    active.active = true;
    fx_knob::FxKnobLook marked = lit();
    marked.centre_mark = true;
    fx_knob::FxKnobLook amber = lit();
    amber.accent = Rgba::opaque(240, 170, 70);
    return {"fx_knob",
            {110, 110},
            6,
            {
                knob("value 0", 0.0f, lit()),
                knob("value 0.01", 0.01f, lit()),
                knob("value 0.25", 0.25f, lit()),
                knob("value 0.5", 0.5f, lit()),
                knob("value 1", 1.0f, lit()),
                knob("lit, no arc", 0.7f, lit(false)),
                knob("unlit 0.7", 0.7f, unlit),
                knob("hovered", 0.4f, hovered),
                knob("active", 0.4f, active),
                knob("centre mark", 0.5f, marked),
                knob("amber accent", 0.8f, amber),
                knob("scale 0.6", 0.6f, lit(), 0.6f),
            }};
}

Sheet fx_layout_sheet(const GalleryKit&) {
    return {"fx_layout",
            {330, 150},
            3,
            {
                workspace("1000 wide: L = 0.29 W", 1000, 1.0f),
                workspace("800 wide: L = 268", 800, 1.0f),
                workspace("1600 wide: L = 365", 1600, 1.0f),
            }};
}

// Repeats the same scenes under the drawn, artwork and high-contrast themes, so differences
// between cells come from the theme. Cells keep their own copies of the theme and scene, so these
// locals may go out of scope before the sheet is rendered.
Sheet shell_sheet(const GalleryKit& kit) {
    const ShellTheme drawn = drawn_theme();
    const ShellTheme art = art_theme(kit);
    const ShellTheme contrast = contrast_theme(kit);
    // Gives selection, hover and focus to a different tab each, with the preset box at rest. The
    // next scene does the reverse: one selected tab, no hover or focus (-1), and every preset flag
    // on, with longer names to crowd the band.
    const BandScene three{{"AMP", "CAB", "FX"}, 0, 1, 2, "Clean Room", false, false, false};
    const BandScene many{
        {"AMPLIFIER", "CABINET", "EFFECTS", "TUNER", "LIBRARY", "IR"}, 2, -1, -1, "Crunch Lead", true, true, true};
    return {"shell",
            {560, 120},
            2,
            {
                band("band, drawn: brand on one line; tabs selected, hovered, focused", drawn, three),
                band("band, drawn: brand on two lines; preset open, hovered, focused", drawn, many),
                band("band, artwork", art, three),
                band("band, high contrast (artwork ignored)", contrast, many),
                tabs("tabs, drawn", drawn),
                tabs("tabs, artwork", art),
                tabs("tabs, high contrast", contrast),
                presets("preset box, drawn", drawn),
                presets("preset box, artwork", art),
                presets("preset box, high contrast", contrast),
                window("border, rails, page plate (drawn)", drawn, kit.page_plate),
                window("border, rails, page plate (high contrast)", contrast, kit.page_plate),
            }};
}

// Pairs the simple and detailed styles at the same amounts. The step cells show the rise at two
// moments, 3 frames or 0.05 seconds in and 30 frames or half a second in, so the second should be
// nearer the full level.
Sheet tube_bank_sheet(const GalleryKit&) {
    return {"tube_bank",
            {250, 110},
            4,
            {
                tubes("simple, quiet", {0.1f, false}),
                tubes("simple, half", {0.5f, false}),
                tubes("simple, full", {1.0f, false}),
                tubes("simple, 3 frames after a step", {1.0f, false}, 3),
                tubes("detailed, quiet", {0.1f, true}),
                tubes("detailed, half", {0.5f, true}),
                tubes("detailed, full", {1.0f, true}),
                tubes("detailed, 3 frames after a step", {1.0f, true}, 3),
                tubes("detailed, brightness 0 (dark)", {1.0f, true, 0.0f}),
                tubes("detailed, brightness 0.3", {1.0f, true, 0.3f}),
                tubes("simple, brightness 0.3", {1.0f, false, 0.3f}),
                tubes("detailed, 30 frames after a step", {1.0f, true}, 30),
            }};
}

}  // namespace widget_gallery
