// What the accessibility bridge shares between the GUI thread, which hands
// over snapshots, and its bus thread.

#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/accessibility/atspi/atspi_model.hpp"

namespace talvo::gui {

struct AccessibilityBridge::Impl {
    Impl(std::string name, AccessRequestQueue& queue) : application_name(std::move(name)), requests(queue) {}

    const std::string application_name;
    AccessRequestQueue& requests;
    std::atomic<Link> link{Link::Connecting};
    std::atomic<bool> stopping{false};
    int wake_fd = -1;

    std::mutex mutex;
    std::optional<atspi::Snapshot> pending;  // newest snapshot the bus thread has not taken

    atspi::Snapshot published;  // GUI thread: the last snapshot handed over
    bool published_any = false;
    std::thread thread;

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
};

}  // namespace talvo::gui
