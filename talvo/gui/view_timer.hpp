#pragma once

// An editor's frame timer where the host offers none. VST3 hosts on Linux
// give a run loop and CLAP hosts there a timer extension; a Windows host may
// give neither, and an editor there ticks on a timer of the GUI thread's own
// (delivered through the host's message loop).

#include <cstdint>
#include <functional>
#include <memory>

namespace talvo::gui {

class ViewTimer {
public:
    // Whether this platform has such a timer at all (Windows: yes; Linux: no,
    // the host's run loop or timer extension serves).
    static bool available() noexcept;
    // Calls `tick` every `period_ms` on the calling thread's message loop;
    // null where the platform has no such timer or the system refuses one.
    static std::unique_ptr<ViewTimer> start(std::uint32_t period_ms, std::function<void()> tick);
    virtual ~ViewTimer() = default;
};

}  // namespace talvo::gui
