/*
 * Brings up an EGL display and an OpenGL context on it, and takes them down again. Creation runs
 * in a fixed order: display, initialisation, API choice, config, context; a failure at any step
 * returns an error naming the stage that failed. The context is not made current here, so the
 * caller must do that before using OpenGL. The handles travel in a plain struct that frees nothing
 * by itself, so a successful creation needs a matching call to destroy_egl_context.
 */
#include "talvo/gui/render/egl_setup.hpp"

#include <EGL/eglext.h>

#include <string>

namespace talvo::gui {
namespace {

// Gives the code in decimal, so EGL_BAD_CONFIG, 0x3005, reads as 12293. Reading the error also
// resets it.
std::string egl_error_text() { return "EGL error " + std::to_string(eglGetError()); }

}  // namespace

std::expected<EglSetup, GlError> create_egl_context(EGLenum platform, void* native_display, bool window_surfaces) {
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display)
        return std::unexpected(GlError{GlError::Kind::NoDisplay, "eglGetPlatformDisplayEXT missing"});
    // The surfaceless display is one per process and may be in use by others:
    // only a display of our own X connection is ours to terminate.
    const bool owns_display = platform != EGL_PLATFORM_SURFACELESS_MESA;
    const auto release = [&](EGLDisplay d) {
        if (owns_display) eglTerminate(d);
    };
    EglSetup s;
    s.display = get_platform_display(platform, native_display, nullptr);
    if (s.display == EGL_NO_DISPLAY) return std::unexpected(GlError{GlError::Kind::NoDisplay, egl_error_text()});
    EGLint major = 0, minor = 0;
    if (!eglInitialize(s.display, &major, &minor))
        return std::unexpected(GlError{GlError::Kind::NoDisplay, egl_error_text()});
    // The bound API is per thread and starts as OpenGL ES; eglCreateContext follows it, so this
    // must come first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        release(s.display);
        return std::unexpected(GlError{GlError::Kind::NoContext, egl_error_text()});
    }
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 window_surfaces ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLint count = 0;
    // Finding no match is not an error to EGL: the call succeeds with a count of 0, so both are
    // tested. Window rendering gets no second try, because its config must support window
    // surfaces.
    if (!eglChooseConfig(s.display, attributes, &s.config, 1, &count) || count < 1) {
        // Surfaceless displays may offer no pbuffer configs; any GL config will do.
        const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (window_surfaces || !eglChooseConfig(s.display, any, &s.config, 1, &count) || count < 1) {
            release(s.display);
            return std::unexpected(GlError{GlError::Kind::NoConfig, egl_error_text()});
        }
    }
    const EGLint context_attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    s.context = eglCreateContext(s.display, s.config, EGL_NO_CONTEXT, context_attributes);
    if (s.context == EGL_NO_CONTEXT) {
        release(s.display);
        return std::unexpected(GlError{GlError::Kind::NoContext, egl_error_text()});
    }
    return s;
}

// Call this on the thread where the context is current, since unbinding affects only the calling
// thread. A context that is still current would merely be marked for deletion, so it is unbound
// first. The struct is reset at the end, which makes a second call return at once.
void destroy_egl_context(EglSetup& s, bool terminate) {
    if (s.display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (s.context != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.context);
    if (terminate) eglTerminate(s.display);
    eglReleaseThread();
    s = {};
}

}  // namespace talvo::gui
