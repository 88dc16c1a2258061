#include <windows.h>

#include <map>
#include <mutex>

#include "talvo/gui/view_timer.hpp"

namespace talvo::gui {
namespace {

// A thread timer of the GUI thread: the host's loop dispatches its WM_TIMER,
// which calls on_tick with the timer's id.
class Win32ViewTimer final : public ViewTimer {
public:
    explicit Win32ViewTimer(std::function<void()> tick) : tick_(std::move(tick)) {}
    ~Win32ViewTimer() override {
        if (id_ == 0) return;
        KillTimer(nullptr, id_);
        std::lock_guard lock(mutex());
        timers().erase(id_);
    }

    bool start(std::uint32_t period_ms) {
        id_ = SetTimer(nullptr, 0, period_ms, on_tick);
        if (id_ == 0) return false;
        std::lock_guard lock(mutex());
        timers()[id_] = this;
        return true;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<UINT_PTR, Win32ViewTimer*>& timers() {
        static std::map<UINT_PTR, Win32ViewTimer*> all;
        return all;
    }
    static void CALLBACK on_tick(HWND, UINT, UINT_PTR id, DWORD) {
        Win32ViewTimer* timer = nullptr;
        {
            std::lock_guard lock(mutex());
            const auto it = timers().find(id);
            if (it != timers().end()) timer = it->second;
        }
        // Timers live and die on the GUI thread, which is running this tick.
        if (timer) {
            try {
                timer->tick_();
            } catch (...) {}
        }
    }

    std::function<void()> tick_;
    UINT_PTR id_ = 0;
};

}  // namespace

bool ViewTimer::available() noexcept { return true; }

std::unique_ptr<ViewTimer> ViewTimer::start(std::uint32_t period_ms, std::function<void()> tick) {
    auto timer = std::make_unique<Win32ViewTimer>(std::move(tick));
    if (!timer->start(period_ms)) return nullptr;
    return timer;
}

}  // namespace talvo::gui
