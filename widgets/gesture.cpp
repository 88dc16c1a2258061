/*
 * Turns widget gestures into host edits. automate sends a complete edit to a sink; HostContextSink
 * keeps a depth per id in open_, and that depth decides which events reach the host.
 */
#include "widgets/gesture.hpp"

#include "platform/text_form.hpp"

namespace vantrel_amp_ui {

std::string to_string(const GestureEvent& event) {
    switch (event.kind) {
        case GestureEvent::Kind::Begin: return "Begin";
        case GestureEvent::Kind::Set: return platform::text_single("Set", platform::to_text(event.value));
        case GestureEvent::Kind::End: return "End";
    }
    return "?";
}

void automate(GestureSink& sink, std::uint32_t param_id, float value) {
    sink.gesture(param_id, GestureEvent::begin());
    sink.gesture(param_id, GestureEvent::set(value));
    sink.gesture(param_id, GestureEvent::end());
}

void HostContextSink::gesture(std::uint32_t param_id, GestureEvent event) {
    switch (event.kind) {
        case GestureEvent::Kind::Begin:
            // operator[] starts a new id at 0, so two nested Begins make one begin_edit.
            if (open_[param_id]++ == 0) host_.begin_edit(param_id);
            break;
        case GestureEvent::Kind::Set:
            if (is_open(param_id))
                host_.set_param(param_id, double(event.value));
            else
                host_.automate(param_id, double(event.value));
            break;
        case GestureEvent::Kind::End: {
            auto it = open_.find(param_id);
            if (it == open_.end()) break;
            if (--it->second == 0) {
                // is_open tests just for the key, so the entry must go at depth 0.
                open_.erase(it);
                host_.end_edit(param_id);
            }
            break;
        }
    }
}

void HostContextSink::end_all() {
    // Emptied before the host is called, so a call back into this sink can't disturb the loop.
    const auto open = std::exchange(open_, {});
    for (const auto& [id, depth] : open) host_.end_edit(id);
}

}  // namespace vantrel_amp_ui
