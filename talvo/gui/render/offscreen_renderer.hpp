#pragma once

// Renders draw frames without any window or X server: an EGL context on Mesa's
// surfaceless platform, a colour framebuffer object, and a read-back into a
// premultiplied RGBA image. Use it from one thread at a time.

#include <expected>
#include <memory>

#include "talvo/gui/render/gl_renderer.hpp"
#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui {

class OffscreenRenderer {
public:
    static std::expected<std::unique_ptr<OffscreenRenderer>, GlError> create();
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    void upload_texture(TextureId id, const Image& premultiplied);
    // Renders at the frame's size times its pixels per point (rounded) and
    // returns the pixels, top row first.
    std::expected<Image, GlError> render(const DrawFrame& frame);

private:
    OffscreenRenderer() = default;
    void make_current();
    void* display_ = nullptr;
    void* context_ = nullptr;
    std::unique_ptr<GlRenderer> renderer_;
};

}  // namespace talvo::gui
