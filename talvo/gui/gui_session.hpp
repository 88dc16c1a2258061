#pragma once

// The editor as a host's GUI extension sees it, independent of the plug-in
// format: the window api ("x11" on Linux, "win32" on Windows; embedded
// only), scale, size with clamping, the parent window, show and hide, and
// frames driven by the host's timer; on Linux the X connection is watched
// through the host's file-descriptor support, on Windows the host's message
// loop delivers the window's input. The CLAP "clap.gui" glue and the VST3
// view forward to it. While the window is open, the accessibility bridge
// publishes each frame's records to the desktop's screen readers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/editor_view.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/editor_sizing.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace talvo::gui {

// What the host offers the editor: periodic timers and file-descriptor
// watching on its GUI thread (CLAP timer and posix-fd support, VST3 run loop).
class HostServices {
public:
    virtual ~HostServices() = default;
    virtual std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) = 0;
    virtual void unregister_timer(std::uint32_t timer_id) = 0;
    virtual bool register_fd(int fd) = 0;
    virtual void unregister_fd(int fd) = 0;
};

struct ResizeHints {
    bool can_resize_horizontally = true;
    bool can_resize_vertically = true;
    bool preserve_aspect_ratio = false;
    std::uint32_t aspect_ratio_width = 0;
    std::uint32_t aspect_ratio_height = 0;
};

using EditorFactory = std::function<std::unique_ptr<Editor>()>;

class GuiSession {
public:
#ifdef _WIN32
    static constexpr std::string_view k_api = "win32";
#else
    static constexpr std::string_view k_api = "x11";
#endif
    static constexpr std::uint32_t k_frame_period_ms = 15;

    // `display_name` picks the X display (empty: $DISPLAY; unused on Windows).
    GuiSession(EditorFactory factory, HostContext host, HostServices& services, std::string display_name = {});
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    bool is_api_supported(std::string_view api, bool floating) const;
    // Builds the editor; refused for other apis, floating windows, or when one exists.
    bool create(std::string_view api, bool floating);
    // Closes the window, stops rendering and drops the editor. Safe to repeat.
    void destroy();
    bool created() const { return editor_ != nullptr; }

    bool set_scale(double scale);
    std::optional<double> scale() const;
    std::optional<PixelSize> get_size() const;
    bool can_resize() const;
    ResizeHints resize_hints() const;
    // The nearest size the editor accepts.
    std::optional<PixelSize> adjust_size(PixelSize wanted) const;
    // Refuses (changing nothing) a size that adjust_size would change.
    bool set_size(PixelSize size);
    // `parent_window`: the host's X11 window id or HWND.
    bool set_parent(std::string_view api, std::uintptr_t parent_window);
    bool show();
    bool hide();

    // Host callbacks on the GUI thread.
    void on_timer(std::uint32_t timer_id);
    void on_fd(int fd);
    void state_changed();
    // Input the host delivers itself (instead of through the window), for
    // the next frame.
    void push_input(InputEvent event);

    // Runs one frame now, if the window is open and shown.
    void frame();
    std::uint64_t frames_presented() const { return view_ ? view_->frames_presented() : 0; }
    std::optional<std::uintptr_t> window() const;
    // The window's content scale where the system knows it (Windows: its
    // monitor's DPI over 96), for hosts that ask.
    std::optional<double> content_scale() const;
    Ui* ui() { return ui_.get(); }
    // The screen readers' link while the window is open.
    const AccessibilityBridge* accessibility() const { return accessibility_.get(); }

private:
    void close_view();

    EditorFactory factory_;
    HostContext host_;
    HostServices& services_;
    std::string display_name_;
    std::unique_ptr<Editor> editor_;
    std::unique_ptr<GuiContext> context_;
    std::unique_ptr<Ui> ui_;
    std::optional<EditorSizing> sizing_;
    PixelSize size_;
    std::unique_ptr<EditorView> view_;
    std::unique_ptr<AccessibilityBridge> accessibility_;
    std::optional<std::uint32_t> timer_;
    std::optional<int> fd_;
    bool shown_ = false;
};

}  // namespace talvo::gui
