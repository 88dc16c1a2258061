#pragma once

// The editor's X11 child window inside the host's parent window, on a display
// connection of its own (whose file descriptor the host watches), with the
// translation of X input into frame input events.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/editor_sizing.hpp"
#include "talvo/gui/toolkit/input_events.hpp"
#include "talvo/gui/window/window_error.hpp"
#include "talvo/gui/window/x11_input.hpp"

struct _XDisplay;

namespace talvo::gui {

class X11ChildWindow {
public:
    // Opens the display named by `display_name` (empty: $DISPLAY) and creates
    // an unmapped child of `parent`. A parent that does not exist is refused.
    static std::expected<std::unique_ptr<X11ChildWindow>, WindowError> create(unsigned long parent, PixelSize size,
                                                                              const std::string& display_name = {});
    ~X11ChildWindow();
    X11ChildWindow(const X11ChildWindow&) = delete;
    X11ChildWindow& operator=(const X11ChildWindow&) = delete;

    unsigned long window() const { return window_; }
    std::string display_name() const;
    int fd() const;
    PixelSize size() const { return size_; }
    bool visible() const { return visible_; }

    // The window's top-left corner on the screen and inside the top-level
    // window that holds it (the ancestor just below the root); none while
    // the window or an ancestor is gone. Asks the X server.
    struct Origins {
        int screen_x = 0, screen_y = 0;
        int top_x = 0, top_y = 0;
    };
    std::optional<Origins> origins() const;

    void resize(PixelSize size);
    void show();
    void hide();
    // Reads every pending X event; input is appended to `out` in points
    // (pixels divided by `scale`).
    void pump(std::vector<InputEvent>& out, double scale);

private:
    X11ChildWindow() = default;
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    PixelSize size_;
    bool visible_ = false;
    ModifierWatch modifiers_;
};

}  // namespace talvo::gui
