#pragma once

// Shared pieces of a 13-step pitch register with a power switch: the three
// accessibility descriptions, the keyboard rule between the steps, the step
// record and a cached background brush. The kit does not lay out or paint a
// register; editors build theirs from these pieces.

#include <memory>
#include <optional>
#include <string_view>

#include "talvo/gui/toolkit/accessibility.hpp"
#include "talvo/gui/toolkit/painter.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace vantrel_amp_ui {

inline constexpr unsigned k_register_steps = 13;  // steps 0..12

// One step of a register, paired by the editor with the step's rectangle.
struct PitchChoice {
    std::string_view label;  // the step's name as the player sees it ("−3 st")
};

// "The Quorl power on" / "off": a check box selected when on.
talvo::gui::AccessInfo power_access(bool on);
// "The Quorl pitch: <label>": a button, selected on the selected step.
talvo::gui::AccessInfo step_access(const PitchChoice& step, bool selected);
// "The Quorl active, selected pitch: <label>" (or "bypassed" with power off): plain text.
talvo::gui::AccessInfo register_access(bool power_on, const PitchChoice& selected);

// The keyboard rule over the 13 steps from `current` (see step_keys.hpp):
// Home 0, End 12, Right or Down one up, Left or Up one down, clamped.
std::optional<unsigned> register_key(talvo::gui::Ui& ui, unsigned current);

// A texture filling a rectangle shape: the whole texture, uv (0, 0) to (1, 1).
struct Brush {
    talvo::gui::TextureId texture;
    talvo::gui::Vec2 uv_min{0.0f, 0.0f};
    talvo::gui::Vec2 uv_max{1.0f, 1.0f};
};

// The brush kept in the Ui's per-id memory under `id`: made from `texture` by
// the first call, the same brush for every later call whatever its texture.
// When no brush is stored, everything else under the id is dropped first.
// The brush lives in the editor's Ui, so it never outlives the texture
// registry of its GuiContext.
std::shared_ptr<const Brush> background_brush(talvo::gui::Ui& ui, talvo::gui::WidgetId id,
                                              talvo::gui::TextureId texture);

}  // namespace vantrel_amp_ui
