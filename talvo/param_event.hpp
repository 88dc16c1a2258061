#pragma once

// Host events as the framework passes them to a plug-in: time-stamped inside
// the host block, in time order.

#include <cstdint>
#include <optional>

namespace talvo {

enum class EventKind : std::uint8_t { ParamValue, GestureBegin, GestureEnd, Other };

struct ParamEvent {
    std::uint32_t sample_offset = 0;  // frames from the start of the host block
    EventKind kind = EventKind::ParamValue;
    std::uint32_t id = 0;
    double plain = 0.0;  // the plain value for ParamValue, unused otherwise
};

// A read-only view of one host block's events. Adapters implement it over
// the host's own list so nothing is copied on the audio thread.
class EventList {
public:
    virtual std::uint32_t size() const noexcept = 0;
    // The event at `index`; none for an event the adapter cannot read.
    virtual std::optional<ParamEvent> get(std::uint32_t index) const noexcept = 0;

protected:
    ~EventList() = default;
};

}  // namespace talvo
