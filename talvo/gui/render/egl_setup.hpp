#pragma once

// EGL pieces shared by the offscreen renderer and the window's render thread.

#include <EGL/egl.h>

#include <expected>

#include "talvo/gui/render/gl_renderer.hpp"

namespace talvo::gui {

struct EglSetup {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
};

// `platform` is EGL_PLATFORM_SURFACELESS_MESA or EGL_PLATFORM_X11_KHR with the
// X display as `native_display`. Creates an OpenGL 3.3 core context.
std::expected<EglSetup, GlError> create_egl_context(EGLenum platform, void* native_display, bool window_surfaces);
// `terminate` ends the EGL display too: right for a display made from a
// private X connection, wrong for the process-wide surfaceless one.
void destroy_egl_context(EglSetup& setup, bool terminate);

}  // namespace talvo::gui
