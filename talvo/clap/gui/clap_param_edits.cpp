#include "talvo/clap/gui/clap_param_edits.hpp"

#include <cmath>

namespace talvo::gui {

using namespace clap_abi;

ClapParamEdits::ClapParamEdits(const clap_host_t* host, std::function<double(std::uint32_t, double)> set_normalized,
                               std::function<float(std::uint32_t)> meter, std::atomic<std::uint32_t>* writes)
    : host_(host), set_normalized_(std::move(set_normalized)), meter_(std::move(meter)), writes_(writes) {
    if (host_ && host_->get_extension)
        host_params_ = static_cast<const clap_host_params_t*>(host_->get_extension(host_, "clap.params"));
}

void ClapParamEdits::push(const GestureRecord& record) {
    while (!overflow_.empty() && queue_.try_push(overflow_.front())) overflow_.pop_front();
    if (!overflow_.empty() || !queue_.try_push(record)) overflow_.push_back(record);
    if (!processing_.load(std::memory_order_relaxed) && host_params_ && host_params_->request_flush)
        host_params_->request_flush(host_);
}

void ClapParamEdits::begin_edit(std::uint32_t id) { push({GestureRecord::Kind::Begin, id, 0.0}); }

void ClapParamEdits::set_param(std::uint32_t id, double normalized) {
    // A value that is not a number never reaches the plug-in or the host.
    if (!std::isfinite(normalized)) return;
    const double v = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (!set_normalized_) return;
    // The adapter must not take the written value for one the plug-in made
    // by itself before its event is queued. The count goes up before the
    // plug-in stores the value (with release), so a reader that acquires the
    // value sees the count raised; it comes down with release after the
    // record is queued, so a reader that acquires it lowered finds the record.
    if (writes_) writes_->fetch_add(1, std::memory_order_relaxed);
    struct Done {
        std::atomic<std::uint32_t>* writes;
        ~Done() {
            if (writes) writes->fetch_sub(1, std::memory_order_release);
        }
    } done{writes_};
    const double plain = set_normalized_(id, v);
    push({GestureRecord::Kind::Value, id, plain});
}

void ClapParamEdits::end_edit(std::uint32_t id) { push({GestureRecord::Kind::End, id, 0.0}); }

float ClapParamEdits::get_meter(std::uint32_t id) const { return meter_ ? meter_(id) : 0.0f; }

void ClapParamEdits::drain(const clap_output_events_t* out, ValueSent sent, void* context) noexcept {
    if (!out || !out->try_push) return;
    while (std::optional<GestureRecord> r = queue_.peek()) {
        bool accepted = false;
        if (r->kind == GestureRecord::Kind::Value) {
            clap_event_param_value_t e{};
            e.header = {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            e.param_id = r->param_id;
            e.cookie = nullptr;
            e.note_id = -1;
            e.port_index = -1;
            e.channel = -1;
            e.key = -1;
            e.value = r->value;
            accepted = out->try_push(out, &e.header);
        } else {
            clap_event_param_gesture_t e{};
            const std::uint16_t type =
                r->kind == GestureRecord::Kind::Begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
            e.header = {sizeof(clap_event_param_gesture_t), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
            e.param_id = r->param_id;
            accepted = out->try_push(out, &e.header);
        }
        if (!accepted) return;
        if (r->kind == GestureRecord::Kind::Value && sent) sent(context, r->param_id, r->value);
        queue_.pop();
    }
}

}  // namespace talvo::gui
