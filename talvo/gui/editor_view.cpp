#include "talvo/gui/editor_view.hpp"

namespace talvo::gui {

std::expected<std::unique_ptr<EditorView>, WindowError> EditorView::open(unsigned long parent, PixelSize size,
                                                                         const std::string& display_name) {
    auto window = X11ChildWindow::create(parent, size, display_name);
    if (!window) return std::unexpected(window.error());
    auto render = RenderThread::start((*window)->display_name(), (*window)->window());
    if (!render) return std::unexpected(WindowError{WindowError::Kind::RenderFailed, to_string(render.error())});
    std::unique_ptr<EditorView> view(new EditorView());
    view->window_ = std::move(*window);
    view->render_ = std::move(*render);
    return view;
}

EditorView::~EditorView() {
    render_.reset();
    window_.reset();
}

void EditorView::frame(Ui& ui, Editor& editor, const HostContext& host, double scale, double now, Rgba clear) {
    pump(scale);
    const PixelSize px = window_->size();
    FrameInput input;
    input.size = {float(px.width / scale), float(px.height / scale)};
    input.pixels_per_point = float(scale);
    input.time = now;
    input.events = std::move(pending_);
    pending_.clear();
    ui.begin_frame(std::move(input));
    editor.frame(ui, host);
    FramePacket packet;
    packet.frame = ui.end_frame(clear);
    packet.uploads = ui.context().take_texture_uploads();
    packet.width_px = int(px.width);
    packet.height_px = int(px.height);
    render_->mailbox().post(std::move(packet));
}

}  // namespace talvo::gui
