#pragma once

// The look of everything the toolkit draws by itself (tooltips, its own
// widgets, focus rings), as one record an editor adjusts at creation. Colours
// are 8-bit RGBA; widget looks per interaction state.

#include <cstdint>
#include <optional>

#include "talvo/gui/toolkit/color.hpp"

struct ImGuiStyle;

namespace talvo::gui {

struct WidgetLook {
    float bg_stroke_width = 0.0f;
    Rgba bg_stroke;
    float fg_stroke_width = 1.0f;
    Rgba fg_stroke;
    Rgba fill;
    Rgba weak_fill;
    std::uint8_t radius = 0;
    friend bool operator==(const WidgetLook&, const WidgetLook&) = default;
};

struct EditorStyle {
    std::optional<Rgba> text_override;  // every toolkit-drawn text
    Rgba panel_background;
    Rgba window_background;
    Rgba extreme_background;  // text fields, wells
    Rgba faint_background;
    Rgba selection_fill;
    float selection_stroke_width = 1.0f;
    Rgba selection_stroke;
    Rgba hyperlink;
    WidgetLook noninteractive;
    WidgetLook inactive;
    WidgetLook hovered;
    WidgetLook active;
    friend bool operator==(const EditorStyle&, const EditorStyle&) = default;

    // The framework's dark style: the toolkit's dark colours, all toolkit
    // text (230, 230, 235), faint background and non-interactive fill
    // (46, 46, 56), non-interactive foreground stroke 1.0 wide in
    // (140, 140, 153), 1.0-wide foreground strokes for the other states.
    static EditorStyle framework_dark();
};

// Writes the record into the toolkit's style (colours as given, unmultiplied
// for opaque colours; the GUI context premultiplies afterwards). Where the
// toolkit has no slot (hyperlinks) nothing is written.
void apply_editor_style(const EditorStyle& style, ImGuiStyle& target);

}  // namespace talvo::gui
