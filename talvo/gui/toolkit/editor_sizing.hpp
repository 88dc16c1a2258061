#pragma once

// Window sizes in pixels for an editor's logical geometry at a display scale:
// the initial size and the clamping that host resizes go through.

#include <cstdint>

#include "talvo/gui/toolkit/editor.hpp"

namespace talvo::gui {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

class EditorSizing {
public:
    explicit EditorSizing(EditorGeometry geometry) : geometry_(geometry) {}

    const EditorGeometry& geometry() const { return geometry_; }
    double scale() const { return scale_; }
    // Accepts finite scales in 0.25..8; anything else is refused and changes nothing.
    bool set_scale(double scale);

    // Design size × scale, rounded.
    PixelSize design_pixels() const;
    // Each side clamped to minimum × scale .. maximum × scale (rounded); a
    // fixed-size editor always answers its design size.
    PixelSize adjust(PixelSize wanted) const;
    // Logical size × scale, each side rounded and kept within 1..65535.
    PixelSize pixels_for(Vec2 logical) const;
    // The logical size of a window of `pixels` (pixels / scale).
    Vec2 logical(PixelSize pixels) const;

private:
    EditorGeometry geometry_;
    double scale_ = 1.0;
};

}  // namespace talvo::gui
