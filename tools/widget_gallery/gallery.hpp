#pragma once

// The widget gallery: sheets of captioned cells, one widget in one state per
// cell, each made by driving a fresh Ui through a short script of frames
// (hover, press, Tab, clicks over time) and rendering its last frame
// offscreen. A sheet is written as one PNG.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/image.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/gesture.hpp"
#include "widgets/kit_fonts.hpp"
#include "widgets/skin.hpp"

namespace widget_gallery {

using namespace talvo::gui;
using vantrel_amp_ui::GestureSink;
using vantrel_amp_ui::Skin;

// One frame of a cell's script: its input events (in cell coordinates) and
// the time since the previous frame.
struct Step {
    std::vector<InputEvent> events;
    double seconds = 1.0 / 60.0;
};

// Draws the cell's widget into `area` (cell coordinates) every frame.
using DrawCell = std::function<void(Ui& ui, GestureSink& sink, const Rect& area)>;

struct Cell {
    Cell(std::string caption, DrawCell draw, std::vector<Step> script = {})
        : caption(std::move(caption)), draw(std::move(draw)), script(std::move(script)) {}
    std::string caption;
    DrawCell draw;
    std::vector<Step> script;  // empty: a single frame without input
};

struct Sheet {
    std::string name;  // the file is <name>.png
    Vec2 cell_size;    // points, caption strip included
    int columns = 4;
    std::vector<Cell> cells;
};

// What sheets draw with: the kit fonts and the textures the gallery generates.
struct GalleryKit {
    vantrel_amp_ui::KitFonts fonts;
    TextureId lamp_on, lamp_off, footswitch_up, footswitch_down, knob_face;
    TextureId shell_art, page_plate;  // the window shell's band artwork and a page plate
};

// The plug-in editor's skin colours and flags (no textures).
Skin editor_skin();
// The same with the gallery's generated textures.
Skin textured_skin(const GalleryKit& kit);
Skin high_contrast_skin();

// Script pieces, in cell coordinates.
Step hover(Vec2 p);
Step press_at(Vec2 p);
Step click_at(Vec2 p);
Step keys(std::vector<Key> keys);
Step wait(double seconds);
Step leave();

// Textures drawn by the gallery itself (premultiplied), registered with `context`.
GalleryKit make_kit(GuiContext& context);

// Pixel size of a sheet's image at `pixels_per_point`.
struct PixelSize {
    int width;
    int height;
};
PixelSize sheet_pixels(const Sheet& sheet, float pixels_per_point);

// Sheets of the kit's families.
Sheet text_sheet(const GalleryKit& kit);
Sheet skin_sheet(const GalleryKit& kit);
Sheet lamp_sheet(const GalleryKit& kit);
Sheet lamp_button_sheet(const GalleryKit& kit);
Sheet footswitch_sheet(const GalleryKit& kit);
Sheet selector_sheet(const GalleryKit& kit);
Sheet knob_sheet(const GalleryKit& kit);
Sheet fx_knob_sheet(const GalleryKit& kit);
Sheet fx_layout_sheet(const GalleryKit& kit);
Sheet shell_sheet(const GalleryKit& kit);
Sheet tube_bank_sheet(const GalleryKit& kit);

}  // namespace widget_gallery

namespace talvo::gui {
class OffscreenRenderer;
}

namespace widget_gallery {

// Renders every cell of the sheet and composes them under a title strip.
std::expected<Image, std::string> render_sheet(GuiContext& context, OffscreenRenderer& renderer, const Sheet& sheet,
                                               float pixels_per_point);

}  // namespace widget_gallery
