#pragma once

// The editor's host context for a CLAP host: gestures and values become
// CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE and
// CLAP_EVENT_PARAM_GESTURE_END output events, in the order they were made.
// Values go out plain, as the adapter declares its parameter ranges.
// The GUI thread queues them and asks the host for a flush when the plug-in
// is not processing; the adapter's process or flush hands them out.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>

#include "talvo/clap/clap_abi.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/gesture_queue.hpp"

namespace talvo::gui {

class ClapParamEdits final : public HostEdits {
public:
    // `set_normalized` writes a value into the plug-in's parameters and
    // returns the plain value stored; `meter` reads a meter. Both run on the
    // GUI thread. `writes`, when given, counts the writes in flight (the
    // record written, the event not yet queued) for the adapter.
    ClapParamEdits(const clap_abi::clap_host_t* host, std::function<double(std::uint32_t, double)> set_normalized,
                   std::function<float(std::uint32_t)> meter, std::atomic<std::uint32_t>* writes = nullptr);

    void begin_edit(std::uint32_t param_id) override;
    void set_param(std::uint32_t param_id, double normalized) override;
    void end_edit(std::uint32_t param_id) override;
    float get_meter(std::uint32_t meter_id) const override;

    // The adapter reports whether the host is calling process (then the
    // events leave with the next block and no flush is requested).
    void set_processing(bool processing) noexcept { processing_.store(processing, std::memory_order_relaxed); }

    // Audio or flush thread: hands queued events to `out` in order, stopping
    // at the first one the host refuses (it is offered again next time).
    // `sent` hears each value the host took.
    using ValueSent = void (*)(void* context, std::uint32_t param_id, double plain) noexcept;
    void drain(const clap_abi::clap_output_events_t* out, ValueSent sent = nullptr, void* context = nullptr) noexcept;

    // GUI thread: events that did not fit the queue yet.
    std::size_t waiting() const { return overflow_.size(); }

private:
    void push(const GestureRecord& record);

    const clap_abi::clap_host_t* host_;
    const clap_abi::clap_host_params_t* host_params_ = nullptr;
    std::function<double(std::uint32_t, double)> set_normalized_;
    std::function<float(std::uint32_t)> meter_;
    std::atomic<std::uint32_t>* writes_ = nullptr;
    std::atomic<bool> processing_{false};
    GestureQueue queue_;
    std::deque<GestureRecord> overflow_;
};

}  // namespace talvo::gui
