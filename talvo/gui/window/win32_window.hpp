#pragma once

// The editor's Win32 child window (WS_CHILD of a class of our own) inside the
// host's parent window. Its messages arrive through the host's message loop
// on the GUI thread; the window procedure turns input into frame input
// events that `pump` hands over. Arrow keys, Home/End, Enter, Space and Tab
// are asked for through WM_GETDLGCODE, so hosts that use dialog navigation
// pass them on. When the host destroys the parent first, the window learns
// it from WM_NCDESTROY and is never touched again.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/editor_sizing.hpp"
#include "talvo/gui/toolkit/input_events.hpp"
#include "talvo/gui/window/window_error.hpp"

namespace talvo::gui {

// Answers WM_GETOBJECT for an editor window (the accessibility bridge), on
// the window's thread.
class Win32ObjectHook {
public:
    // The answer to WM_GETOBJECT, or none for the default one.
    virtual std::optional<long long> get_object(unsigned long long wparam, long long lparam) = 0;
    // The window is being destroyed (the hook is forgotten afterwards).
    virtual void window_destroyed() = 0;

protected:
    ~Win32ObjectHook() = default;
};

class Win32ChildWindow {
public:
    // An invisible child of `parent` (an HWND). A parent that is not a
    // window is refused.
    static std::expected<std::unique_ptr<Win32ChildWindow>, WindowError> create(void* parent, PixelSize size);
    ~Win32ChildWindow();  // destroys the window unless it is gone already
    Win32ChildWindow(const Win32ChildWindow&) = delete;
    Win32ChildWindow& operator=(const Win32ChildWindow&) = delete;

    void* window() const { return window_; }  // null once destroyed
    bool alive() const { return window_ != nullptr; }
    PixelSize size() const { return size_; }
    bool visible() const { return visible_; }
    // The window's content scale: its monitor's DPI over 96 (per-monitor
    // awareness), 1 when unknown.
    double content_scale() const;

    void resize(PixelSize size);
    void show();
    void hide();
    // Hands over the input received since the last call, in points (pixels
    // divided by `scale`).
    void pump(std::vector<InputEvent>& out, double scale);

    // Installs `hook` on the editor window `window`, from the window's
    // thread. Refused for any other window or thread, and while another hook
    // is installed.
    static bool set_object_hook(void* window, Win32ObjectHook* hook);
    // Removes `hook` if it is the one installed on `window`.
    static void remove_object_hook(void* window, Win32ObjectHook* hook);

    // The window procedure's work, public for it alone.
    long long handle(unsigned message, unsigned long long wparam, long long lparam);

private:
    Win32ChildWindow() = default;
    void watch_modifiers();

    void* window_ = nullptr;
    PixelSize size_;
    bool visible_ = false;
    bool tracking_leave_ = false;
    int buttons_down_ = 0;
    std::optional<Modifiers> modifiers_;
    Win32ObjectHook* object_hook_ = nullptr;
    std::vector<InputEvent> received_;  // pointer positions in pixels
};

}  // namespace talvo::gui
