#pragma once

// The tube-glow bank: a row of glowing valves whose light follows three
// amounts and a power flag given every frame. The caller describes the bank
// once (TubeBankConfig), keeps one TubeBankState per bank, and each frame
// hands the input and the frame time to TubeBankState::paint. Two envelopes
// of different speeds let the glow swell quickly and die away slowly.

#include <cstdint>
#include <span>
#include <vector>

#include "talvo/gui/toolkit/painter.hpp"

namespace vantrel_amp_ui {

using talvo::gui::Painter;
using talvo::gui::Rect;
using talvo::gui::Rgba;

// Red, green and blue bytes of the tube light.
struct LightRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const LightRgb&, const LightRgb&) = default;
};

// Caller-owned; the spans must outlive every call that reads the config.
struct TubeBankConfig {
    std::span<const float> positions;   // per tube: centre x as a fraction of the bank's width
    std::span<const float> brightness;  // per tube: brightness factor
    float center_y = 0.5f;              // the tubes' vertical centre, a fraction of the height
    float design_width = 1.0f;          // the rectangle's width in drawing units
    float tube_width = 1.0f;            // in drawing units
    float tube_height = 0.5f;           // a fraction of the height
    float idle = 0.0f;                  // light of every powered bank before any input
    float square_weight = 0.0f;
    float channel_weights[2] = {0.0f, 0.0f};
    float curve_weight = 0.0f;
    float curve_exponent = 1.0f;
    LightRgb light_color;
    bool smoothing = true;  // off: the light follows its target at once
    bool detailed = false;  // glass tubes and the curve exponent; off: two soft glows a tube, linear curve

    // Equal non-empty spans of finite values; design_width, tube_width,
    // tube_height and curve_exponent finite and above 0; center_y in 0..1.
    bool is_valid() const;
};

// Amounts in 0..1 (outside values are clamped, non-finite ones count as 0).
struct TubeBankInput {
    float channel_amount = 0.0f;
    float square_amount = 0.0f;
    float curve_amount = 0.0f;
    bool powered = false;
    std::uint8_t channel = 0;  // 0 or 1: which channel weight; above 1 reads the second
};

// The light of one bank between frames: starts all zero.
struct TubeBankState {
    float fast = 0.0f;
    float slow = 0.0f;
    bool primed = false;  // the envelopes hold a value

    // Advances the envelopes by `dt` seconds towards the input's target and
    // returns the intensity. Unpowered clears the state; a fresh state (or
    // smoothing off) takes the target at once.
    float update(const TubeBankInput& input, const TubeBankConfig& config, float dt);
    // 0.72 fast + 0.28 slow, clamped to 0..1, without advancing.
    float intensity() const;
    // Advances the envelopes once (as update does) and paints the bank into
    // `rect`; an invalid config paints nothing and leaves the state as it
    // was. Allocates nothing.
    void paint(Painter& painter, const Rect& rect, const TubeBankInput& input, const TubeBankConfig& config, float dt);
};

// The light the input asks for, in 0..1 (0 unpowered, for an invalid config,
// or when the weights make it NaN).
float target_intensity(const TubeBankInput& input, const TubeBankConfig& config);

// Per tube: clamp01(x × brightness) with x clamped to 0..1 (non-finite x
// counts as 0); a NaN brightness gives NaN.
std::vector<float> tube_levels(float x, const TubeBankConfig& config);

// The light moved towards white by `mix` (clamped to 0..1, non-finite is 0),
// at `alpha`: opaque at 255, transparent at 0, else premultiplied.
Rgba configured_light_color(LightRgb light, float mix, std::uint8_t alpha);

}  // namespace vantrel_amp_ui
