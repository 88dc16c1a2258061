#pragma once

// The thread that renders an editor window on Windows: its own Direct3D 11
// device (hardware, else WARP) and a flip-model swap chain on the window. It
// takes frames from the mailbox, uploads their textures, draws and presents,
// so a slow present never holds up the host's GUI thread. It keeps a copy of
// every texture it was given: when the device is lost (removed or reset) it
// makes a new device, swap chain and renderer and uploads them again, and
// the editor goes on as before.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <thread>

#include "talvo/gui/render/frame_mailbox.hpp"
#include "talvo/gui/render/render_error.hpp"

namespace talvo::gui {

class D3d11RenderThread {
public:
    // Starts rendering into `window` (an HWND). Returns once the device and
    // the swap chain exist (or failed).
    static std::expected<std::unique_ptr<D3d11RenderThread>, RenderError> start(void* window);
    ~D3d11RenderThread();  // closes the mailbox and joins the thread
    D3d11RenderThread(const D3d11RenderThread&) = delete;
    D3d11RenderThread& operator=(const D3d11RenderThread&) = delete;

    FrameMailbox& mailbox() { return mailbox_; }
    std::uint64_t frames_presented() const { return presented_.load(std::memory_order_acquire); }
    // How often the device was made anew after a loss.
    std::uint64_t devices_recreated() const { return recreated_.load(std::memory_order_acquire); }
    // For tests: the next present acts as if the device had been removed.
    void simulate_device_loss() { simulate_loss_.store(true, std::memory_order_release); }

private:
    D3d11RenderThread() = default;
    void run(void* window);

    FrameMailbox mailbox_;
    std::thread thread_;
    std::atomic<std::uint64_t> presented_{0};
    std::atomic<std::uint64_t> recreated_{0};
    std::atomic<bool> simulate_loss_{false};
    std::atomic<int> state_{0};  // 0 starting, 1 running, 2 failed
    RenderError start_error_{RenderError::Kind::NoDevice, {}};
};

}  // namespace talvo::gui
