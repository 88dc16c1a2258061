#pragma once

// The error of the editor's window on every platform (X11, Win32).

#include <string>

namespace talvo::gui {

struct WindowError {
    enum class Kind {
        NoDisplay,     // the X display cannot be opened
        BadParent,     // the host's parent is not a window
        RenderFailed,  // no renderer for the window
        CannotCreate,  // the system refused the window (or its class)
    };
    Kind kind;
    std::string detail;
};
std::string to_string(const WindowError& error);

}  // namespace talvo::gui
