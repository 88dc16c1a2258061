#pragma once

// The framework's editor interface: what a plug-in's editor gives the GUI host
// (its sizes, its toolkit style and a per-frame hook) and what the GUI host
// gives the editor (the host context for parameter gestures and meters).

#include <cstdint>
#include <memory>
#include <string>

#include "talvo/gui/toolkit/editor_style.hpp"
#include "talvo/gui/toolkit/geometry.hpp"

namespace talvo::gui {

class Ui;

// The host side of parameter edits, implemented by the CLAP and VST3 adapters.
// Called on the GUI thread only.
class HostEdits {
public:
    virtual ~HostEdits() = default;
    virtual void begin_edit(std::uint32_t param_id) = 0;
    // Writes the normalized value into the plug-in's parameters and tells the host.
    virtual void set_param(std::uint32_t param_id, double normalized) = 0;
    virtual void end_edit(std::uint32_t param_id) = 0;
    virtual float get_meter(std::uint32_t meter_id) const = 0;
};

// What the editor holds of the host: a cheap copyable handle, so that an open
// gesture can keep its own copy and end itself when released.
class HostContext {
public:
    HostContext() = default;
    explicit HostContext(std::shared_ptr<HostEdits> edits) : edits_(std::move(edits)) {}

    void begin_edit(std::uint32_t id) const {
        if (edits_) edits_->begin_edit(id);
    }
    void set_param(std::uint32_t id, double normalized) const {
        if (edits_) edits_->set_param(id, normalized);
    }
    void end_edit(std::uint32_t id) const {
        if (edits_) edits_->end_edit(id);
    }
    // One complete edit: begin, set, end.
    void automate(std::uint32_t id, double normalized) const {
        begin_edit(id);
        set_param(id, normalized);
        end_edit(id);
    }
    float get_meter(std::uint32_t meter_id) const { return edits_ ? edits_->get_meter(meter_id) : 0.0f; }

private:
    std::shared_ptr<HostEdits> edits_;
};

// Logical sizes (scaled by the display's scale factor), width first.
struct EditorGeometry {
    Vec2 design{960, 600};
    Vec2 minimum{760, 480};
    Vec2 maximum{1600, 1000};
    bool resizable = true;
};

class Editor {
public:
    virtual ~Editor() = default;
    virtual EditorGeometry geometry() const { return {}; }
    // Adjusts the look of what the toolkit draws itself, given as the
    // framework's dark style.
    virtual void style(EditorStyle&) const {}
    // What assistive technology calls the editor (its application's name).
    virtual std::string name() const { return "Editor"; }
    // Called when the window opens, and when the plug-in's state changed.
    virtual void opened() {}
    virtual void state_changed() {}
    // One frame, on the GUI thread.
    virtual void frame(Ui& ui, const HostContext& host) = 0;
};

}  // namespace talvo::gui
