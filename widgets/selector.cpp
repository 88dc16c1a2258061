/*
 * Runs and paints a set of exclusive segments, in a row or a stack, that stand for evenly spaced
 * values of one 0..1 parameter. Both public forms end in show_segments, which derives the
 * selection from `value`, takes clicks and keys for the segments and only then paints, so the
 * picture already shows a new choice. The choice goes out through the gesture sink and the return
 * value and is not stored here: the caller must bring `value` up to date for the next frame.
 * Captions share one font size and are shortened where that does not suffice.
 */
#include "widgets/selector.hpp"

#include <cmath>

#include "talvo/gui/toolkit/utf8.hpp"
#include "widgets/numbers.hpp"
#include "widgets/step_keys.hpp"

namespace vantrel_amp_ui {
namespace {

using talvo::gui::AccessAction;
using talvo::gui::AccessInfo;
using talvo::gui::AccessRole;
using talvo::gui::corner_radius;
using talvo::gui::FontFamily;
using talvo::gui::RectShape;
using talvo::gui::Response;
using talvo::gui::Sense;
using talvo::gui::StrokePlacement;
using talvo::gui::TextAlign;
using talvo::gui::Ui;
using talvo::gui::WidgetId;

// A font scaled to fit exactly can measure a hair too wide through rounding; without this slack
// its caption would be shortened for nothing.
constexpr float k_fit_tolerance = 0.01f;  // points

// n must not be 0, which lay_out rules out. 100 points for three segments with gaps of 2 give (100
// - 4) / 3 = 32 each.
float segment_size(float length, std::size_t n, float gap) {
    const float q = (length - gap * float(n - 1)) / float(n);
    return q > 0.0f ? q : 0.0f;  // NaN gives 0
}

// The smaller, or `a` when a NaN leaves it undecided; the larger likewise.
float smaller(float a, float b) { return b < a ? b : a; }
float larger(float a, float b) { return a < b ? b : a; }

float caption_width(talvo::gui::Painter& painter, std::string_view caption, float font) {
    return painter.measure_text(painter.family(FontFamily::Proportional), font, caption, 0.0f).x;
}

bool fits(float width, float available) { return width <= available + k_fit_tolerance; }

// The first `count` Unicode scalars of `text`.
std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    // next_code_point moves i past a whole character, so the cut does not split a UTF-8 sequence;
    // a count beyond the end returns the whole text.
    for (std::size_t k = 0; k < count && i < text.size(); ++k) talvo::gui::next_code_point(text, i);
    return text.substr(0, i);
}

// The colours of one frame's segments.
struct Palette {
    Rgba accent;     // A
    Rgba accent_b;   // A′: halved when bypassed
    Rgba outline;    // C1, the panel look's selected outline
    Rgba indicator;  // C2, the panel look's indicator bar
};

Palette palette(const Skin& skin, bool bypassed) {
    const Rgba a = skin.accent;
    return {a, bypassed ? a.scaled(0.5f) : a, a.scaled(bypassed ? 0.3f : 0.5f), a.scaled(bypassed ? 0.45f : 0.85f)};
}

void paint_wells(talvo::gui::Painter& painter, const Rect& rect, const std::vector<Rect>& rects, bool stacked, float s,
                 const Skin& skin) {
    // A row shares one well around the whole rectangle, while a stack gets one per segment; the
    // panel look without recessed wells has none.
    const bool recessed = skin.recessed_wells || skin.high_contrast;
    if (skin.panel_look && !recessed) return;
    const std::span<const Rect> wells = stacked ? std::span<const Rect>(rects) : std::span<const Rect>(&rect, 1);
    for (const Rect& well : wells) {
        if (skin.panel_look)
            paint_well(painter, well.grown(3.0f * s), 3.5f * s, s, skin);
        else
            painter.fill_rect(well.grown(s), corner_radius(2.0f * s), Rgba::opaque(6, 6, 8));
    }
}

// Paints one segment's body and returns its caption colour.
Rgba paint_segment(talvo::gui::Painter& painter, const Rect& r, bool selected, bool hovered, float s, const Skin& skin,
                   const Palette& c) {
    const float x0 = r.min.x, y0 = r.min.y, x1 = r.max.x, y1 = r.max.y, w = r.width();
    const std::uint8_t r2 = corner_radius(2.0f * s);
    // High contrast inverts the selected segment, so its caption must turn black to show on the
    // text-coloured fill. Hover and bypass change nothing here.
    if (skin.high_contrast) {
        painter.rect(RectShape{
            r, 0, selected ? skin.text : Rgba::opaque(0, 0, 0), {1.5f * s, skin.text, StrokePlacement::Inside}});
        return selected ? Rgba::opaque(0, 0, 0) : skin.dim;
    }
    if (!skin.panel_look) {
        const std::uint8_t radius = corner_radius(1.5f * s);
        if (selected) {
            painter.rect(RectShape{r, radius, c.accent_b.scaled(0.45f), {s, c.accent, StrokePlacement::Inside}});
            painter.segment({x0 + w / 4, y1 - 2.5f * s}, {x1 - w / 4, y1 - 2.5f * s}, 1.5f * s, c.accent_b);
            return skin.text;
        }
        const std::uint8_t grey = hovered ? 26 : 15;
        painter.rect(RectShape{r, radius, Rgba::opaque(grey, grey, grey), {s, skin.line, StrokePlacement::Inside}});
        return skin.dim;
    }
    if (!selected) {
        const std::uint8_t grey = hovered ? 34 : 28;
        painter.fill_rect(r, r2, Rgba::opaque(grey, grey, grey));
        painter.segment({x0 + 2 * s, y0 + 0.5f * s}, {x1 - 2 * s, y0 + 0.5f * s}, 0.8f * s, Rgba{18, 18, 18, 18});
        painter.stroke_rect(r.inset(0.5f * s), r2, {0.9f * s, skin.line.scaled(0.8f), StrokePlacement::Inside});
        return skin.dim.scaled(0.85f);
    }
    painter.fill_rect(r, r2, Rgba::opaque(16, 16, 16));
    const std::uint8_t shades[] = {120, 85, 50};
    // Three lines of falling strength along the top edge make the selected segment look pressed
    // in.
    for (int k = 0; k < 3; ++k) {
        const float y = y0 + (0.5f + float(k)) * s;
        painter.segment({x0 + 2 * s, y}, {x1 - 2 * s, y}, s, Rgba::black(shades[k]));
    }
    painter.stroke_rect(r.inset(0.5f * s), r2, {0.9f * s, c.outline, StrokePlacement::Inside});
    const float cx = 0.5f * (x0 + x1), cy = y1 - 3.3f * s;
    painter.fill_rect({{cx - 9.0f * s, cy - 0.65f * s}, {cx + 9.0f * s, cy + 0.65f * s}}, corner_radius(0.6f * s),
                      c.indicator);
    return skin.text;
}

}  // namespace

namespace {

// n segments along x (a row) or y (stacked), `gap` apart, across the whole other side.
std::vector<Rect> lay_out(const Rect& rect, std::size_t n, float gap, bool stacked) {
    std::vector<Rect> out;
    if (n == 0) return out;
    const float length = segment_size(stacked ? rect.height() : rect.width(), n, gap);
    for (std::size_t i = 0; i < n; ++i) {
        // Computed from the index rather than added up, so rounding errors do not build up from
        // segment to segment.
        const float from = (stacked ? rect.min.y : rect.min.x) + float(i) * (length + gap);
        out.push_back(stacked ? Rect{{rect.min.x, from}, {rect.max.x, from + length}}
                              : Rect{{from, rect.min.y}, {from + length, rect.max.y}});
    }
    return out;
}

}  // namespace

std::vector<Rect> segment_rects(const Rect& rect, std::size_t n, float gap) { return lay_out(rect, n, gap, false); }

std::vector<Rect> stacked_segment_rects(const Rect& rect, std::size_t n, float gap) {
    return lay_out(rect, n, gap, true);
}

std::size_t selector_index(float value, std::size_t n) {
    if (n < 2) return 0;
    // With four choices 0.5 becomes 1.5 and rounds to index 2; NaN and infinite values fall to 0
    // in clamp01.
    const std::size_t k = round_to<std::size_t>(clamp01(value) * float(n - 1));
    return k < n - 1 ? k : n - 1;
}

float selector_value(std::size_t index, std::size_t n) {
    if (n < 2) return 0.0f;
    // The inverse of selector_index: index 1 of 4 gives 1/3, which rounds back to 1. Too large an
    // index gives the last value, 1.
    return float(index < n - 1 ? index : n - 1) / float(n - 1);
}

std::string short_segment_label(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = talvo::gui::next_code_point(text, i);
        // Only ASCII capital vowels are dropped, and not the first character: OVERDRIVE becomes
        // OVRDRV, while a lower-case word stays as it is.
        const bool vowel = c == U'A' || c == U'E' || c == U'I' || c == U'O' || c == U'U';
        if (start == 0 || !vowel) out += text.substr(start, i - start);
    }
    return out;
}

std::vector<std::string> fit_segment_labels(talvo::gui::Painter& painter, std::span<const std::string_view> captions,
                                            float font, float available) {
    std::vector<std::string> out;
    for (std::string_view caption : captions) {
        if (fits(caption_width(painter, caption, font), available)) {
            out.emplace_back(caption);
            continue;
        }
        // Too wide a caption first loses its vowels and then characters from the end, until it
        // fits or a single one is left, which stays even if it is too wide.
        std::string t = short_segment_label(caption);
        std::size_t count = talvo::gui::count_code_points(t);
        while (count >= 2 && !fits(caption_width(painter, t, font), available)) {
            t = std::string(first_scalars(t, --count));
        }
        out.push_back(std::move(t));
    }
    return out;
}

FittedLabels fitted_labels(talvo::gui::Painter& painter, const Rect& segment,
                           std::span<const std::string_view> captions, float scale) {
    FittedLabels fitted;
    float font = larger(smaller(0.42f * segment.height(), 10.5f * scale), 8.0f);
    const float margin = larger(3.0f * scale, 2.0f);
    fitted.available = larger(segment.width() - 2.0f * margin, 1.0f);
    float widest = 0.0f;
    for (std::string_view caption : captions) {
        const float w = caption_width(painter, caption, font);
        if (w > widest) widest = w;  // NaN widths are left out
    }
    // Shrinks the font for all captions by the widest one, but not below 7. At 10.5 points with 60
    // available, a width of 80 gives about 7.9; a width of 120 would give 5.25, so 7 is used and
    // the captions still too wide are shortened afterwards. widest exceeds the available width
    // here, which is at least 1, so the divisor is positive.
    if (!fits(widest, fitted.available))
        font = clamp_between(font * fitted.available / widest, smaller(font, 7.0f), font);
    fitted.font = font;
    fitted.labels = fit_segment_labels(painter, captions, font, fitted.available);
    return fitted;
}

std::optional<std::size_t> Selector::show(Ui& ui, const Rect& rect, float scale, const Skin& skin,
                                          GestureSink& sink) const {
    return show_segments(ui, rect, false, 2.0f * scale, scale, skin, sink);
}

std::optional<std::size_t> Selector::show_stacked(Ui& ui, const Rect& rect, float gap, float scale, const Skin& skin,
                                                  GestureSink& sink) const {
    return show_segments(ui, rect, true, gap, scale, skin, sink);
}

// `gap` counts only for a stack; a row uses 2 units.
std::optional<std::size_t> Selector::show_segments(Ui& ui, const Rect& rect, bool stacked, float gap, float scale,
                                                   const Skin& skin, GestureSink& sink) const {
    const std::size_t n = choices.size();
    if (n == 0) return std::nullopt;
    const float s = scale;
    const std::vector<Rect> rects = stacked ? stacked_segment_rects(rect, n, gap) : segment_rects(rect, n, 2.0f * s);
    std::size_t sel = n == 1 ? 0 : selector_index(value, n);
    // Ids come from the parameter, so two selectors for one parameter in the same Ui would share
    // them.
    const WidgetId base = WidgetId::from("vantrel-selector").with(std::uint64_t{param_id});
    const auto segment_id = [&](std::size_t i) { return base.with(std::uint64_t(i)); };

    // Interaction and keys, segment by segment; later segments compare with
    // the selection an earlier one made.
    std::optional<std::size_t> chosen;
    // Updating sel as well as sending the value keeps a later segment from sending the same choice
    // again, and makes the painting below use it.
    const auto choose = [&](std::size_t k) {
        automate(sink, param_id, selector_value(k, n));
        sel = k;
        chosen = k;
    };
    std::vector<Response> responses;
    responses.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const WidgetId id = segment_id(i);
        const Response r = ui.interact(id, rects[i], Sense::Click | Sense::Focus);
        ui.set_focus_lock(id, {true, true});
        std::optional<unsigned> key;
        // Keys step from the focused segment, not from the selected one, and only a focused
        // segment asks for them.
        if (r.has_focus) key = take_step_key(ui, unsigned(i), unsigned(n - 1));
        if (key) {
            // Focus follows the key even to a segment that is already selected, but then nothing
            // is sent. A key takes precedence over a click on the same segment.
            ui.focus().request(segment_id(*key));
            if (*key != sel) choose(*key);
        } else if (r.clicked && i != sel) {
            choose(i);
        }
        responses.push_back(r);
    }

    talvo::gui::Painter& painter = ui.painter();
    // The segments are equal in size, so the first one stands for all when the font is chosen.
    const FittedLabels fitted = fitted_labels(painter, rects[0], choices, s);
    paint_wells(painter, rect, rects, stacked, s, skin);
    const Palette colours = palette(skin, bypassed);
    for (std::size_t i = 0; i < n; ++i) {
        const bool selected = i == sel;
        ui.describe(responses[i], [&] {
            AccessInfo info;
            info.role = AccessRole::RadioButton;
            info.enabled = true;
            info.selected = selected;
            info.label = std::string(label) + ": " + std::string(choices[i]);
            info.actions = AccessAction::Click | AccessAction::Focus;
            return info;
        });
        Rgba caption = paint_segment(painter, rects[i], selected, responses[i].hovered, s, skin, colours);
        // Halves the caption's colour on top of the accents that palette already reduced; high
        // contrast keeps its full strength.
        if (bypassed && !skin.high_contrast) caption = caption.scaled(0.5f);
        painter.text_in(rects[i], TextAlign::Center, painter.family(FontFamily::Proportional), fitted.font,
                        fitted.labels[i], caption);
        // From the focus state after the loop: a focus moved by a key shows now.
        if (ui.focus().has_focus(segment_id(i))) skin.paint_focus(painter, rects[i], s);
    }
    return chosen;
}

}  // namespace vantrel_amp_ui
