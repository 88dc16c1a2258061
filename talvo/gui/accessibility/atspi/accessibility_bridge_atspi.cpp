// The AT-SPI 2 side of the accessibility bridge, over sd-bus. Everything on
// the bus happens on the bridge's own thread: it asks the session bus for the
// accessibility bus's address, connects, exports the application and its
// widgets, embeds the application in the registry's desktop, answers
// queries, and emits events when a published frame changed something. The
// GUI thread only hands over snapshots (a mutex and an eventfd); requests go
// back through the editor's request queue. No step ever waits on the bus:
// every call is asynchronous and the thread sleeps in poll, so closing the
// editor never waits either.

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/accessibility/atspi/atspi_bridge_impl.hpp"
#include "talvo/gui/accessibility/atspi/atspi_bus_session.hpp"

namespace talvo::gui {

namespace {

void run_bridge(AccessibilityBridge::Impl& impl) {
    ::pthread_setname_np(::pthread_self(), "talvo-atspi");
    atspi::BusSession session(impl);
    session.run();
}

}  // namespace

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start(std::string application_name,
                                                                AccessRequestQueue& requests, std::uintptr_t) {
    auto impl = std::make_unique<Impl>(std::move(application_name), requests);
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) {
        impl->link.store(Link::Unavailable);
    } else {
        impl->thread = std::thread(&run_bridge, std::ref(*impl));
    }
    return std::unique_ptr<AccessibilityBridge>(new AccessibilityBridge(std::move(impl)));
}

AccessibilityBridge::~AccessibilityBridge() {
    impl_->stopping.store(true, std::memory_order_release);
    if (impl_->thread.joinable()) {
        impl_->wake();
        impl_->thread.join();
    }
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

void AccessibilityBridge::publish(const std::vector<AccessRecord>& records, bool showing, float pixels_per_point,
                                  const WindowPlacement& placement) {
    if (impl_->link.load(std::memory_order_acquire) == Link::Unavailable) return;
    const atspi::Placement place{placement.screen_x, placement.screen_y, placement.window_x, placement.window_y,
                                 placement.width,    placement.height,   pixels_per_point};
    // Compared without the frame's event, which is no state.
    const auto same = [&] {
        const std::vector<AccessRecord>& last = impl_->published.records;
        return impl_->published_any && showing == impl_->published.showing && place == impl_->published.placement &&
               records.size() == last.size() &&
               std::equal(records.begin(), records.end(), last.begin(),
                          [](const AccessRecord& a, const AccessRecord& b) {
                              return a.id == b.id && a.rect == b.rect && a.info == b.info &&
                                     a.focusable == b.focusable && a.focused == b.focused && a.help == b.help;
                          });
    };
    if (same()) return;
    atspi::Snapshot snapshot{records, showing, place};
    for (AccessRecord& r : snapshot.records) r.event.reset();
    impl_->published = snapshot;
    impl_->published_any = true;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending = std::move(snapshot);
    }
    impl_->wake();
}

AccessibilityBridge::Link AccessibilityBridge::link() const { return impl_->link.load(std::memory_order_acquire); }

}  // namespace talvo::gui
