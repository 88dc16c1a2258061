#pragma once

// The editor's four images (plate, lamp lit and unlit, foot switch), each as
// textures at full and half size, loaded once per GUI context. A frame asks
// a level for the texture that best fits the width it draws at.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/painter.hpp"

namespace quorl::editor {

struct LevelTexture {
    talvo::gui::TextureId id;
    int width = 0;     // pixels
    std::string name;  // "kelvane-<image>-0-half" or "-full"
};

// One image at several sizes, narrowest first.
struct Level {
    std::vector<LevelTexture> textures;

    // Decodes `png`, halves it with the box filter and registers both.
    static Level load(talvo::gui::GuiContext& context, std::string_view name, std::span<const std::uint8_t> png);
    // The narrowest texture at least `width` pixels wide (within half a
    // pixel), else the widest (also for NaN). An empty level is fatal.
    talvo::gui::TextureId pick(float width) const;
};

struct Art {
    Level plate;
    Level lamp_on;
    Level lamp_off;
    Level foot_up;
};

// The context's art, registered (plate, lamp on, lamp off, foot up) on the
// first call in the context and kept with it. The images are decoded once
// per process, so a new editor only uploads them.
std::shared_ptr<const Art> art(talvo::gui::GuiContext& context);

// How many images have been decoded in this process.
std::uint64_t images_decoded();

}  // namespace quorl::editor
