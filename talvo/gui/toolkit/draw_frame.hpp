#pragma once

// One frame's draw lists, copied out of the GUI context so that another thread
// can render them while the GUI thread goes on with the next frame.

#include <cstdint>
#include <vector>

#include "talvo/gui/toolkit/color.hpp"
#include "talvo/gui/toolkit/geometry.hpp"
#include "talvo/gui/toolkit/painter.hpp"

struct ImDrawData;

namespace talvo::gui {

struct DrawVertex {
    Vec2 pos;
    Vec2 uv;
    std::uint32_t color;  // packed premultiplied RGBA (red in the lowest byte)
};

struct DrawCommand {
    Rect clip;  // in points, relative to the frame's origin
    TextureId texture;
    std::uint32_t first_index;  // into DrawFrame::indices
    std::uint32_t index_count;
    std::uint32_t base_vertex;  // added to every index of the command
};

struct DrawFrame {
    Vec2 origin;  // top-left of the visible area in points
    Vec2 size;    // visible area in points
    Vec2 pixels_per_point{1, 1};
    Rgba clear = Rgba::opaque(0, 0, 0);
    std::vector<DrawVertex> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<DrawCommand> commands;

    // Copies the toolkit's draw data. Anti-aliasing fringe vertices that the
    // toolkit fades to alpha 0 keep their colour there; in premultiplied form
    // that would add light, so they are cleared to (0, 0, 0, 0).
    static DrawFrame capture(const ImDrawData& data, Rgba clear);
};

// The toolkit's texture handle for one of our texture ids and back.
void* to_toolkit_texture(TextureId id);
TextureId from_toolkit_texture(void* handle);

}  // namespace talvo::gui
