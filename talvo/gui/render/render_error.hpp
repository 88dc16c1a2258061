#pragma once

// The error of every renderer (OpenGL on Linux, Direct3D 11 on Windows).

#include <string>

namespace talvo::gui {

struct RenderError {
    enum class Kind {
        NoDisplay,
        NoConfig,
        NoContext,
        NoSurface,
        ShaderFailed,
        FramebufferIncomplete,
        InvalidSize,
        NoDevice,    // no Direct3D 11 device, hardware or WARP
        DeviceLost,  // the device was removed or reset while drawing
    };
    Kind kind;
    std::string detail;
};
std::string to_string(const RenderError& error);

}  // namespace talvo::gui
