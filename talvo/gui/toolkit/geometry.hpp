/*
 * Gives plain value types for float coordinates, where a Rect is two Vec2 corners and its
 * operations return new values. Nothing orders the corners on construction, so a max below its min
 * is kept and shows up as a negative width or height; intersection is the one operation that
 * clamps it.
 */
#pragma once

// Points and rectangles in the GUI toolkit's points (y grows downwards).

namespace talvo::gui {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
};

struct Rect {
    Vec2 min;
    Vec2 max;
    friend bool operator==(const Rect&, const Rect&) = default;

    static Rect from_size(Vec2 origin, Vec2 size) { return {origin, origin + size}; }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Vec2 size() const { return {width(), height()}; }
    Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    // Every edge moved outwards by d (inwards for a negative d).
    Rect grown(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
    // No lower limit applies: a width of 10 inset by 6 becomes -2.
    Rect inset(float d) const { return grown(-d); }
    // The min edges count as inside and the max edges do not, so two rectangles sharing an edge
    // never both claim a point on it.
    bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
    Rect intersection(const Rect& other) const;
};

inline Rect Rect::intersection(const Rect& o) const {
    Rect r{{min.x > o.min.x ? min.x : o.min.x, min.y > o.min.y ? min.y : o.min.y},
           {max.x < o.max.x ? max.x : o.max.x, max.y < o.max.y ? max.y : o.max.y}};
    // Without overlap the max falls below the min: 0..10 with 20..30 gives min 20, max 10, which
    // collapses to zero width at 20.
    if (r.max.x < r.min.x) r.max.x = r.min.x;
    if (r.max.y < r.min.y) r.max.y = r.min.y;
    return r;
}

}  // namespace talvo::gui
