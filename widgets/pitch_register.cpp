/*
 * Builds the accessibility records of a stepped pitch control and its power switch, moves its
 * selection by keyboard, and caches its background brush. The record builders depend on their
 * arguments alone, so the caller passes the current state each time it describes a widget. Only
 * the brush is kept between calls, in the Ui's per-id memory.
 */
#include "widgets/pitch_register.hpp"

#include <string>

#include "widgets/step_keys.hpp"

namespace vantrel_amp_ui {

using talvo::gui::AccessAction;
using talvo::gui::AccessInfo;
using talvo::gui::AccessRole;

AccessInfo power_access(bool on) {
    AccessInfo info;
    info.role = AccessRole::CheckBox;
    info.enabled = true;
    info.selected = on;
    info.label = on ? "The Quorl power on" : "The Quorl power off";
    info.actions = AccessAction::Click | AccessAction::Focus;
    return info;
}

AccessInfo step_access(const PitchChoice& step, bool selected) {
    AccessInfo info;
    info.role = AccessRole::Button;
    info.enabled = true;
    info.selected = selected;
    info.label = "The Quorl pitch: " + std::string(step.label);
    info.actions = AccessAction::Click | AccessAction::Focus;
    return info;
}

AccessInfo register_access(bool power_on, const PitchChoice& selected) {
    AccessInfo info;
    info.role = AccessRole::Label;
    info.enabled = true;
    info.label = std::string("The Quorl ") + (power_on ? "active" : "bypassed") +
                 ", selected pitch: " + std::string(selected.label);
    return info;
}

std::optional<unsigned> register_key(talvo::gui::Ui& ui, unsigned current) {
    // The helper takes the last index, not the count, so 13 steps pass 12.
    return take_step_key(ui, current, k_register_steps - 1);
}

std::shared_ptr<const Brush> background_brush(talvo::gui::Ui& ui, talvo::gui::WidgetId id,
                                              talvo::gui::TextureId texture) {
    using Stored = std::shared_ptr<const Brush>;
    talvo::gui::IdMemory& memory = ui.memory();
    // A stored null pointer counts as no brush, so the caller gets a usable pointer either way.
    if (std::optional<Stored> brush = memory.get<Stored>(id); brush && *brush) return *brush;
    memory.remove_all(id);
    auto brush = std::make_shared<const Brush>(Brush{texture, {0.0f, 0.0f}, {1.0f, 1.0f}});
    memory.set<Stored>(id, brush);
    return brush;
}

}  // namespace vantrel_amp_ui
