#pragma once

// An open editor window: the X11 child window, its render thread, and the
// input gathered between frames. Lives on the host's GUI thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "talvo/gui/render/render_thread.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "talvo/gui/window/x11_window.hpp"

namespace talvo::gui {

class EditorView {
public:
    static std::expected<std::unique_ptr<EditorView>, WindowError> open(unsigned long parent, PixelSize size,
                                                                        const std::string& display_name = {});
    // Stops the render thread before the window goes.
    ~EditorView();

    int fd() const { return window_->fd(); }
    unsigned long window() const { return window_->window(); }
    PixelSize size() const { return window_->size(); }
    bool visible() const { return window_->visible(); }
    std::uint64_t frames_presented() const { return render_->frames_presented(); }

    void show() { window_->show(); }
    void hide() { window_->hide(); }
    void resize(PixelSize size) { window_->resize(size); }
    // Reads the window's pending X events into the next frame's input.
    void pump(double scale) { window_->pump(pending_, scale); }
    void push_input(InputEvent event) { pending_.push_back(std::move(event)); }
    // Runs one editor frame and hands it to the render thread. `clear` is the
    // colour behind everything.
    void frame(Ui& ui, Editor& editor, const HostContext& host, double scale, double now, Rgba clear);

private:
    EditorView() = default;
    std::unique_ptr<X11ChildWindow> window_;
    std::unique_ptr<RenderThread> render_;
    std::vector<InputEvent> pending_;
};

}  // namespace talvo::gui
