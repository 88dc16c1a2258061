#include "talvo/gui/view_timer.hpp"

namespace talvo::gui {

// Linux hosts tick the editor through their run loop or timer extension.
bool ViewTimer::available() noexcept { return false; }

std::unique_ptr<ViewTimer> ViewTimer::start(std::uint32_t, std::function<void()>) { return nullptr; }

}  // namespace talvo::gui
