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
    // shows, and the window's pixels per record unit. Unchanged records wake
    // nobody.
    void publish(const std::vector<AccessRecord>& records, bool showing, float pixels_per_point = 1.0f);
    Link link() const;

    struct Impl;

private:
    explicit AccessibilityBridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::gui
