#pragma once

// The segmented selector: one segment per named choice of a stepped
// parameter, side by side (show) or stacked (show_stacked). A choice made by
// pointer or keyboard is sent as one complete edit of the choice's
// normalized value and returned as its index. The pure pieces (layouts, the
// index/value mapping, caption abbreviation and fitting) are exposed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/gesture.hpp"
#include "widgets/skin.hpp"

namespace vantrel_amp_ui {

// Built by the host editor each frame; the texts view the caller's strings.
struct Selector {
    std::string_view label;                     // prefix of every segment's accessibility label
    std::span<const std::string_view> choices;  // one caption per choice, in value order
    std::uint32_t param_id = 0;
    float value = 0.0f;     // the parameter's normalized value
    bool bypassed = false;  // dims accents and captions

    // Segments in a row, 2s apart.
    std::optional<std::size_t> show(talvo::gui::Ui& ui, const Rect& rect, float scale, const Skin& skin,
                                    GestureSink& sink) const;
    // Segments from top to bottom, `gap` points apart.
    std::optional<std::size_t> show_stacked(talvo::gui::Ui& ui, const Rect& rect, float gap, float scale,
                                            const Skin& skin, GestureSink& sink) const;
    // The one routine behind both: interaction and keys per segment, caption
    // fitting, wells, colours, painting. Returns the choice made this frame.
    std::optional<std::size_t> show_segments(talvo::gui::Ui& ui, const Rect& rect, bool stacked, float gap, float scale,
                                             const Skin& skin, GestureSink& sink) const;
};

// n rectangles side by side, `gap` apart, each max((width − gap(n − 1)) / n, 0)
// wide (0 for NaN) and as high as `rect`.
std::vector<Rect> segment_rects(const Rect& rect, std::size_t n, float gap);
// The same from top to bottom.
std::vector<Rect> stacked_segment_rects(const Rect& rect, std::size_t n, float gap);

// The choice a normalized value selects: round(v (n − 1)) half away from zero
// with v clamped to 0..1 (non-finite: 0), limited to n − 1; 0 below 2 choices.
std::size_t selector_index(float value, std::size_t n);
// The normalized value of choice min(index, n − 1): index / (n − 1); 0 below 2 choices.
float selector_value(std::size_t index, std::size_t n);

// The first character, then every later one that is not an upper-case A, E,
// I, O or U (Unicode scalars): PLATE → PLT, Room → Room.
std::string short_segment_label(std::string_view text);

// Captions fitted to one segment: the font size and each caption, whole when
// it fits the available width, else abbreviated and cut from the end until it
// fits or one character is left. "Fits" allows 0.01 points of float rounding.
struct FittedLabels {
    float font = 0.0f;
    float available = 0.0f;
    std::vector<std::string> labels;
};
FittedLabels fitted_labels(talvo::gui::Painter& painter, const Rect& segment,
                           std::span<const std::string_view> captions, float scale);
std::vector<std::string> fit_segment_labels(talvo::gui::Painter& painter, std::span<const std::string_view> captions,
                                            float font, float available);

}  // namespace vantrel_amp_ui
