/*
 * Runs one editor frame on the calling thread, from gathered input to a packet posted for
 * rendering.
 */
#include "talvo/gui/editor_view.hpp"

namespace talvo::gui {

void EditorView::frame(Ui& ui, Editor& editor, const HostContext& host, double scale, double now, Rgba clear) {
    pump(scale);
    const PixelSize px = size();
    FrameInput input;
    // The editor lays out in points: 1200 pixels at scale 1.5 become 800.
    input.size = {float(px.width / scale), float(px.height / scale)};
    input.pixels_per_point = float(scale);
    input.time = now;
    input.events = std::move(pending_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    pending_.clear();
    ui.begin_frame(std::move(input));
    editor.frame(ui, host);
    FramePacket packet;
    packet.frame = ui.end_frame(clear);
    packet.uploads = ui.context().take_texture_uploads();
    packet.width_px = int(px.width);
    packet.height_px = int(px.height);
    post(std::move(packet));
}

}  // namespace talvo::gui
