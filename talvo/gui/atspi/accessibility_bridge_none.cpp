// Where the desktop's screen-reader interface is not bridged yet (Windows:
// UI Automation), no bridge starts; the session runs without one.

#include "talvo/gui/atspi/accessibility_bridge.hpp"

namespace talvo::gui {

struct AccessibilityBridge::Impl {};

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start(std::string, AccessRequestQueue&) { return nullptr; }

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AccessibilityBridge::~AccessibilityBridge() = default;
void AccessibilityBridge::publish(const std::vector<AccessRecord>&, bool) {}
AccessibilityBridge::Link AccessibilityBridge::link() const { return Link::Unavailable; }

}  // namespace talvo::gui
