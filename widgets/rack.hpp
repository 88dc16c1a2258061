#pragma once

// The rack: one effect unit of a signal chain per horizontal strip (slot
// number in the leading cap, enable lamp button, name with an optional mode
// selector, up to four knobs, an expand button, the trailing cap, and a
// second row of further knobs while expanded), and a column that stacks
// strips, shrinking them down to 78 % of the caller's scale and scrolling
// below that. Strips report what the user did in the frame; the column keeps
// which strip is expanded (at most one) in a RackColumnState that the caller
// loads and stores under an id of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/ui.hpp"
#include "talvo/gui/toolkit/widget_id.hpp"
#include "widgets/gesture.hpp"
#include "widgets/knob.hpp"
#include "widgets/selector.hpp"
#include "widgets/skin.hpp"

namespace vantrel_amp_ui {

// The geometry of one strip, in points.
struct RackStripLayout {
    std::vector<Rect> knob_rects;  // up to four main-row cells
    std::vector<Rect> more_rects;  // second-row cells; empty unless more_shown
    Rect rect;                     // the strip, unchanged
    Rect row_rect;                 // the main row, the top band
    Rect lead_rect;
    Rect tail_rect;
    Rect lamp_rect;
    Rect name_rect;
    std::optional<Rect> selector_rect;  // with at least one choice
    std::optional<Rect> expand_rect;    // with more knobs
    bool more_shown = false;
    Rect body_rect;  // below the main row, between the caps

    // The strip's geometry for the counts (`new` is a C++ keyword).
    static RackStripLayout create(const Rect& rect, float scale, float lead_ratio, std::size_t knob_count,
                                  std::size_t choice_count, std::size_t more_count);
};

// What the user did with one strip in one frame.
struct RackStripOutput {
    std::optional<std::size_t> choice;  // mode segment picked (its gestures already sent)
    bool expand_clicked = false;
    std::optional<bool> enable;  // new enable state (the lamp's gestures already sent)
    friend bool operator==(const RackStripOutput&, const RackStripOutput&) = default;
};

// Built by the caller each frame; texts and lists view the caller's data.
struct RackStrip {
    std::string_view name;
    std::span<const SkinKnob> knobs;       // the first four are shown
    std::span<const SkinKnob> more_knobs;  // any: the strip is expandable
    std::optional<Selector> mode;
    std::uint32_t enable_param = 0;
    bool enabled = false;
    bool expanded = false;  // names the expand button "Hide more" / "LESS"

    RackStripLayout layout(const Rect& rect, float scale, const Skin& skin) const;
    // Paints the strip and runs its widgets; `slot` 0 paints no number.
    RackStripOutput show(talvo::gui::Ui& ui, const Rect& rect, float scale, const Skin& skin, std::uint64_t slot,
                         GestureSink& sink) const;
};

// A strip name in the panel look: 1.06 × size, letter-spaced
// 2s × min(size / 16s, 1), from the rectangle's left edge, vertically centred.
void paint_strip_name(Painter& painter, const Rect& rect, std::string_view name, float size, float scale,
                      const Skin& skin, bool bypassed);

// The geometry of a column.
struct RackColumnLayout {
    std::vector<Rect> rects;  // one per strip, top to bottom
    float scale = 0.0f;       // the strips' scale
    float content_height = 0.0f;
    bool scrolls = false;

    // `expandable` has one entry per strip.
    static RackColumnLayout create(const Rect& rect, float scale, const std::vector<bool>& expandable,
                                   std::optional<std::size_t> expanded);
};

// The column's memory between frames, a value in the Ui's IdMemory.
struct RackColumnState {
    std::optional<std::size_t> expanded;
    friend bool operator==(const RackColumnState&, const RackColumnState&) = default;

    // The value under `id`, or none expanded.
    static RackColumnState load(talvo::gui::Ui& ui, talvo::gui::WidgetId id);
    void store(talvo::gui::Ui& ui, talvo::gui::WidgetId id) const;
};

// Design heights of a strip in a column.
inline constexpr float k_rack_collapsed_height = 80.0f;
inline constexpr float k_rack_expanded_height = 146.0f;
// The scroll bar's width in design units at the caller's scale.
inline constexpr float k_rack_scroll_bar = 12.0f;

// The scroll area's id of a column: a fixed salt with the strips' names in order.
talvo::gui::WidgetId rack_scroll_id(std::span<const RackStrip> strips);

// Shows the strips (slot numbers from 1), fitted or in a scroll area, and
// applies expand clicks to `state` (effective in the next frame's layout).
std::vector<RackStripOutput> rack_column(talvo::gui::Ui& ui, const Rect& rect, float scale, const Skin& skin,
                                         std::span<const RackStrip> strips, RackColumnState& state, GestureSink& sink);

}  // namespace vantrel_amp_ui
