// Runs the whole life of a window's GL context on one thread: connect to X, create context and
// surface, draw packets, then release everything in reverse. The starting thread sleeps on an
// atomic state until the new thread reports success or failure. After that the two meet in the
// mailbox, which brings frames in and whose closing ends the loop, and in the counter of presented
// frames.
#define GL_GLEXT_PROTOTYPES 1
#include "talvo/gui/render/render_thread.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <pthread.h>

#include <chrono>
#include <string>

#include "talvo/gui/render/egl_setup.hpp"

namespace talvo::gui {

std::expected<std::unique_ptr<RenderThread>, GlError> RenderThread::start(const std::string& display_name,
                                                                          unsigned long window) {
    std::unique_ptr<RenderThread> t(new RenderThread());
    t->thread_ = std::thread(&RenderThread::run, t.get(), display_name, window);
    while (t->state_.load(std::memory_order_acquire) == 0) t->state_.wait(0, std::memory_order_acquire);
    // On failure the thread is already returning. It is joined before its object goes, and the
    // error was written before the state was released, so it can be read here.
    if (t->state_.load(std::memory_order_acquire) == 2) {
        t->thread_.join();
        return std::unexpected(t->start_error_);
    }
    return t;
}

RenderThread::~RenderThread() {
    // Closing comes before joining, because the loop ends only once the mailbox is closed.
    mailbox_.close();
    if (thread_.joinable()) thread_.join();
}

void RenderThread::run(std::string display_name, unsigned long window) {
    pthread_setname_np(pthread_self(), "talvo-render");
    const auto fail = [&](GlError e) {
        start_error_ = std::move(e);
        // The release store publishes the error written above to the acquiring load in start.
        state_.store(2, std::memory_order_release);
        state_.notify_all();
    };
    // A connection of our own: Xlib connections are not shared across threads.
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return fail({GlError::Kind::NoDisplay, "cannot open X display " + display_name});
    auto setup = create_egl_context(EGL_PLATFORM_X11_KHR, display, true);
    if (!setup) {
        XCloseDisplay(display);
        return fail(setup.error());
    }
    EGLNativeWindowType native = window;
    EGLSurface surface = eglCreateWindowSurface(setup->display, setup->config, native, nullptr);
    if (surface == EGL_NO_SURFACE || !eglMakeCurrent(setup->display, surface, surface, setup->context)) {
        if (surface != EGL_NO_SURFACE) eglDestroySurface(setup->display, surface);
        destroy_egl_context(*setup, true);
        XCloseDisplay(display);
        return fail({GlError::Kind::NoSurface, "cannot render into window " + std::to_string(window)});
    }
    // Interval 0 keeps swaps from waiting for the display's refresh.
    eglSwapInterval(setup->display, 0);
    auto renderer = GlRenderer::create();
    if (!renderer) {
        eglDestroySurface(setup->display, surface);
        destroy_egl_context(*setup, true);
        XCloseDisplay(display);
        return fail(renderer.error());
    }
    state_.store(1, std::memory_order_release);
    state_.notify_all();

    while (!mailbox_.closed()) {
        std::optional<FramePacket> packet = mailbox_.take(std::chrono::milliseconds(200));
        // An empty take leads back to the closed check, so an idle thread still notices the end.
        if (!packet) continue;
        // Texture changes are applied in packet order before the frame that may use them is drawn.
        for (const TextureUpload& u : packet->uploads) {
            if (u.remove)
                (*renderer)->remove_texture(u.id);
            else
                (*renderer)->upload_texture(u.id, u.image);
        }
        (*renderer)->render(packet->frame, packet->width_px, packet->height_px);
        eglSwapBuffers(setup->display, surface);
        presented_.fetch_add(1, std::memory_order_release);
    }
    // GL objects are released while the context is still current; only then is it detached and
    // destroyed, and the X connection closes last because EGL uses it.
    renderer->reset();
    eglMakeCurrent(setup->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(setup->display, surface);
    destroy_egl_context(*setup, true);
    XCloseDisplay(display);
}

}  // namespace talvo::gui
