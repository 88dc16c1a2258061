#pragma once

// The pedal's on/off controls: an indicator lamp (paint_lamp), a clickable
// lamp with an ON/BYPASS caption (lamp_button) and a stomp switch with its own
// lamp, label and caption (Footswitch). The interactive two toggle a switch
// parameter by sending one complete edit and report the new state; power_on
// is the one rule that reads a normalized value as a switch state.

#include <cstdint>
#include <optional>
#include <string_view>

#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/gesture.hpp"
#include "widgets/skin.hpp"

namespace vantrel_amp_ui {

// What lamp_button and Footswitch::show report: the toolkit's response (hover,
// focus, ...) and, when activated this frame, the new state.
struct SwitchResponse {
    talvo::gui::Response response;
    std::optional<bool> new_state;
};

// False for NaN and infinities; otherwise whether the value clamped to 0..1
// is at least 0.5.
bool power_on(float value);

// A round lamp at (cx, cy). `level` is its brightness (0..1, the caller's
// fade): lit from 0.5 (the lit texture, or the lit high-contrast disc); a NaN
// level is off.
void paint_lamp(Painter& painter, float cx, float cy, float radius, float level, const Skin& skin);

// The high-contrast lamp on a surface of one colour, `ground`: a disc filled
// with `ink` when lit and with `ground` when not, ringed 2 points wide in
// `ink`. paint_lamp's high-contrast look is this lamp in the skin's `text` on
// black; on a light surface the ink is dark, so the lamp keeps its contrast.
void paint_contrast_lamp(Painter& painter, Vec2 centre, float radius, bool lit, Rgba ink, Rgba ground);

// A lamp with a caption below it; activation (click, Enter or Space while
// focused, an accessibility click) toggles `on`.
SwitchResponse lamp_button(talvo::gui::Ui& ui, const Rect& rect, float scale, const Skin& skin, std::uint32_t param_id,
                           std::string_view label, bool on, GestureSink& sink);

// A stomp switch, built by the host editor each frame. `label` views the
// caller's string for that frame.
struct Footswitch {
    std::string_view label;
    std::uint32_t param_id = 0;
    bool on = false;

    SwitchResponse show(talvo::gui::Ui& ui, const Rect& rect, float scale, const Skin& skin, GestureSink& sink) const;
};

}  // namespace vantrel_amp_ui
