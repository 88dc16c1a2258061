/*
 * Turns a bank's input into one light level per frame and paints its tubes from that level. In
 * paint, update asks target_intensity for the goal, moves the fast and slow envelopes towards it
 * and blends them; the result times a tube's brightness then scales the alphas of its soft
 * rectangles. The envelopes carry over between frames, so a frame should advance them once,
 * through paint or through update but not both. tube_levels works apart from that state.
 */
#include "widgets/tube_levels.hpp"

#include <cmath>

#include "widgets/numbers.hpp"

namespace vantrel_amp_ui {
namespace {

using talvo::gui::BlurredRectShape;
using talvo::gui::Vec2;

// Time constants of the envelopes, in seconds.
constexpr float k_fast_rise = 0.02f;
constexpr float k_fast_fall = 0.24f;
constexpr float k_slow_rise = 0.11f;
constexpr float k_slow_fall = 0.82f;
constexpr float k_min_step = 1.0f / 240.0f;
// Limits the jump after a long pause: one step of 0.25 s closes about 26% of a slow fall (1 −
// exp(−0.25 / 0.82)).
constexpr float k_max_step = 0.25f;

// 0..1 with infinities at the ends and NaN at 0.
float unit(float x) { return clamp_between(x, 0.0f, 1.0f); }

// Half away from zero, clamped to a byte (NaN gives 0).
std::uint8_t byte(float x) { return saturate_to<std::uint8_t>(clamp_between(round_half_away(x), 0.0f, 255.0f)); }

bool finite_span(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool finite_positive(float x) { return std::isfinite(x) && x > 0.0f; }

// One envelope step towards `target` with time constant `tau`.
float approach(float e, float target, float step, float tau) {
    // The share of the gap closed depends on the step, so two half steps land where one whole step
    // does, apart from rounding. With step = tau = 0.02 an envelope at 0 heading for 1 reaches 1 −
    // 1/e, about 0.63.
    return unit(e + (target - e) * (1.0f - std::exp(-step / tau)));
}

// A soft rectangle: `rect` with blurred edges `blur` wide.
void soft(Painter& p, const Rect& rect, std::uint8_t radius, float blur, Rgba colour) {
    p.blurred_rect(BlurredRectShape{rect, radius, blur, colour});
}

// The toolkit's shadow of `rect` (offset 0): grown by `spread`, corner
// radius + spread (at most 255).
void glow(Painter& p, const Rect& rect, int radius, std::uint8_t spread, std::uint8_t blur, Rgba colour) {
    // Added as int so that 48 + 255 gives 303 and is cut to 255 instead of wrapping in a byte.
    const int r = radius + spread;
    soft(p, rect.grown(float(spread)), std::uint8_t(r < 255 ? r : 255), float(blur), colour);
}

std::uint8_t blur_of(float x) {
    const std::uint8_t b = byte(x);
    return b < 1 ? 1 : b;
}

struct TubeGeometry {
    float u;       // one drawing unit in points
    float height;  // the rectangle's height
    float cy;
    float tw;
    float th;
};

void paint_simple_tube(Painter& p, const TubeGeometry& g, float cx, float level, LightRgb light) {
    const Rect body{{cx - 0.5f * g.tw, g.cy - 0.5f * g.th}, {cx + 0.5f * g.tw, g.cy + 0.5f * g.th}};
    glow(p, body, 48, byte(12.0f * g.u), blur_of(54.0f * g.u),
         configured_light_color(light, 0.0f, byte(68.0f * level)));
    glow(p, body, 48, byte(8.0f * g.u), blur_of(34.0f * g.u), configured_light_color(light, 0.0f, byte(92.0f * level)));
}

void paint_detailed_tube(Painter& p, const TubeGeometry& g, float cx, float level, LightRgb light) {
    const float u = g.u, tw = g.tw, th = g.th;
    // The cap takes over once the tube is taller than a sixth of the rectangle: at th = 0.5 ×
    // height, 1.92 × th would be 0.96 of the height, so 0.32 of it is used.
    const float hh = std::fmin(1.92f * th, 0.32f * g.height);  // a NaN operand is ignored
    const float yh = g.cy + 8.0f * u;
    const Rect halo{{cx - 2.3f * tw, yh - 0.5f * hh}, {cx + 2.3f * tw, yh + 0.5f * hh}};
    const Rect body{{cx - 0.5f * tw, g.cy + u - 0.5f * th}, {cx + 0.5f * tw, g.cy + u + 0.5f * th}};
    const auto light_at = [&](float mix, float alpha) {
        return configured_light_color(light, mix, byte(alpha * level));
    };
    // Rows 1 and 2 add the light over what lies beneath and darken it only by
    // their small alpha. The light they add follows the level like the alpha
    // does, so the halo dims with the tube and is dark at level 0.
    const auto additive = [&](float alpha) {
        // The bytes go in directly, since from_unmultiplied would scale the colour down by alpha
        // as well. At level 0.5 a red of 200 and an alpha of 42 become 100 and 21.
        return Rgba{byte(float(light.r) * level), byte(float(light.g) * level), byte(float(light.b) * level),
                    byte(alpha * level)};
    };

    glow(p, halo, 32, byte(2.0f * u), blur_of(25.0f * u), additive(42.0f));
    glow(p, halo.inset(4.0f * u), 32, byte(u), blur_of(15.0f * u), additive(68.0f));
    soft(p, halo, 28, 0.0f, light_at(0.0f, 24.0f));

    glow(p, body, 8, byte(2.0f * u), blur_of(12.0f * u), light_at(0.16f, 150.0f));
    glow(p, body, 8, byte(u), blur_of(5.0f * u), light_at(0.16f, 214.0f));
    soft(p, body, 5, 0.0f, light_at(0.35f, 232.0f));
    const float bw = body.width(), bh = body.height();
    const Rect core{{body.min.x + 0.31f * bw, body.min.y + 0.12f * bh},
                    {body.max.x - 0.31f * bw, body.max.y - 0.12f * bh}};
    soft(p, core, 3, 0.0f, light_at(0.68f, 218.0f));

    const Rect base{{cx - 0.725f * tw, body.max.y - 16.0f * u}, {cx + 0.725f * tw, body.max.y}};
    glow(p, base, 8, byte(u), blur_of(8.0f * u), light_at(0.22f, 176.0f));
    soft(p, base, 7, 0.0f, light_at(0.42f, 190.0f));

    const float fy = yh + 0.5f * hh - 2.0f * u;
    const Rect foot{{cx - 2.9f * tw, fy - 4.5f * u}, {cx + 2.9f * tw, fy + 4.5f * u}};
    glow(p, foot, 6, byte(u), blur_of(12.0f * u), light_at(0.0f, 58.0f));
    soft(p, foot, 5, 0.0f, light_at(0.12f, 30.0f));
}

}  // namespace

// paint relies on this before it divides by design_width and before it reads brightness with an
// index taken from positions.
bool TubeBankConfig::is_valid() const {
    return !positions.empty() && positions.size() == brightness.size() && finite_span(positions) &&
           finite_span(brightness) && finite_positive(design_width) && finite_positive(tube_width) &&
           finite_positive(tube_height) && finite_positive(curve_exponent) && std::isfinite(center_y) &&
           center_y >= 0.0f && center_y <= 1.0f;
}

float target_intensity(const TubeBankInput& input, const TubeBankConfig& config) {
    if (!input.powered || !config.is_valid()) return 0.0f;
    const float a = clamp01(input.channel_amount);
    const float s = clamp01(input.square_amount);
    const float c = clamp01(input.curve_amount);
    const float i = clamp01(config.idle);
    const float p = config.detailed ? std::pow(c, config.curve_exponent) : c;
    const float w = config.channel_weights[input.channel > 1 ? 1 : input.channel];
    // A NaN weight makes the sum NaN: it counts as 0, so the bank goes dark.
    return unit(((w * a + i) + config.square_weight * (s * s)) + config.curve_weight * p);
}

float TubeBankState::update(const TubeBankInput& input, const TubeBankConfig& config, float dt) {
    const float t = target_intensity(input, config);
    // Clearing primed makes the bank come back at its target when power returns, not rise from 0.
    if (!input.powered) {
        *this = {};
        return 0.0f;
    }
    if (!config.smoothing || !primed) {
        primed = true;
        fast = slow = t;
        return t;
    }
    // A zero, negative or non-finite dt still advances by the minimum step, so a smoothed bank
    // keeps moving.
    const float step = std::isfinite(dt) ? clamp_between(dt, k_min_step, k_max_step) : k_min_step;
    const float f = fast, s = slow;
    // Each envelope picks its constant by its own direction, so one can rise while the other
    // falls. Going from 0 towards 1 in a step of 0.02 s gives about 0.63 fast and 0.17 slow, an
    // intensity near 0.50.
    fast = approach(f, t, step, f < t ? k_fast_rise : k_fast_fall);
    slow = approach(s, t, step, s < t ? k_slow_rise : k_slow_fall);
    return intensity();
}

float TubeBankState::intensity() const { return unit(0.72f * fast + 0.28f * slow); }

void TubeBankState::paint(Painter& p, const Rect& rect, const TubeBankInput& input, const TubeBankConfig& config,
                          float dt) {
    // Comes before update, which would take an invalid config as target 0 and pull the envelopes
    // down.
    if (!config.is_valid()) return;
    const float level = update(input, config, dt);
    if (!(level > 0.0f)) return;
    const float w = rect.width(), h = rect.height();
    // Widths scale with the rectangle's width and tube heights with its height: at width 300 and
    // design_width 600, u is 0.5 and a tube_width of 40 becomes 20.
    const TubeGeometry g{w / config.design_width, h, rect.min.y + h * config.center_y,
                         config.tube_width * (w / config.design_width), config.tube_height * h};
    for (std::size_t k = 0; k < config.positions.size(); ++k) {
        const float cx = rect.min.x + w * config.positions[k];
        const float l = unit(level * config.brightness[k]);
        if (config.detailed)
            paint_detailed_tube(p, g, cx, l, config.light_color);
        else
            paint_simple_tube(p, g, cx, l, config.light_color);
    }
}

std::vector<float> tube_levels(float x, const TubeBankConfig& config) {
    const float level = clamp01(x);
    std::vector<float> out;
    out.reserve(config.brightness.size());
    for (float b : config.brightness) {
        // NaN is passed on explicitly because unit would turn it into 0.
        const float v = level * b;
        out.push_back(std::isnan(v) ? v : unit(v));
    }
    return out;
}

Rgba configured_light_color(LightRgb light, float mix, std::uint8_t alpha) {
    if (alpha == 0) return Rgba::transparent();
    const float m = clamp01(mix);
    // With m = 0.35 a byte of 100 becomes 100 + 155 × 0.35 = 154.25, so 154.
    const auto whiten = [m](std::uint8_t c) { return byte(float(c) + (255.0f - float(c)) * m); };
    const std::uint8_t r = whiten(light.r), g = whiten(light.g), b = whiten(light.b);
    if (alpha == 255) return Rgba::opaque(r, g, b);
    return Rgba::from_unmultiplied(r, g, b, alpha);
}

}  // namespace vantrel_amp_ui
