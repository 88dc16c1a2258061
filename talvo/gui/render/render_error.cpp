/*
 * Turns a render error into text made of the kind's name and a field with its detail.
 */
#include "talvo/gui/render/render_error.hpp"

#include "platform/text_form.hpp"

namespace talvo::gui {
namespace {

const char* kind_name(RenderError::Kind k) {
    switch (k) {
        case RenderError::Kind::NoDisplay: return "NoDisplay";
        case RenderError::Kind::NoConfig: return "NoConfig";
        case RenderError::Kind::NoContext: return "NoContext";
        case RenderError::Kind::NoSurface: return "NoSurface";
        case RenderError::Kind::ShaderFailed: return "ShaderFailed";
        case RenderError::Kind::FramebufferIncomplete: return "FramebufferIncomplete";
        case RenderError::Kind::InvalidSize: return "InvalidSize";
        case RenderError::Kind::NoDevice: return "NoDevice";
        case RenderError::Kind::DeviceLost: return "DeviceLost";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compiler
    // warnings can point out a new kind that has no name yet.
    return "?";
}

}  // namespace

std::string to_string(const RenderError& e) { return platform::text_fields(kind_name(e.kind), {{"detail", e.detail}}); }

}  // namespace talvo::gui
