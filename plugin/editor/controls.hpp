#pragma once

// The editor's two controls: the 13-step pitch register (the drop, id 103)
// and the power column with its foot switch (id 16). Their input runs before
// any painting so that the rest of the frame paints the new state; each
// change reaches the host through the frame's host context as an edit
// gesture (a drag in the register is one long gesture, everything else a
// complete gesture of its own).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/editor/layout.hpp"
#include "plugin/editor/session.hpp"
#include "talvo/gui/toolkit/accessibility.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/painter.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/skin.hpp"

namespace quorl::editor {

inline const talvo::gui::WidgetId k_register_id = talvo::gui::WidgetId::from("kelvane-register");
inline const talvo::gui::WidgetId k_power_column_id = talvo::gui::WidgetId::from("kelvane-power");
// Where the register keeps its wheel remainder (an f32) between frames.
inline const talvo::gui::WidgetId k_register_scroll_id = k_register_id.with("scroll");

inline constexpr talvo::gui::Rgba k_hover_fill{10, 10, 10, 10};
inline constexpr talvo::gui::Rgba k_slot_top = talvo::gui::Rgba::opaque(7, 9, 10);
inline constexpr talvo::gui::Rgba k_slot_bottom = talvo::gui::Rgba::opaque(18, 21, 23);
inline constexpr talvo::gui::Rgba k_foot_pressed_tint = talvo::gui::Rgba::opaque(191, 191, 191);
inline constexpr talvo::gui::Rgba k_foot_hover_ring{28, 28, 28, 28};
inline constexpr talvo::gui::Rgba k_off_grey = talvo::gui::Rgba::opaque(160, 160, 160);

// The normalized value of step k: (12 − k) / 12.
double step_normalized(int step);

// The spoken interval of each step.
extern const std::array<std::string_view, 13> k_interval_names;
// "on" or "bypassed".
std::string_view state_word(bool power);

// The register's, the power column's and the view toggles' descriptions
// and tooltips.
talvo::gui::AccessInfo register_description(int step, bool power);
std::string register_tooltip(int step);
talvo::gui::AccessInfo power_description(bool power);
std::string power_tooltip(bool power);
talvo::gui::AccessInfo toggle_description(int toggle, bool on);
std::string_view toggle_tooltip(int toggle);

struct RegisterInput {
    int step = 0;
    talvo::gui::Response response;
};

struct FootInput {
    bool power = false;
    talvo::gui::Response response;
};

// The register's input, description and tooltip. `power` is the word as read
// at the frame's start; the returned step is the one the rest of the frame
// paints.
RegisterInput register_input(talvo::gui::Ui& ui, const Layout& layout, const talvo::gui::HostContext& host,
                             Session& session, int step, bool power);
// The power column's input, description and tooltip.
FootInput foot_input(talvo::gui::Ui& ui, const Layout& layout, const talvo::gui::HostContext& host, bool power);

// The travelling highlight: between the steps floor(a) and ceil(a), each
// clamped to 0..12, at the fraction a − floor(a).
talvo::gui::Rect slot_rect(const Layout& layout, float a);

// What the painting of both controls takes from the frame.
struct ControlsLook {
    const Layout& layout;
    const vantrel_amp_ui::Skin& skin;
    bool hc = false;
    bool rm = false;
    bool power = false;
    int step = 0;
    float p = 0.0f;  // power animation
    float a = 0.0f;  // step animation
};

void paint_register(talvo::gui::Ui& ui, talvo::gui::Painter& painter, const ControlsLook& look,
                    const talvo::gui::Response& response);
void paint_power_column(talvo::gui::Ui& ui, talvo::gui::Painter& painter, const ControlsLook& look,
                        const talvo::gui::Response& response);
// The pressed foot switch's shading: three arcs of 40 black segments, darkest
// at the top.
void paint_rim_shade(talvo::gui::Painter& painter, talvo::gui::Vec2 centre, float r, float s);

}  // namespace quorl::editor
