#pragma once

// The painter that draws for real, into one of the toolkit's draw lists.
// Shapes land at the exact coordinates given: none of the toolkit's
// half-pixel offsets for lines, outlines and circles.

#include <array>
#include <span>

#include "talvo/gui/toolkit/painter.hpp"

struct ImDrawList;
struct ImFont;

namespace talvo::gui {

class ImGuiPainter final : public Painter {
public:
    // `fonts[i]` is the font of FontId i (index 0 the default); `families`
    // the font of each FontFamily. The draw list and fonts must outlive the
    // painter, which lives within one frame.
    ImGuiPainter(ImDrawList& list, std::span<ImFont* const> fonts,
                 std::array<FontId, k_font_family_count> families = {});

    void rect(const RectShape& shape) override;
    void circle(const CircleShape& shape) override;
    void arc(const ArcShape& shape) override;
    void line(const LineShape& shape) override;
    void polyline(const PolylineShape& shape) override;
    void mesh(const MeshShape& shape) override;
    void blurred_rect(const BlurredRectShape& shape) override;
    void glow(const GlowShape& shape) override;
    void image(const ImageShape& shape) override;
    void text(const TextShape& shape) override;
    Vec2 measure_text(FontId font, float size, std::string_view text, float letter_spacing) override;
    float ascent(FontId font, float size) override;
    FontId family(FontFamily family) const override { return families_[std::size_t(family)]; }

    void push_clip(const Rect& rect, ClipMode mode = ClipMode::Intersect) override;
    void pop_clip() override;
    Rect clip() const override;

private:
    ImFont* font_for(FontId id) const;
    ImDrawList& list_;
    std::span<ImFont* const> fonts_;
    std::array<FontId, k_font_family_count> families_;
    int pushed_clips_ = 0;
};

// Segments of a full circle of `radius` points so that the chord error stays
// below a quarter point (at least 12, at most 512).
int circle_segments(float radius);

}  // namespace talvo::gui
