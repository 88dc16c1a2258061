/*
 * Implements the editor window on X11 as a child window paired with a render thread. The thread is
 * started from the window's display name and id, so the window has to exist first. Input flows
 * from the window into pending_, and finished frames go to the thread through its mailbox.
 */
#include "talvo/gui/editor_view.hpp"
#include "talvo/gui/render/render_thread.hpp"
#include "talvo/gui/window/x11_window.hpp"

namespace talvo::gui {

struct EditorView::Native {
    std::unique_ptr<X11ChildWindow> window;
    std::unique_ptr<RenderThread> render;
};

EditorView::EditorView(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::expected<std::unique_ptr<EditorView>, WindowError> EditorView::open(std::uintptr_t parent, PixelSize size,
                                                                         const std::string& display_name) {
    auto window = X11ChildWindow::create(parent, size, display_name);
    if (!window) return std::unexpected(window.error());
    auto render = RenderThread::start((*window)->display_name(), (*window)->window());
    // On failure the local `window` is still the owner and releases the child window on return.
    if (!render) return std::unexpected(WindowError{WindowError::Kind::RenderFailed, to_string(render.error())});
    auto native = std::make_unique<Native>();
    native->window = std::move(*window);
    native->render = std::move(*render);
    return std::unique_ptr<EditorView>(new EditorView(std::move(native)));
}

EditorView::~EditorView() {
    // The thread renders into this window, so it is stopped before the window goes.
    native_->render.reset();
    native_->window.reset();
}

// GuiSession registers this descriptor with the host and pumps the window when the host reports
// activity on it.
int EditorView::fd() const { return native_->window->fd(); }
std::uintptr_t EditorView::window() const { return native_->window->window(); }
PixelSize EditorView::size() const { return native_->window->size(); }
bool EditorView::visible() const { return native_->window->visible(); }
std::uint64_t EditorView::frames_presented() const { return native_->render->frames_presented(); }
// No monitor scale is looked up here; frames use the scale the host passes to
// GuiSession::set_scale.
double EditorView::content_scale() const { return 1.0; }
WindowPlacement EditorView::placement() const {
    const PixelSize px = size();
    WindowPlacement p{0, 0, 0, 0, std::int32_t(px.width), std::int32_t(px.height)};
    // When the origins are unknown, the zero positions stay but the size is still valid.
    if (const auto o = native_->window->origins()) {
        p.screen_x = o->screen_x;
        p.screen_y = o->screen_y;
        p.window_x = o->top_x;
        p.window_y = o->top_y;
    }
    return p;
}
void EditorView::show() { native_->window->show(); }
void EditorView::hide() { native_->window->hide(); }
void EditorView::resize(PixelSize size) { native_->window->resize(size); }
void EditorView::pump(double scale) { native_->window->pump(pending_, scale); }
void EditorView::post(FramePacket packet) { native_->render->mailbox().post(std::move(packet)); }

}  // namespace talvo::gui
