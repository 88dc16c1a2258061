#pragma once

// The pixel size a frame renders at.

#include <expected>

#include "talvo/gui/render/render_error.hpp"
#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/editor_sizing.hpp"

namespace talvo::gui {

// The frame's size times its pixels per point, rounded; InvalidSize unless
// both sides are 1..16384.
std::expected<PixelSize, RenderError> frame_pixel_size(const DrawFrame& frame);

}  // namespace talvo::gui
