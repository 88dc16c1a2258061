/*
 * Implements the editor window on Windows as a child window paired with a Direct3D 11 render
 * thread. open creates the window first, then starts the thread on its handle. After that, input
 * flows from the window into pending_, and finished frames go to the thread through its mailbox.
 */
#include <windows.h>

#include "talvo/gui/editor_view.hpp"
#include "talvo/gui/render/d3d11_render_thread.hpp"
#include "talvo/gui/window/win32_window.hpp"

namespace talvo::gui {

struct EditorView::Native {
    std::unique_ptr<Win32ChildWindow> window;
    std::unique_ptr<D3d11RenderThread> render;
};

EditorView::EditorView(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::expected<std::unique_ptr<EditorView>, WindowError> EditorView::open(std::uintptr_t parent, PixelSize size,
                                                                         const std::string&) {
    auto window = Win32ChildWindow::create(reinterpret_cast<void*>(parent), size);
    if (!window) return std::unexpected(window.error());
    // If the thread fails to start, the local `window` still owns the child window and releases it
    // on return.
    auto render = D3d11RenderThread::start((*window)->window());
    if (!render) return std::unexpected(WindowError{WindowError::Kind::RenderFailed, to_string(render.error())});
    auto native = std::make_unique<Native>();
    native->window = std::move(*window);
    native->render = std::move(*render);
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<EditorView>(new EditorView(std::move(native)));
}

EditorView::~EditorView() {
    // The thread draws into the window, so it has to end before the window is destroyed.
    native_->render.reset();
    native_->window.reset();
}

int EditorView::fd() const { return -1; }
std::uintptr_t EditorView::window() const { return reinterpret_cast<std::uintptr_t>(native_->window->window()); }
PixelSize EditorView::size() const { return native_->window->size(); }
bool EditorView::visible() const { return native_->window->visible(); }
std::uint64_t EditorView::frames_presented() const { return native_->render->frames_presented(); }
double EditorView::content_scale() const { return native_->window->content_scale(); }
WindowPlacement EditorView::placement() const {
    const PixelSize px = size();
    // The size is filled in first, so each early return below still reports it, with zero origins.
    WindowPlacement p{0, 0, 0, 0, std::int32_t(px.width), std::int32_t(px.height)};
    const HWND window = static_cast<HWND>(native_->window->window());
    if (window == nullptr) return p;
    POINT screen{0, 0};
    if (!ClientToScreen(window, &screen)) return p;
    // Goes through screen coordinates: a client corner at screen (500, 300) in a top-level window
    // whose client area starts at (480, 250) gives window_x 20 and window_y 50.
    POINT in_top = screen;
    const HWND top = GetAncestor(window, GA_ROOT);
    if (top == nullptr || !ScreenToClient(top, &in_top)) return p;
    p.screen_x = screen.x;
    p.screen_y = screen.y;
    p.window_x = in_top.x;
    p.window_y = in_top.y;
    return p;
}
void EditorView::show() { native_->window->show(); }
void EditorView::hide() { native_->window->hide(); }
void EditorView::resize(PixelSize size) { native_->window->resize(size); }
void EditorView::pump(double scale) { native_->window->pump(pending_, scale); }
void EditorView::post(FramePacket packet) { native_->render->mailbox().post(std::move(packet)); }

}  // namespace talvo::gui
