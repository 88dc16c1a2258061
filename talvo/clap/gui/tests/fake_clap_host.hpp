/*
 * Lets a test play the CLAP host: FakeClapHost answers the editor's extension queries and records
 * timers, descriptors and flush requests, but calls nothing back, so the test runs the callbacks
 * from those lists. A click makes ToggleEditor call automate, ClapParamEdits queues the events,
 * and EventSink receives them once the test calls drain. make_edits connects the two sides,
 * recording each write in ParamsSeen and converting it with plain_of. The edits refer to the host
 * and the records without owning them, so both have to outlive them.
 */
#pragma once

// What the CLAP editor tests share: a CLAP host as far as the editor needs
// one, an output event list that keeps what it receives, and a small editor
// whose button toggles parameter 16 in one gesture.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "talvo/clap/gui/clap_gui.hpp"
#include "talvo/clap/gui/clap_param_edits.hpp"

namespace talvo::gui::testing {

using namespace clap_abi;
using namespace clap_gui_abi;

// A CLAP host as far as the editor needs one: params (request_flush), timer
// support and posix-fd support, each of which can be left out.
struct FakeClapHost {
    clap_host_t host{};
    clap_host_params_t params{};
    ClapHostTimerSupport timers{};
    ClapHostPosixFdSupport fds{};
    // Read at each query, so it has to be set before the editor first asks.
    bool offer_timers = true;
    int flush_requests = 0;
    std::vector<clap_id> live_timers;
    std::vector<int> live_fds;
    // Counts up and is not reset, so an id is not reused after its timer has gone.
    clap_id next_timer = 100;
    // The period of the latest registration; earlier ones are overwritten.
    std::uint32_t period_ms = 0;

    // Lambdas without captures convert to the C function pointers of the tables and find their
    // object through host_data. That is the address of this object, so a copy would still report
    // to the original.
    FakeClapHost() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "gui test host";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<FakeClapHost*>(h->host_data);
            if (std::string_view(id) == "clap.params") return &self->params;
            if (std::string_view(id) == k_ext_timer_support && self->offer_timers) return &self->timers;
            if (std::string_view(id) == k_ext_posix_fd_support) return &self->fds;
            return nullptr;
        };
        params.request_flush = [](const clap_host_t* h) { ++static_cast<FakeClapHost*>(h->host_data)->flush_requests; };
        timers.register_timer = [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
            auto* self = static_cast<FakeClapHost*>(h->host_data);
            self->period_ms = period;
            *id = self->next_timer++;
            self->live_timers.push_back(*id);
            return true;
        };
        timers.unregister_timer = [](const clap_host_t* h, clap_id id) {
            // False for an id that is not registered, so removing a timer twice is visible to the
            // caller.
            return std::erase(static_cast<FakeClapHost*>(h->host_data)->live_timers, id) == 1;
        };
        fds.register_fd = [](const clap_host_t* h, int fd, ClapPosixFdFlags) {
            static_cast<FakeClapHost*>(h->host_data)->live_fds.push_back(fd);
            return true;
        };
        fds.unregister_fd = [](const clap_host_t* h, int fd) {
            return std::erase(static_cast<FakeClapHost*>(h->host_data)->live_fds, fd) == 1;
        };
    }
};

// Output event list that keeps copies of what it accepts, up to a limit.
struct EventSink {
    // Copies the fields, because the header passed in is valid only during the call. The event
    // time is left out, so comparisons do not depend on it; the doubles are compared exactly.
    struct Event {
        std::uint16_t type;
        std::uint32_t size;
        std::uint16_t space;
        clap_id param_id;
        double value;
        friend bool operator==(const Event&, const Event&) = default;
    };
    std::vector<Event> events;
    std::size_t limit = SIZE_MAX;
    // The list carries this object's address as its context, so a sink must stay where it was
    // built.
    clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* h) {
                                  auto* self = static_cast<EventSink*>(l->ctx);
                                  // Returning false refuses the event, which leaves it with the
                                  // sender. The limit applies to everything collected so far.
                                  if (self->events.size() >= self->limit) return false;
                                  Event e{h->type, h->size, h->space_id, 0, 0.0};
                                  // The header is the first member of each event struct, which
                                  // makes the casts valid. Everything that is not a value is read
                                  // as a gesture, so other event types must not be sent here.
                                  if (h->type == CLAP_EVENT_PARAM_VALUE) {
                                      const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
                                      e.param_id = v->param_id;
                                      e.value = v->value;
                                  } else {
                                      e.param_id = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
                                  }
                                  self->events.push_back(e);
                                  return true;
                              }};
};

// The size an event declares in its header is part of the comparison, so a wrong one fails a test.
constexpr std::uint32_t k_gesture_size = sizeof(clap_event_param_gesture_t);
constexpr std::uint32_t k_value_size = sizeof(clap_event_param_value_t);
// The third field is the event space; 0 is the core space. Gestures carry no value, so theirs is
// 0.0, as the sink stores it.
inline EventSink::Event begin(clap_id id) { return {CLAP_EVENT_PARAM_GESTURE_BEGIN, k_gesture_size, 0, id, 0.0}; }
inline EventSink::Event value(clap_id id, double v) { return {CLAP_EVENT_PARAM_VALUE, k_value_size, 0, id, v}; }
inline EventSink::Event end(clap_id id) { return {CLAP_EVENT_PARAM_GESTURE_END, k_gesture_size, 0, id, 0.0}; }

// Both vectors grow by one per write, so equal indices belong to the same write.
struct ParamsSeen {
    std::vector<std::pair<std::uint32_t, double>> writes;
    std::vector<std::uint32_t> in_flight;  // the write counter seen by each write
};

// The plug-in's conversion: 103 is a drop of −12..0, everything else 0..1.
inline double plain_of(std::uint32_t id, double normalized) {
    // For 103: 0 gives -12, 0.25 gives -9 and 1 gives 0.
    return id == 103 ? 12.0 * normalized - 12.0 : normalized;
}

// Without a counter each write is recorded with 0 in flight. seen is captured by reference and
// writes as a pointer, so both must live as long as the returned edits.
inline std::shared_ptr<ClapParamEdits> make_edits(FakeClapHost& host, ParamsSeen& seen,
                                                  std::atomic<std::uint32_t>* writes = nullptr) {
    return std::make_shared<ClapParamEdits>(
        &host.host,
        [&seen, writes](std::uint32_t id, double v) {
            seen.writes.emplace_back(id, v);
            seen.in_flight.push_back(writes ? writes->load() : 0);
            // The returned plain value is what goes into the event for the host, while the record
            // above keeps the normalized one.
            return plain_of(id, v);
        },
        [](std::uint32_t id) { return float(id) * 0.5f; }, writes);
}

inline constexpr Rgba k_background = Rgba::opaque(20, 40, 60);
inline const Rect k_button{{300, 100}, {400, 160}};

class ToggleEditor final : public Editor {
public:
    // Runs for every frame and does both input and drawing; on_ is the only thing kept between
    // frames.
    void frame(Ui& ui, const HostContext& host) override {
        ui.painter().fill_rect(ui.area(), 0, k_background);
        const Response r = ui.interact(WidgetId::from("power"), k_button, Sense::Click | Sense::Focus);
        if (r.clicked) {
            on_ = !on_;
            host.automate(16, on_ ? 1.0 : 0.0);
        }
        // Drawn after the click was handled, so the new colour appears in the very frame that
        // toggles the state.
        ui.painter().fill_rect(k_button, 4, on_ ? Rgba::opaque(164, 221, 242) : Rgba::opaque(55, 64, 70));
    }

private:
    bool on_ = false;
};

}  // namespace talvo::gui::testing
