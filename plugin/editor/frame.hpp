#pragma once

// The editor's whole frame, drawn anew every frame from the window size, the
// parameter record, the meters, the note word and the Session, then a
// redraw asked for 33 ms later.

#include <cstdint>
#include <string>

#include "plugin/editor/os_query.hpp"
#include "plugin/editor/session.hpp"
#include "plugin/lib/params.hpp"
#include "talvo/gui/toolkit/color.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/skin.hpp"

namespace quorl::editor {

inline constexpr talvo::gui::Rgba k_background = talvo::gui::Rgba::opaque(8, 10, 11);
inline constexpr talvo::gui::Rgba k_lit = talvo::gui::Rgba::opaque(236, 250, 255);
inline constexpr talvo::gui::Rgba k_bypass_dim = talvo::gui::Rgba::black(110);
inline constexpr talvo::gui::Rgba k_meter_over = talvo::gui::Rgba::opaque(240, 70, 50);
inline constexpr talvo::gui::Rgba k_in_tune_halo{49, 66, 73, 77};

// The meter ids: input left/right, output left/right.
inline constexpr std::uint32_t k_meter_in_left = 0x1000000;
inline constexpr std::uint32_t k_meter_in_right = 0x1000001;
inline constexpr std::uint32_t k_meter_out_left = 0x1000002;
inline constexpr std::uint32_t k_meter_out_right = 0x1000003;

// Seconds the power and step animations take, and the needle's.
inline constexpr float k_move_seconds = 0.18f;
inline constexpr float k_needle_seconds = 0.08f;
// The note disappears this long after the process-call count last moved.
inline constexpr double k_note_hold_seconds = 0.5;
inline constexpr float k_redraw_seconds = 0.033f;

// The frame's look record for the widget kit (textures not yet picked).
vantrel_amp_ui::Skin frame_skin(bool high_contrast, bool reduced_motion);

// The look of the editor's tooltips at layout scale `scale`: the body face
// (the proportional family) at the small-text size max(13·scale, 11), lines
// of at most 300·scale, in the frame's colours (white on black with a white
// border in high contrast).
talvo::gui::TooltipLook tooltip_look(talvo::gui::Ui& ui, float scale, bool high_contrast);

// c1 → c2 at t, per channel round(c1 + (c2 − c1)·t), as an unmultiplied colour.
talvo::gui::Rgba mix(talvo::gui::Rgba c1, talvo::gui::Rgba c2, float t);

// The larger of the two, ignoring one NaN (both NaN give NaN).
float meter_peak(float left, float right);
// The bar's share of its track: none (negative) for a peak that is not
// finite or at most 1e-6, else clamp((20·log10(peak) + 60) / 66, 0, 1).
float meter_level(float peak);

// What the note display shows in this frame.
struct NoteView {
    bool shown = false;
    std::int32_t note = 0;
    std::int32_t cents = 0;
    bool in_tune() const { return shown && cents >= -5 && cents <= 5; }
};

// Reads the word, then (unless it is the no-note word) the counter; updates
// the session's note watch with `now` (seconds of the GUI's input clock).
NoteView decide_note(const LiveNote& live, Session& session, double now);
// "E2", "F#3", "C-1": the name by note mod 12, the octave floor(note / 12) − 1.
std::string note_name(std::int32_t note);

// One frame of the editor.
void draw(talvo::gui::Ui& ui, const talvo::gui::HostContext& host, Session& session, const QuorlParams& params,
          OsQuery& os);

}  // namespace quorl::editor
