#pragma once

// Renders captured draw frames with OpenGL 3.3 (core): premultiplied blending
// (one, one minus source alpha), textures held premultiplied. Every call must
// come from the thread on which the GL context is current.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "talvo/gui/render/render_error.hpp"
#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui {

// The OpenGL renderer's errors are every renderer's.
using GlError = RenderError;

class GlRenderer {
public:
    // Needs a current GL 3.3 context.
    static std::expected<std::unique_ptr<GlRenderer>, GlError> create();
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Uploads (or replaces) a texture from a premultiplied image. An invalid
    // image or id 0 is ignored.
    void upload_texture(TextureId id, const Image& premultiplied);
    void remove_texture(TextureId id);
    bool has_texture(TextureId id) const { return textures_.contains(id.value); }

    // Clears and draws `frame` into the bound framebuffer of the given pixel size.
    // Commands naming an unknown texture are skipped.
    void render(const DrawFrame& frame, int framebuffer_width, int framebuffer_height);

private:
    GlRenderer() = default;
    unsigned program_ = 0;
    unsigned vao_ = 0;
    unsigned vbo_ = 0;
    unsigned ebo_ = 0;
    int projection_location_ = -1;
    int sampler_location_ = -1;
    std::map<std::uint32_t, unsigned> textures_;
};

}  // namespace talvo::gui
