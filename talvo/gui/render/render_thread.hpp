#pragma once

// The thread that owns an editor window's GL context: it takes frames from the
// mailbox, uploads their textures, draws and swaps, so that a slow swap never
// holds up the host's GUI thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "talvo/gui/render/frame_mailbox.hpp"
#include "talvo/gui/render/gl_renderer.hpp"

namespace talvo::gui {

class RenderThread {
public:
    // Starts rendering into the X11 window `window` on the display named
    // `display_name`. Returns once the context exists (or failed).
    static std::expected<std::unique_ptr<RenderThread>, GlError> start(const std::string& display_name,
                                                                       unsigned long window);
    ~RenderThread();  // closes the mailbox and joins the thread
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    FrameMailbox& mailbox() { return mailbox_; }
    std::uint64_t frames_presented() const { return presented_.load(std::memory_order_acquire); }

private:
    RenderThread() = default;
    void run(std::string display_name, unsigned long window);

    FrameMailbox mailbox_;
    std::thread thread_;
    std::atomic<std::uint64_t> presented_{0};
    std::atomic<int> state_{0};  // 0 starting, 1 running, 2 failed
    GlError start_error_{GlError::Kind::NoContext, {}};
};

}  // namespace talvo::gui
