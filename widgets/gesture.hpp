#pragma once

// How the kit's widgets report parameter edits. A widget never writes a
// parameter: it sends Begin, Set (the new normalized value) and End for a
// parameter id to the GestureSink it was given, synchronously, and reads the
// value back from its caller in a later frame.
//
// Protocol: every Begin for an id is followed later by an End for that id;
// Sets for an id arrive only between them. Clicks and keys send all three in
// one widget call (automate); drags send Begin at the start, a Set per
// changed frame and End when they stop.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "talvo/gui/toolkit/editor.hpp"

namespace vantrel_amp_ui {

struct GestureEvent {
    enum class Kind : std::uint8_t { Begin, Set, End };
    Kind kind = Kind::Begin;
    float value = 0.0f;  // the new normalized value, for Set only

    static constexpr GestureEvent begin() { return {Kind::Begin, 0.0f}; }
    static constexpr GestureEvent set(float value) { return {Kind::Set, value}; }
    static constexpr GestureEvent end() { return {Kind::End, 0.0f}; }
    friend bool operator==(const GestureEvent&, const GestureEvent&) = default;
};

// "Begin", "Set(0.5)", "End".
std::string to_string(const GestureEvent& event);

class GestureSink {
public:
    virtual ~GestureSink() = default;
    virtual void gesture(std::uint32_t param_id, GestureEvent event) = 0;
};

// Collects every gesture in call order; the kit never clears it.
class VectorSink final : public GestureSink {
public:
    using Entry = std::pair<std::uint32_t, GestureEvent>;
    void gesture(std::uint32_t param_id, GestureEvent event) override { events.emplace_back(param_id, event); }
    std::vector<Entry> events;
};

// One complete edit: Begin, Set with `value`, End, nothing between them.
void automate(GestureSink& sink, std::uint32_t param_id, float value);

// The sink an editor hands its widgets: forwards to the host's begin_edit,
// set_param and end_edit. Hosts reject nested gestures, so it counts the open
// gestures per id and forwards only the outermost Begin and End; an End with
// nothing open is dropped, and a Set with nothing open becomes one complete
// edit of its own. Keep one per editor for its whole life and call end_all()
// when the editor closes (a drag may still be open).
class HostContextSink final : public GestureSink {
public:
    explicit HostContextSink(talvo::gui::HostContext host) : host_(std::move(host)) {}

    void gesture(std::uint32_t param_id, GestureEvent event) override;
    // Ends every open gesture (once per id) and forgets them.
    void end_all();
    bool is_open(std::uint32_t param_id) const { return open_.contains(param_id); }

private:
    talvo::gui::HostContext host_;
    std::map<std::uint32_t, unsigned> open_;  // id -> nesting depth, never 0
};

}  // namespace vantrel_amp_ui
