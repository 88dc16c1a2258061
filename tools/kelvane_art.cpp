// kelvane_art: draws the Kelvane editor's four images procedurally and
// writes them as PNG files into a folder:
//   plate.png     1920 × 1200 RGB   the background plate, at twice the design size
//   lamp-on.png   64 × 64 RGBA      the lamp lit
//   lamp-off.png  64 × 64 RGBA      the lamp unlit
//   foot-up.png   288 × 288 RGBA    the foot switch seen from above
// Everything is deterministic (fixed seeds, no clock): running it again gives
// the same pixels. The plate's features follow the editor's design geometry.
//
// Usage: kelvane_art <output folder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/editor/design_geometry.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/toolkit/image.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

namespace design = quorl::editor::design;
using talvo::gui::Image;

constexpr float k_plate_scale = 2.0f;  // plate pixels per design unit
constexpr int k_supersamples = 4;      // per axis, for shape edges

// ---- numbers -------------------------------------------------------------

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
float smoothstep(float a, float b, float x) {
    const float t = clamp01((x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}

// A hash of a lattice point and a seed, in [0, 1).
float hash01(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint64_t h = (std::uint64_t(std::uint32_t(x)) << 32) ^ std::uint32_t(y);
    h ^= std::uint64_t(seed) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return float(h >> 40) / float(1u << 24);
}

// Smooth value noise in [0, 1).
float value_noise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const auto ix = std::int32_t(fx), iy = std::int32_t(fy);
    const float tx = smoothstep(0, 1, x - fx), ty = smoothstep(0, 1, y - fy);
    const float a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    const float c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal noise in about [0, 1).
float fbm(float x, float y, std::uint32_t seed, int octaves) {
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * value_noise(x, y, seed + std::uint32_t(o) * 101u);
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

// ---- colours and shapes --------------------------------------------------

struct Colour {
    float r, g, b;
};
Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour scaled(Colour c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Colour plus(Colour c, float v) { return {c.r + v, c.g + v, c.b + v}; }

std::uint8_t to_byte(float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }

// Signed distance to a rounded rectangle given by its centre and half sizes.
float rounded_box_distance(float px, float py, float cx, float cy, float hw, float hh, float radius) {
    const float qx = std::abs(px - cx) - (hw - radius);
    const float qy = std::abs(py - cy) - (hh - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// A rounded rectangle on the plate, from a design box.
struct PlateBox {
    float cx, cy, hw, hh, radius;
    explicit PlateBox(design::Box b, float radius_units)
        : cx(b.centre_x() * k_plate_scale),
          cy(b.centre_y() * k_plate_scale),
          hw(b.width * k_plate_scale / 2),
          hh(b.height * k_plate_scale / 2),
          radius(radius_units * k_plate_scale) {}
    float distance(float x, float y) const { return rounded_box_distance(x, y, cx, cy, hw, hh, radius); }
};

// Fraction of pixel (x, y) inside the shape (distance < 0), from a grid of
// samples.
template <typename Distance>
float coverage(const Distance& distance, int x, int y) {
    // Far from the edge every sample agrees.
    const float centre = distance(float(x) + 0.5f, float(y) + 0.5f);
    if (centre > 1.0f) return 0.0f;
    if (centre < -1.0f) return 1.0f;
    int inside = 0;
    for (int sy = 0; sy < k_supersamples; ++sy) {
        for (int sx = 0; sx < k_supersamples; ++sx) {
            const float px = float(x) + (float(sx) + 0.5f) / k_supersamples;
            const float py = float(y) + (float(sy) + 0.5f) / k_supersamples;
            inside += distance(px, py) < 0.0f;
        }
    }
    return float(inside) / float(k_supersamples * k_supersamples);
}

// A straight-alpha canvas.
struct Canvas {
    int width, height;
    std::vector<Colour> colour;
    std::vector<float> alpha;
    Canvas(int w, int h) : width(w), height(h), colour(std::size_t(w) * std::size_t(h)), alpha(colour.size(), 1.0f) {}
    Colour& at(int x, int y) { return colour[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    float& alpha_at(int x, int y) { return alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }

    Image to_image() const {
        Image image;
        image.width = width;
        image.height = height;
        image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
        for (std::size_t i = 0; i < colour.size(); ++i) {
            const std::uint8_t a = to_byte(alpha[i] * 255.0f);
            // Premultiplied, as the PNG writer takes it.
            const float k = float(a) / 255.0f;
            image.rgba[i * 4 + 0] = a == 0 ? 0 : to_byte(colour[i].r * k);
            image.rgba[i * 4 + 1] = a == 0 ? 0 : to_byte(colour[i].g * k);
            image.rgba[i * 4 + 2] = a == 0 ? 0 : to_byte(colour[i].b * k);
            image.rgba[i * 4 + 3] = a;
        }
        return image;
    }
};

// Paints `shade(x, y)` where the shape covers the pixel.
template <typename Distance, typename Shade>
void paint(Canvas& canvas, const Distance& distance, const Shade& shade) {
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            const float c = coverage(distance, x, y);
            if (c <= 0.0f) continue;
            canvas.at(x, y) = mix(canvas.at(x, y), shade(float(x) + 0.5f, float(y) + 0.5f), c);
        }
    }
}

// Light from the upper left: +1 on edges facing it, -1 on edges facing away,
// for a point at (dx, dy) from a shape's centre.
float facing_light(float dx, float dy) {
    const float length = std::hypot(dx, dy);
    if (length == 0.0f) return 0.0f;
    return -(dx + dy) / (length * std::numbers::sqrt2_v<float>);
}

// ---- the plate -----------------------------------------------------------

constexpr Colour k_metal{17, 25, 27};
constexpr Colour k_metal_dark{7, 11, 12};
constexpr Colour k_metal_light{30, 42, 44};
constexpr Colour k_patina{26, 50, 50};
constexpr Colour k_teal{52, 140, 150};

// Weathered teal-black metal.
Colour weathered_metal(float x, float y, float smoothness) {
    const float broad = fbm(x / 220.0f, y / 220.0f, 11, 5);
    const float stains = fbm(x / 60.0f, y / 60.0f, 23, 4);
    const float grain = hash01(std::int32_t(x), std::int32_t(y), 37) - 0.5f;
    const float streak = value_noise(x / 400.0f, y / 7.0f, 41) - 0.5f;  // faint vertical brushing
    Colour c =
        broad < 0.5f ? mix(k_metal_dark, k_metal, broad * 2.0f) : mix(k_metal, k_metal_light, (broad - 0.5f) * 2.0f);
    c = mix(c, k_patina, smoothstep(0.62f, 0.8f, stains) * 0.55f * (1.0f - smoothness));
    c = scaled(c, 1.0f - smoothstep(0.7f, 0.9f, 1.0f - stains) * 0.35f * (1.0f - smoothness));
    return plus(c, grain * (7.0f - 4.0f * smoothness) + streak * 4.0f);
}

// The lattice frame: two families of diagonal grooves.
Colour lattice(float x, float y) {
    Colour c = weathered_metal(x, y, 0.0f);
    constexpr float spacing = 28.0f;
    float shade = 1.0f;
    for (const float u : {(x + y) / spacing, (x - y + 4000.0f) / spacing}) {
        const float f = u - std::floor(u);  // 0..1 across one cell
        const float groove = 1.0f - smoothstep(0.0f, 0.09f, std::min(f, 1.0f - f));
        const float lip = smoothstep(0.09f, 0.13f, f) * (1.0f - smoothstep(0.13f, 0.2f, f));
        shade *= 1.0f - 0.55f * groove;
        shade += 0.18f * lip;
    }
    return scaled(c, shade);
}

struct PlateFeatures {
    PlateBox left{design::k_left_panel, 6};
    PlateBox right{design::k_right_panel, 6};
    PlateBox title{design::k_title_rect, 10};
    PlateBox tunnel{design::k_note_area, 5};
    PlateBox slots[2] = {PlateBox(design::k_meter_slots[0], 3), PlateBox(design::k_meter_slots[1], 3)};
    float recess_x = design::k_foot_recess.x * k_plate_scale;
    float recess_y = design::k_foot_recess.y * k_plate_scale;
    float recess_r = design::k_foot_recess.radius * k_plate_scale;
};

// A bevelled, recessed panel face.
Colour panel_face(const PlateBox& box, float x, float y) {
    Colour c = weathered_metal(x, y, 0.6f);
    const float d = -box.distance(x, y);  // depth inside the edge
    const float rim = 1.0f - smoothstep(0.0f, 7.0f, d);
    c = plus(c, rim * 26.0f * facing_light(-(x - box.cx) / box.hw, -(y - box.cy) / box.hh));
    return scaled(c, 1.0f - 0.25f * rim);
}

// A dark inset (slot, well) with its upper inner edge in shadow and a lit lower lip.
Colour inset_face(const PlateBox& box, float x, float y, Colour floor) {
    const float d = -box.distance(x, y);
    const float depth = smoothstep(0.0f, 8.0f, d);
    Colour c = mix(scaled(floor, 0.45f), floor, depth);
    c = plus(c, (hash01(std::int32_t(x), std::int32_t(y), 53) - 0.5f) * 3.0f);
    const float lip = 1.0f - smoothstep(0.0f, 2.5f, d);
    const float from_top = (y - (box.cy - box.hh)) / (2.0f * box.hh);
    return plus(c, lip * 30.0f * smoothstep(0.5f, 1.0f, from_top));
}

// The note window: a teal tunnel receding to a dark centre.
Colour tunnel_face(const PlateBox& box, float x, float y) {
    const float dx = (x - box.cx) / box.hw, dy = (y - box.cy) / box.hh;
    const float t = std::max(std::max(std::abs(dx), std::abs(dy)), 1e-3f);  // 1 at the window's edge
    const float depth = std::log2(1.0f / t);                                // 0 at the edge, grows inwards
    Colour c = scaled(k_teal, std::pow(t, 1.3f) * 0.55f + 0.02f);
    // Rings at equal steps of depth: the tunnel's ribs.
    const float rib = depth * 4.0f - std::floor(depth * 4.0f);
    const float rib_line = 1.0f - smoothstep(0.0f, 0.12f, std::min(rib, 1.0f - rib));
    c = mix(c, scaled(k_teal, 0.9f), rib_line * 0.45f * std::pow(t, 0.8f));
    // The corner seams where the walls meet.
    const float seam = 1.0f - smoothstep(0.0f, 0.02f, std::abs(std::abs(dx) - std::abs(dy)));
    c = mix(c, scaled(k_teal, 0.8f), seam * 0.35f * t);
    // A faint glow at the far end and some grime.
    c = plus(c, 14.0f * std::exp(-t * t * 40.0f));
    c = scaled(c, 0.85f + 0.3f * fbm(x / 40.0f, y / 40.0f, 61, 3));
    // Shadow under the window's upper edge.
    const float below_top = (y - (box.cy - box.hh)) / 10.0f;
    return scaled(c, 0.45f + 0.55f * smoothstep(0.0f, 1.0f, below_top));
}

Colour recess_face(const PlateFeatures& f, float x, float y) {
    const float dx = x - f.recess_x, dy = y - f.recess_y;
    const float r = std::hypot(dx, dy) / f.recess_r;
    Colour c = mix(Colour{4, 7, 8}, Colour{9, 14, 15}, smoothstep(0.2f, 0.95f, r));
    // The upper left wall is in shadow, the lower right catches the light.
    c = plus(c, -facing_light(dx, dy) * 18.0f * smoothstep(0.8f, 1.0f, r));
    return plus(c, (hash01(std::int32_t(x), std::int32_t(y), 71) - 0.5f) * 3.0f);
}

// A dome-headed rivet.
Colour rivet(float dx, float dy, float radius, Colour under) {
    const float r = std::hypot(dx, dy) / radius;
    if (r >= 1.0f) return under;
    const float z = std::sqrt(1.0f - r * r);
    const float light = clamp01(0.4f * z + 0.6f * (-(dx + dy) / radius) * 0.7f);
    return mix(Colour{20, 28, 30}, Colour{92, 110, 112}, light);
}

Image render_plate() {
    const int w = int(design::k_width * k_plate_scale), h = int(design::k_height * k_plate_scale);
    Canvas canvas(w, h);
    const PlateFeatures f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas.at(x, y) = lattice(float(x) + 0.5f, float(y) + 0.5f);

    // Panels cast a soft shadow onto the lattice, then sit in it.
    for (const PlateBox* panel : {&f.left, &f.right}) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float d = panel->distance(float(x) + 3.5f - 3.0f, float(y) + 0.5f - 4.0f);
                if (d > 0.0f && d < 12.0f) canvas.at(x, y) = scaled(canvas.at(x, y), 0.55f + 0.45f * (d / 12.0f));
            }
        }
        paint(
            canvas, [&](float x, float y) { return panel->distance(x, y); },
            [&](float x, float y) { return panel_face(*panel, x, y); });
    }
    // Rivets at the panels' corners.
    for (const PlateBox* panel : {&f.left, &f.right}) {
        for (const float sx : {-1.0f, 1.0f}) {
            for (const float sy : {-1.0f, 1.0f}) {
                const float rx = panel->cx + sx * (panel->hw - 14.0f), ry = panel->cy + sy * (panel->hh - 14.0f);
                paint(
                    canvas, [&](float x, float y) { return std::hypot(x - rx, y - ry) - 5.0f; },
                    [&](float x, float y) { return rivet(x - rx, y - ry, 5.0f, canvas.at(int(x), int(y))); });
            }
        }
    }
    // The title slot in the header.
    paint(
        canvas, [&](float x, float y) { return f.title.distance(x, y) - 3.0f; },
        [&](float x, float y) { return plus(weathered_metal(x, y, 0.8f), 10.0f); });
    paint(
        canvas, [&](float x, float y) { return f.title.distance(x, y); },
        [&](float x, float y) {
            return inset_face(f.title, x, y, Colour{8, 12, 13});
        });
    // The note window with its bezel.
    paint(
        canvas, [&](float x, float y) { return f.tunnel.distance(x, y) - 4.0f; },
        [&](float x, float y) { return plus(weathered_metal(x, y, 0.9f), 6.0f); });
    paint(
        canvas, [&](float x, float y) { return f.tunnel.distance(x, y); },
        [&](float x, float y) { return tunnel_face(f.tunnel, x, y); });
    // Thirteen wells under the register's steps.
    for (int k = 0; k < design::k_steps; ++k) {
        const PlateBox well(design::step_box(k), 3);
        paint(
            canvas, [&](float x, float y) { return well.distance(x, y); },
            [&](float x, float y) {
                return inset_face(well, x, y, Colour{6, 10, 11});
            });
    }
    // The meter slots.
    for (const PlateBox& slot : f.slots) {
        paint(
            canvas, [&](float x, float y) { return slot.distance(x, y); },
            [&](float x, float y) {
                return inset_face(slot, x, y, Colour{4, 7, 8});
            });
    }
    // The round recess under the foot switch.
    paint(
        canvas, [&](float x, float y) { return std::hypot(x - f.recess_x, y - f.recess_y) - f.recess_r; },
        [&](float x, float y) { return recess_face(f, x, y); });
    return canvas.to_image();
}

// ---- the lamp --------------------------------------------------------------

Image render_lamp(bool lit) {
    constexpr int size = 64;
    constexpr float c = size / 2.0f, outer = 31.5f, lens = 21.0f;
    Canvas canvas(size, size);
    const auto disc = [&](float x, float y) { return std::hypot(x - c, y - c) - outer; };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) canvas.alpha_at(x, y) = coverage(disc, x, y);
    // The ring bezel: dark metal, lit from the upper left, with a groove.
    const auto bezel = [&](float x, float y) {
        const float dx = x - c, dy = y - c, r = std::hypot(dx, dy);
        Colour m = mix(Colour{26, 31, 34}, Colour{62, 72, 76}, 0.5f + 0.5f * facing_light(dx, dy));
        const float groove = 1.0f - smoothstep(0.0f, 1.2f, std::abs(r - 26.5f));
        m = scaled(m, 1.0f - 0.45f * groove);
        return plus(m, (hash01(std::int32_t(x * 4), std::int32_t(y * 4), lit ? 81 : 82) - 0.5f) * 4.0f);
    };
    paint(canvas, disc, bezel);
    // The lens, with its inner edge shadowed by the bezel.
    const auto lens_face = [&](float x, float y) {
        const float dx = (x - c) / lens, dy = (y - c) / lens, r = std::hypot(dx, dy);
        Colour col = lit ? mix(Colour{214, 244, 252}, Colour{118, 178, 204}, smoothstep(0.0f, 1.0f, r))
                         : mix(Colour{44, 56, 64}, Colour{22, 29, 35}, smoothstep(0.0f, 1.0f, r));
        if (lit) col = mix(col, Colour{164, 221, 242}, 0.35f);
        const float spot = std::exp(-(std::pow(dx + 0.35f, 2.0f) + std::pow(dy + 0.4f, 2.0f)) / 0.05f);
        col = mix(col, lit ? Colour{250, 255, 255} : Colour{96, 112, 122}, spot * (lit ? 0.85f : 0.5f));
        return scaled(col, 1.0f - 0.35f * smoothstep(0.82f, 1.0f, r));
    };
    paint(
        canvas, [&](float x, float y) { return std::hypot(x - c, y - c) - lens; }, lens_face);
    return canvas.to_image();
}

// ---- the foot switch ---------------------------------------------------------

// Distance to a regular hexagon of circumradius `radius` (flat top and bottom).
float hexagon_distance(float x, float y, float radius) {
    const float apothem = radius * std::numbers::sqrt3_v<float> / 2.0f;
    float d = -1e9f;
    for (int k = 0; k < 6; ++k) {
        const float angle = float(k) * std::numbers::pi_v<float> / 3.0f + std::numbers::pi_v<float> / 2.0f;
        d = std::max(d, x * std::cos(angle) + y * std::sin(angle) - apothem);
    }
    return d;
}

Image render_foot() {
    constexpr int size = 288;
    constexpr float c = size / 2.0f;
    constexpr float collar = 0.985f * c;              // the collar's edge, near the square's
    constexpr float ticks_in = collar * 5.0f / 6.0f;  // tick marks on the outer sixth
    constexpr float nut = 0.52f * c;
    constexpr float button = 0.31f * c;
    Canvas canvas(size, size);
    const auto disc = [&](float x, float y) { return std::hypot(x - c, y - c) - collar; };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) canvas.alpha_at(x, y) = coverage(disc, x, y);

    // The collar: turned metal with a bevelled edge and tick marks.
    const auto collar_face = [&](float x, float y) {
        const float dx = x - c, dy = y - c, r = std::hypot(dx, dy);
        const float turned = value_noise(r * 1.7f, 0.5f, 91) - 0.5f;  // lathe rings
        Colour m = plus(Colour{58, 66, 70}, turned * 10.0f + 16.0f * facing_light(dx, dy) * (r / collar));
        const float edge = 1.0f - smoothstep(0.0f, 6.0f, collar - r);
        m = plus(m, edge * 34.0f * facing_light(dx, dy));
        m = scaled(m, 1.0f - 0.3f * (1.0f - smoothstep(0.0f, 1.5f, collar - r)));
        return m;
    };
    paint(canvas, disc, collar_face);
    constexpr int tick_count = 36;
    for (int k = 0; k < tick_count; ++k) {
        const float angle = 2.0f * std::numbers::pi_v<float> * float(k) / tick_count;
        const float ux = std::cos(angle), uy = std::sin(angle);
        const float length_out = k % 3 == 0 ? collar - 7.0f : collar - 10.0f;
        const auto tick = [&](float x, float y) {
            const float dx = x - c, dy = y - c;
            const float along = dx * ux + dy * uy, across = std::abs(-dx * uy + dy * ux);
            const float beyond = std::max(ticks_in + 3.0f - along, along - length_out);
            return std::max(beyond, across - (k % 3 == 0 ? 1.6f : 1.0f));
        };
        paint(canvas, tick, [&](float x, float y) {
            return plus(Colour{150, 162, 166}, 30.0f * facing_light(x - c, y - c));
        });
    }
    // The nut's shadow on the collar, then the brushed hexagonal nut.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float d = hexagon_distance(float(x) + 0.5f - c - 4.0f, float(y) + 0.5f - c - 5.0f, nut);
            if (d < 10.0f && std::hypot(float(x) + 0.5f - c, float(y) + 0.5f - c) < collar)
                canvas.at(x, y) = scaled(canvas.at(x, y), 0.5f + 0.5f * smoothstep(-2.0f, 10.0f, d));
        }
    }
    const auto nut_face = [&](float x, float y) {
        const float dx = x - c, dy = y - c;
        float angle = std::atan2(dy, dx) - std::numbers::pi_v<float> / 2.0f;
        const float sector = std::round(angle / (std::numbers::pi_v<float> / 3.0f));
        const float face_angle = sector * std::numbers::pi_v<float> / 3.0f + std::numbers::pi_v<float> / 2.0f;
        const float light = facing_light(std::cos(face_angle), std::sin(face_angle));
        const float brushed = value_noise(x * 0.08f, y * 2.5f, 97) - 0.5f;  // fine horizontal brushing
        Colour m = plus(Colour{96, 104, 108}, 34.0f * light + 22.0f * brushed);
        const float chamfer = 1.0f - smoothstep(0.0f, 5.0f, -hexagon_distance(dx, dy, nut));
        return plus(m, chamfer * 26.0f * light);
    };
    paint(
        canvas, [&](float x, float y) { return hexagon_distance(x - c, y - c, nut); }, nut_face);
    // The dark domed button.
    const auto button_face = [&](float x, float y) {
        const float dx = (x - c) / button, dy = (y - c) / button, r = std::hypot(dx, dy);
        const float z = std::sqrt(std::max(0.0f, 1.0f - r * r));
        const float diffuse = clamp01(0.55f * z + 0.45f * (-(dx + dy) / std::numbers::sqrt2_v<float>));
        Colour m = mix(Colour{10, 11, 13}, Colour{46, 50, 56}, diffuse);
        const float spec = std::exp(-(std::pow(dx + 0.38f, 2.0f) + std::pow(dy + 0.42f, 2.0f)) / 0.02f);
        m = mix(m, Colour{170, 180, 188}, spec * 0.7f);
        return scaled(m, 1.0f - 0.4f * smoothstep(0.88f, 1.0f, r));
    };
    paint(
        canvas, [&](float x, float y) { return std::hypot(x - c, y - c) - button; }, button_face);
    return canvas.to_image();
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane_art <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "kelvane_art: cannot create %s\n", folder.c_str());
        return 1;
    }
    struct Output {
        const char* name;
        std::function<Image()> render;
    };
    const Output outputs[] = {
        {"plate.png", render_plate},
        {"lamp-on.png", [] { return render_lamp(true); }},
        {"lamp-off.png", [] { return render_lamp(false); }},
        {"foot-up.png", render_foot},
    };
    for (const Output& o : outputs) {
        const auto written = talvo::gui::write_png((folder / o.name).string(), o.render());
        if (!written) {
            std::fprintf(stderr, "kelvane_art: %s: %s\n", o.name, talvo::gui::to_string(written.error()).c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("kelvane_art", argc, argv, run); }
