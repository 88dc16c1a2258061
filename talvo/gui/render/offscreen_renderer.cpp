#define GL_GLEXT_PROTOTYPES 1
#include "talvo/gui/render/offscreen_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>

#include "talvo/gui/render/egl_setup.hpp"

namespace talvo::gui {

std::expected<std::unique_ptr<OffscreenRenderer>, GlError> OffscreenRenderer::create() {
    auto setup = create_egl_context(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, false);
    if (!setup) return std::unexpected(setup.error());
    std::unique_ptr<OffscreenRenderer> r(new OffscreenRenderer());
    r->display_ = setup->display;
    r->context_ = setup->context;
    if (!eglMakeCurrent(setup->display, EGL_NO_SURFACE, EGL_NO_SURFACE, setup->context))
        return std::unexpected(GlError{GlError::Kind::NoContext, "cannot make the surfaceless context current"});
    auto renderer = GlRenderer::create();
    if (!renderer) return std::unexpected(renderer.error());
    r->renderer_ = std::move(*renderer);
    return r;
}

OffscreenRenderer::~OffscreenRenderer() {
    if (!context_) return;
    make_current();
    renderer_.reset();
    EglSetup s{display_, nullptr, context_};
    // The surfaceless display is one per process, shared by every offscreen
    // renderer; it stays initialised.
    destroy_egl_context(s, false);
}

void OffscreenRenderer::make_current() {
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

void OffscreenRenderer::upload_texture(TextureId id, const Image& image) {
    make_current();
    renderer_->upload_texture(id, image);
}

std::expected<Image, GlError> OffscreenRenderer::render(const DrawFrame& frame) {
    const double w = std::round(double(frame.size.x) * double(frame.pixels_per_point.x));
    const double h = std::round(double(frame.size.y) * double(frame.pixels_per_point.y));
    if (!(w >= 1.0 && h >= 1.0 && w <= 16384.0 && h <= 16384.0))
        return std::unexpected(GlError{GlError::Kind::InvalidSize, std::to_string(w) + "x" + std::to_string(h)});
    const int width = int(w), height = int(h);
    make_current();
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    std::expected<Image, GlError> result = std::unexpected(GlError{GlError::Kind::FramebufferIncomplete, {}});
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        renderer_->render(frame, width, height);
        Image image;
        image.width = width;
        image.height = height;
        image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        // GL rows run bottom to top.
        const std::size_t row = std::size_t(width) * 4;
        std::vector<std::uint8_t> tmp(row);
        for (int y = 0; y < height / 2; ++y) {
            std::uint8_t* a = image.rgba.data() + std::size_t(y) * row;
            std::uint8_t* b = image.rgba.data() + std::size_t(height - 1 - y) * row;
            std::memcpy(tmp.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, tmp.data(), row);
        }
        result = std::move(image);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    return result;
}

}  // namespace talvo::gui
