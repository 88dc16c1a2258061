#pragma once

// The editor's link to the desktop's screen readers: on Linux an AT-SPI 2
// application on the session's accessibility bus (D-Bus through sd-bus),
// served by a thread of its own; on Windows UI Automation providers that the
// editor's window hands out (talvo/gui/uia). The GUI thread publishes each frame's
// accessibility records; value sets and actions from assistive technology
// come back as access requests, which the editor takes at its next frame the
// way it takes clicks. Without an accessibility bus the bridge stops quietly
// and costs nothing more.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/accessibility.hpp"

namespace talvo::gui {

// Where the editor's window lies, in pixels: its top-left corner on the
// screen and inside the top-level window that holds it (the host's), and
// its size.
struct WindowPlacement {
    std::int32_t screen_x = 0, screen_y = 0;
    std::int32_t window_x = 0, window_y = 0;
    std::int32_t width = 0, height = 0;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

class AccessibilityBridge {
public:
    enum class Link { Connecting, Connected, Unavailable };

    // Starts the bridge. `requests` must outlive the bridge. `window` is the
    // editor's window (Windows: its HWND, which then answers UI Automation;
    // AT-SPI needs none). Called on the window's thread.
    static std::unique_ptr<AccessibilityBridge> start(std::string application_name, AccessRequestQueue& requests,
                                                      std::uintptr_t window = 0);
    // Leaves the bus and joins the thread; never waits on the bus.
    ~AccessibilityBridge();
    AccessibilityBridge(const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

    // GUI thread, after each frame: the frame's records, whether the window
    // shows, the window's pixels per record unit and where the window lies
    // (AT-SPI's extents; UI Automation asks the window itself). Unchanged
    // records wake nobody.
    void publish(const std::vector<AccessRecord>& records, bool showing, float pixels_per_point = 1.0f,
                 const WindowPlacement& placement = {});
    Link link() const;

    struct Impl;

private:
    explicit AccessibilityBridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::gui
