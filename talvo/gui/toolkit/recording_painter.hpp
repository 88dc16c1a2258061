#pragma once

// A painter that only records: the shape list is what a frame drew, in order.

#include <vector>

#include "talvo/gui/toolkit/painter.hpp"

namespace talvo::gui {

class RecordingPainter final : public Painter {
public:
    // `clip` is the area the painter starts with (the whole canvas). Text is
    // measured with a fixed advance of `glyph_advance` × size per character
    // (UTF-8 code points) and a height of size; its ascent is `ascent_ratio` ×
    // size. The proportional family is font 1, the monospace family font 2.
    explicit RecordingPainter(Rect clip = {{-1e9f, -1e9f}, {1e9f, 1e9f}}, float glyph_advance = 0.5f,
                              float ascent_ratio = 0.8f);

    void rect(const RectShape& shape) override { shapes_.emplace_back(shape); }
    void circle(const CircleShape& shape) override { shapes_.emplace_back(shape); }
    void arc(const ArcShape& shape) override { shapes_.emplace_back(shape); }
    void line(const LineShape& shape) override { shapes_.emplace_back(shape); }
    void polyline(const PolylineShape& shape) override { shapes_.emplace_back(shape); }
    void mesh(const MeshShape& shape) override { shapes_.emplace_back(shape); }
    void blurred_rect(const BlurredRectShape& shape) override { shapes_.emplace_back(shape); }
    void glow(const GlowShape& shape) override { shapes_.emplace_back(shape); }
    void image(const ImageShape& shape) override { shapes_.emplace_back(shape); }
    void text(const TextShape& shape) override { shapes_.emplace_back(shape); }
    Vec2 measure_text(FontId font, float size, std::string_view text, float letter_spacing) override;
    float ascent(FontId, float size) override { return ascent_ratio_ * size; }
    FontId family(FontFamily family) const override {
        return family == FontFamily::Monospace ? k_monospace : k_proportional;
    }
    static constexpr FontId k_proportional{1};
    static constexpr FontId k_monospace{2};

    void push_clip(const Rect& rect, ClipMode mode = ClipMode::Intersect) override;
    void pop_clip() override;
    Rect clip() const override { return clips_.back(); }

    const std::vector<Shape>& shapes() const { return shapes_; }
    // Shapes of one kind, in drawing order.
    template <typename T>
    std::vector<T> shapes_of() const {
        std::vector<T> out;
        for (const Shape& s : shapes_)
            if (const T* t = std::get_if<T>(&s)) out.push_back(*t);
        return out;
    }
    void clear() { shapes_.clear(); }

private:
    std::vector<Shape> shapes_;
    std::vector<Rect> clips_;
    float glyph_advance_;
    float ascent_ratio_;
};

}  // namespace talvo::gui
