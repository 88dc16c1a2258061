// Draws a frame through EGL and OpenGL with no window and reads the result back into memory.
// Creation puts a context and its GL renderer into one backend, which then frees both. Uploads and
// renders first make that context current on the calling thread, so several renderers can take
// turns there. Each render builds its own framebuffer, draws, copies the pixels out, flips them
// and frees the framebuffer again; textures stay in the renderer between calls.
#define GL_GLEXT_PROTOTYPES 1
#include "talvo/gui/render/offscreen_renderer.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "talvo/gui/render/egl_setup.hpp"
#include "talvo/gui/render/frame_size.hpp"
#include "talvo/gui/render/gl_renderer.hpp"

namespace talvo::gui {

struct OffscreenRenderer::Backend {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::unique_ptr<GlRenderer> renderer;

    void make_current() const {
        // EGL keeps the bound API per thread and starts with OpenGL ES, so a thread that did not
        // create the context has to bind desktop OpenGL itself.
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }
    ~Backend() {
        if (context == EGL_NO_CONTEXT) return;
        make_current();
        // The renderer goes while its context is current, because GL objects can only be deleted
        // through a current context; destroying the context first would leave those calls without
        // one.
        renderer.reset();
        EglSetup s{display, nullptr, context};
        // The surfaceless display is one per process, shared by every
        // offscreen renderer; it stays initialised.
        destroy_egl_context(s, false);
    }
};

OffscreenRenderer::OffscreenRenderer(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

OffscreenRenderer::~OffscreenRenderer() = default;

std::expected<std::unique_ptr<OffscreenRenderer>, RenderError> OffscreenRenderer::create() {
    auto setup = create_egl_context(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, false);
    if (!setup) return std::unexpected(setup.error());
    auto backend = std::make_unique<Backend>();
    // From here the backend owns the context, so each early return below destroys it through the
    // destructor.
    backend->display = setup->display;
    backend->context = setup->context;
    if (!eglMakeCurrent(setup->display, EGL_NO_SURFACE, EGL_NO_SURFACE, setup->context))
        return std::unexpected(GlError{GlError::Kind::NoContext, "cannot make the surfaceless context current"});
    auto renderer = GlRenderer::create();
    if (!renderer) return std::unexpected(renderer.error());
    backend->renderer = std::move(*renderer);
    return std::unique_ptr<OffscreenRenderer>(new OffscreenRenderer(std::move(backend)));
}

void OffscreenRenderer::upload_texture(TextureId id, const Image& image) {
    backend_->make_current();
    backend_->renderer->upload_texture(id, image);
}

std::expected<Image, RenderError> OffscreenRenderer::render(const DrawFrame& frame) {
    const auto size = frame_pixel_size(frame);
    if (!size) return std::unexpected(size.error());
    const int width = int(size->width), height = int(size->height);
    backend_->make_current();
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    // Starts as the failure, so an incomplete framebuffer skips the drawing and still reaches the
    // shared clean-up at the end.
    std::expected<Image, RenderError> result = std::unexpected(GlError{GlError::Kind::FramebufferIncomplete, {}});
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        backend_->renderer->render(frame, width, height);
        Image image;
        image.width = width;
        image.height = height;
        image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        // GL rows run bottom to top.
        const std::size_t row = std::size_t(width) * 4;
        std::vector<std::uint8_t> tmp(row);
        // Swaps rows from both ends inwards. With height 5, rows 0 and 4 and then 1 and 3 trade
        // places, and the middle row 2 stays.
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
