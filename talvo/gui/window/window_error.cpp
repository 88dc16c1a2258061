/*
 * Turns a window error into text by giving the formatter the kind's name and the detail as a
 * field.
 */
#include "talvo/gui/window/window_error.hpp"

#include "platform/text_form.hpp"

namespace talvo::gui {
namespace {

const char* kind_name(WindowError::Kind k) {
    switch (k) {
        case WindowError::Kind::NoDisplay: return "NoDisplay";
        case WindowError::Kind::BadParent: return "BadParent";
        case WindowError::Kind::RenderFailed: return "RenderFailed";
        case WindowError::Kind::CannotCreate: return "CannotCreate";
    }
    // Reached just for a value outside the enumeration, since the switch names every kind.
    return "?";
}

}  // namespace

std::string to_string(const WindowError& e) { return platform::text_fields(kind_name(e.kind), {{"detail", e.detail}}); }

}  // namespace talvo::gui
