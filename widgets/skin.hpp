#pragma once

// The kit's look record and the painters every widget shares: the keyboard
// focus outline, recessed wells and stretched textures. Lengths are design
// units times the caller's scale; colours premultiplied.

#include <optional>

#include "talvo/gui/toolkit/color.hpp"
#include "talvo/gui/toolkit/geometry.hpp"
#include "talvo/gui/toolkit/painter.hpp"

namespace vantrel_amp_ui {

using talvo::gui::Painter;
using talvo::gui::Rect;
using talvo::gui::Rgba;
using talvo::gui::TextureId;
using talvo::gui::Vec2;

// Filled by the host editor every frame; the kit only reads it. A texture that
// is absent makes the widget draw that element itself.
struct Skin {
    std::optional<TextureId> knob_face;
    std::optional<TextureId> rack_panel;
    std::optional<TextureId> rack_cap_left;
    std::optional<TextureId> rack_cap_right;
    std::optional<TextureId> lamp_on;
    std::optional<TextureId> lamp_off;
    std::optional<TextureId> footswitch_up;
    std::optional<TextureId> footswitch_down;
    Rgba accent;              // lit lamp, selected segment, knob arc
    Rgba text;                // captions, focus outline, high-contrast strokes
    Rgba dim;                 // unselected captions, footswitch label
    Rgba dark;                // rack panel fill without panel textures
    Rgba line;                // bezel and footswitch rings, segment and well outlines
    float lead_ratio = 0.0f;  // rack strip cap width per row height
    bool high_contrast = false;
    bool reduced_motion = false;
    bool panel_look = false;
    bool recessed_wells = false;

    // The keyboard-focus outline around a widget's rectangle: grown by 2s,
    // radius round(2s), 1.5s wide (2s in high contrast), in `text`, outside.
    void paint_focus(Painter& painter, const Rect& rect, float scale) const;
};

// A recessed well: a dark translucent fill with three shading lines along its
// top inside and a faint highlight just below it; in high contrast only an
// inside outline in `line`. `width` is the line width (normally the scale).
void paint_well(Painter& painter, const Rect& rect, float radius, float width, const Skin& skin);

// The whole texture stretched over `rect`, multiplied by `tint`.
void paint_texture(Painter& painter, TextureId texture, const Rect& rect, Rgba tint);

}  // namespace vantrel_amp_ui
