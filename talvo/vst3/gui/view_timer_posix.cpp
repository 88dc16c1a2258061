#include "talvo/vst3/gui/view_timer.hpp"

namespace talvo::gui {

// Linux hosts tick the view through their run loop.
std::unique_ptr<ViewTimer> ViewTimer::start(std::uint32_t, std::function<void()>) { return nullptr; }

}  // namespace talvo::gui
