#pragma once

// The view's frame timer where the host offers none: VST3 hosts on Linux
// give a run loop, hosts on Windows do not, and a view there ticks on a timer
// of the GUI thread's own (delivered through the host's message loop).

#include <cstdint>
#include <functional>
#include <memory>

namespace talvo::gui {

class ViewTimer {
public:
    // Calls `tick` every `period_ms` on the calling thread's message loop;
    // null where the platform has no such timer (Linux: the host's run loop
    // serves) or the system refuses one.
    static std::unique_ptr<ViewTimer> start(std::uint32_t period_ms, std::function<void()> tick);
    virtual ~ViewTimer() = default;
};

}  // namespace talvo::gui
