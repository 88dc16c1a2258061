#pragma once

// The rack sheet: strips in every look and state, and a fitted and a
// scrolled column, with rack textures the gallery draws itself.

#include "tools/widget_gallery/gallery.hpp"

namespace widget_gallery {

struct RackTextures {
    TextureId panel, cap_left, cap_right;
};

// Brushed panel and cap textures (premultiplied), registered with `context`.
RackTextures make_rack_textures(GuiContext& context);

Sheet rack_sheet(const GalleryKit& kit, const RackTextures& rack);

}  // namespace widget_gallery
