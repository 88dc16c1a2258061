#pragma once

// Renders draw frames without any window into a premultiplied RGBA image.
// On Linux: an EGL context on Mesa's surfaceless platform (no X server) and a
// colour framebuffer object; on Windows: a Direct3D 11 device (WARP where no
// adapter serves) and a render-target texture. Use it from one thread at a
// time.

#include <expected>
#include <memory>

#include "talvo/gui/render/render_error.hpp"
#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui {

class OffscreenRenderer {
public:
    static std::expected<std::unique_ptr<OffscreenRenderer>, RenderError> create();
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    void upload_texture(TextureId id, const Image& premultiplied);
    // Renders at the frame's size times its pixels per point (rounded) and
    // returns the pixels, top row first.
    std::expected<Image, RenderError> render(const DrawFrame& frame);

private:
    struct Backend;  // the platform's graphics objects
    explicit OffscreenRenderer(std::unique_ptr<Backend> backend);
    std::unique_ptr<Backend> backend_;
};

}  // namespace talvo::gui
