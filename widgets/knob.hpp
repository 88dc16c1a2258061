#pragma once

// The skin knob: the kit's rotary control for one normalized parameter, with
// its cell geometry (label band, knob square, value band), its value formats
// and the small knob functions the rack strips share. Every edit (drag,
// wheel, keys, double-click or command-click reset, accessibility action) is
// reported as gestures; the knob never writes the parameter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/gesture.hpp"
#include "widgets/skin.hpp"

namespace vantrel_amp_ui {

enum class KnobSize : std::uint8_t { Small, Medium, Large };

// Font size and knob diameter of a size class, in design units.
float knob_font_size(KnobSize size);
float knob_diameter(KnobSize size);

// How a normalized value is written under the knob and read out to
// assistive technology. Texts view the caller's strings.
struct ValueFormat {
    struct Percent {};
    struct BipolarPercent {};
    struct Linear {
        float min = 0.0f;
        float max = 1.0f;
        std::uint8_t decimals = 0;
        std::string_view unit;
    };
    struct Log {
        float min = 1.0f;
        float max = 10.0f;
        std::string_view unit;
    };
    struct Choices {
        std::span<const std::string_view> texts;
    };
    struct Custom {
        std::string (*text)(float) = nullptr;
    };
    std::variant<Percent, BipolarPercent, Linear, Log, Choices, Custom> variant;

    // Both clamp v to 0..1 first (non-finite: 0).
    std::string format(float v) const;
    float physical(float v) const;  // in display units
};

struct KnobGeometry {
    Rect label_rect;
    Rect knob_rect;  // the knob's square, its only interactive area
    Rect value_rect;
    // The cell of `rect` for a size class at `scale` (font size scale × the class's).
    static KnobGeometry create(const Rect& rect, KnobSize size, float scale);
    // The same for a given font size in points.
    static KnobGeometry with_font(const Rect& rect, KnobSize size, float scale, float font);
};

// Built by the caller each frame.
struct SkinKnob {
    std::uint32_t param_id = 0;
    std::string_view label;
    std::string_view group;                       // may be empty
    std::optional<std::string_view> short_label;  // painted instead of `label`
    ValueFormat format;
    float value = 0.0f;
    float default_value = 0.0f;
    bool stepped = false;
    std::uint32_t steps = 0;
    bool bipolar = false;
    bool bypassed = false;
    KnobSize size = KnobSize::Medium;
    float min_font = 0.0f;        // points
    float label_tracking = 0.0f;  // design units; 0 or less paints plain text
    float face_brightness = 1.0f;

    // Lays the cell out in `rect` (font at least `min_font`) and shows it.
    talvo::gui::Response show(talvo::gui::Ui& ui, const Rect& rect, float scale, const Skin& skin,
                              GestureSink& sink) const;
    // Input, accessibility, hover text and painting for one frame.
    talvo::gui::Response show_at(talvo::gui::Ui& ui, const KnobGeometry& geometry, float scale, const Skin& skin,
                                 GestureSink& sink) const;
    // "<group> <label>, <value text>[, bypassed]".
    std::string accessible_label(float v) const;
};

// v clamped to 0..1; non-finite gives 0.
float sanitize(float v);
// sanitize, then snapped to one of `steps` equal steps when stepped (steps ≥ 2).
float quantize(float v, bool stepped, std::uint32_t steps);
// The dragged value: 220 × scale points of upward travel cover the range (1320 × scale fine).
float drag_value(float accumulator, float dy, bool fine, float scale);
// The value a navigation key gives (Up/Right +step, Down/Left −step, Page
// ±10 steps, Home 0, End 1), quantized; none for other keys.
std::optional<float> key_target(float v, talvo::gui::Key key, bool fine, bool stepped, std::uint32_t steps);
// Radians from straight up: −3π/4 at 0, 0 at 0.5, +3π/4 at 1 (non-finite: −3π/4).
float value_angle(float v);
// The value arc: (0, v), or between v and the centre 0.5 when bipolar.
std::pair<float, float> arc_span(float v, bool bipolar);
// Fixed(|x|, decimals) with "+" or "-" unless it prints as zero (or NaN),
// then a space and the unit when there is one. ("signed" is a keyword.)
std::string signed_text(float x, std::uint8_t decimals, std::string_view unit);
// Fixed-point text with exactly `decimals` digits after the point
// (std::to_chars: locale-free, nearest decimal of the exact value, exact ties to even).
std::string fixed_text(float x, std::uint8_t decimals);
// A label holding a digit, or a capital Q at the end or before a
// non-alphabetic character: painted in the monospace family.
bool technical_label(std::string_view text);
struct LabelFont {
    float size = 0.0f;
    talvo::gui::FontFamily family = talvo::gui::FontFamily::Proportional;
    friend bool operator==(const LabelFont&, const LabelFont&) = default;
};
LabelFont label_font(std::string_view text, float size);
// The value this frame's accessibility requests for `id` ask for: the last
// set-value, then one step up or down when increments and decrements differ.
std::optional<float> accessibility_target(const talvo::gui::Ui& ui, talvo::gui::WidgetId id, bool stepped,
                                          std::uint32_t steps, float v);

}  // namespace vantrel_amp_ui
