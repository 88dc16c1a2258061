#pragma once

// The one-slot mailbox between the GUI thread and the render thread. Posting
// never waits for rendering: the newest frame replaces one that has not been
// taken yet, whose texture uploads are kept (in order, before the new ones)
// so that no texture is ever lost.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"

namespace talvo::gui {

struct FramePacket {
    DrawFrame frame;
    std::vector<TextureUpload> uploads;
    int width_px = 0;  // size of the window's framebuffer
    int height_px = 0;
};

class FrameMailbox {
public:
    void post(FramePacket packet);
    // Waits up to `timeout` for a packet; nothing when closed or timed out.
    std::optional<FramePacket> take(std::chrono::milliseconds timeout);
    void close();
    bool closed() const;
    std::uint64_t replaced_count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<FramePacket> slot_;
    bool closed_ = false;
    std::uint64_t replaced_ = 0;
};

}  // namespace talvo::gui
