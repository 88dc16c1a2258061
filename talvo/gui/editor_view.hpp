#pragma once

// An open editor window: the child window in the host's parent (X11 on
// Linux, Win32 on Windows), its render thread, and the input gathered
// between frames. Lives on the host's GUI thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/render/frame_mailbox.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/editor_sizing.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "talvo/gui/window/window_error.hpp"

namespace talvo::gui {

class EditorView {
public:
    // `parent` is the host's X11 window id or HWND; `display_name` picks the
    // X display (empty: $DISPLAY; unused on Windows).
    static std::expected<std::unique_ptr<EditorView>, WindowError> open(std::uintptr_t parent, PixelSize size,
                                                                        const std::string& display_name = {});
    // Stops the render thread before the window goes.
    ~EditorView();

    // The descriptor the host watches for the window's events (the X
    // connection); -1 on Windows, where the host's message loop delivers them.
    int fd() const;
    std::uintptr_t window() const;
    PixelSize size() const;
    bool visible() const;
    std::uint64_t frames_presented() const;
    // The window's content scale where the system knows it (Windows: its
    // monitor's DPI over 96), else 1.
    double content_scale() const;

    // Where the window lies on the screen and in its top-level window, in
    // pixels (all zero while the system cannot tell).
    WindowPlacement placement() const;

    void show();
    void hide();
    void resize(PixelSize size);
    // Takes the window's pending input into the next frame's input.
    void pump(double scale);
    void push_input(InputEvent event) { pending_.push_back(std::move(event)); }
    // Runs one editor frame and hands it to the render thread. `clear` is the
    // colour behind everything.
    void frame(Ui& ui, Editor& editor, const HostContext& host, double scale, double now, Rgba clear);

private:
    struct Native;  // the platform's window and render thread
    explicit EditorView(std::unique_ptr<Native> native);
    void post(FramePacket packet);

    std::unique_ptr<Native> native_;
    std::vector<InputEvent> pending_;
};

}  // namespace talvo::gui
