/*
 * Runs one widget function per frame without a window and compares the shapes it painted. A frame
 * opens the Ui, redirects painting to a recorder, calls the widget, copies the results out and
 * then closes the Ui. Clock, Ui state and gesture sink live on in the harness, so hover, focus and
 * drags can span several frames. The comparison first matches the shape kinds, then lets Compare
 * gather each differing field into one failure message.
 */
#include "widgets/tests/kit_harness.hpp"

#include <cmath>

namespace vantrel_amp_ui::testing {

KitHarness::KitHarness(Vec2 size, float ascent_ratio) : size_(size), ascent_ratio_(ascent_ratio) {}

KitHarness::Frame KitHarness::frame(std::vector<InputEvent> events, const Widget& widget, double dt) {
    time_ += dt;
    ui_.begin_frame({size_, 1.0f, time_, std::move(events)});
    // The sink keeps the gestures of earlier frames, so the count taken here marks where this
    // frame's own begin.
    const std::size_t sent_before = sink_.events.size();
    RecordingPainter painter({{0, 0}, size_}, 0.5f, ascent_ratio_);
    {
        PainterRedirect redirect(ui_, painter);
        widget(ui_, sink_);
    }
    Frame f;
    f.shapes = painter.shapes();
    // Copies just the tail added by this frame: with 3 entries before and 5 now, the frame gets
    // entries 3 and 4.
    f.gestures.assign(sink_.events.begin() + std::ptrdiff_t(sent_before), sink_.events.end());
    f.access = ui_.access_records();
    f.tooltip = ui_.shown_tooltip();
    // Read after the widget has run, so a key that the widget consumed is no longer in the list.
    f.keys_left = ui_.key_presses();
    ui_.end_frame(Rgba::opaque(0, 0, 0));
    return f;
}

ButtonPressed press(Vec2 p) { return {PointerButton::Primary, p}; }
ButtonReleased release(Vec2 p) { return {PointerButton::Primary, p}; }
// The move comes first, so the pointer is already at p when the press arrives; all three events
// share one frame.
std::vector<InputEvent> click(Vec2 p) { return {PointerMoved{p}, press(p), release(p)}; }
KeyStroke key(Key k, Modifiers modifiers) { return {k, modifiers}; }
Modifiers ctrl() { return {false, true, false, false}; }
Modifiers shift() { return {true, false, false, false}; }

std::vector<VectorSink::Entry> edit(std::uint32_t id, float value) {
    return {{id, GestureEvent::begin()}, {id, GestureEvent::set(value)}, {id, GestureEvent::end()}};
}

Skin editor_skin() {
    Skin skin;
    skin.accent = Rgba::opaque(164, 221, 242);
    skin.text = Rgba::opaque(233, 238, 240);
    skin.dim = Rgba::opaque(170, 176, 180);
    skin.dark = Rgba::opaque(17, 19, 20);
    skin.line = Rgba::opaque(55, 64, 70);
    skin.lead_ratio = 0.58f;
    skin.recessed_wells = true;
    return skin;
}

namespace {

// A visitor with one overload per shape kind. It notes differences instead of stopping at the
// first, so a failure shows the fields that are off together.
struct Compare {
    float tolerance;
    std::vector<std::string> diffs;

    void value(const char* name, float a, float b) {
        // Two NaNs count as equal, although == says otherwise. The a == b test is needed for equal
        // infinities, whose difference is NaN and would fail the tolerance test.
        const bool same = (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) <= tolerance;
        if (!same) diffs.push_back(std::string(name) + " " + std::to_string(a) + " vs " + std::to_string(b));
    }
    template <typename T>
    void exact(const char* name, const T& a, const T& b) {
        // Needs nothing but == from T, and reports only the name because T may have no text form.
        if (!(a == b)) diffs.push_back(std::string(name) + " differs");
    }
    void point(const char* name, Vec2 a, Vec2 b) {
        // Both coordinates report under the same name; the printed values tell them apart.
        value(name, a.x, b.x);
        value(name, a.y, b.y);
    }
    void rect(const char* name, const Rect& a, const Rect& b) {
        point(name, a.min, b.min);
        point(name, a.max, b.max);
    }
    void stroke(const Stroke& a, const Stroke& b) {
        value("stroke width", a.width, b.width);
        exact("stroke colour", a.color, b.color);
        exact("stroke placement", a.placement, b.placement);
    }

    void operator()(const RectShape& a, const RectShape& b) {
        rect("rect", a.rect, b.rect);
        // The corner radius is compared exactly, without the tolerance that the rectangle's
        // coordinates get.
        exact("radius", a.radius, b.radius);
        exact("fill", a.fill, b.fill);
        stroke(a.stroke, b.stroke);
    }
    void operator()(const CircleShape& a, const CircleShape& b) {
        point("centre", a.center, b.center);
        value("radius", a.radius, b.radius);
        exact("fill", a.fill, b.fill);
        stroke(a.stroke, b.stroke);
    }
    void operator()(const ArcShape& a, const ArcShape& b) {
        point("centre", a.center, b.center);
        value("radius", a.radius, b.radius);
        value("from", a.from, b.from);
        value("to", a.to, b.to);
        value("width", a.width, b.width);
        exact("colour", a.color, b.color);
    }
    void operator()(const LineShape& a, const LineShape& b) {
        point("a", a.a, b.a);
        point("b", a.b, b.b);
        value("width", a.width, b.width);
        exact("colour", a.color, b.color);
    }
    void operator()(const PolylineShape& a, const PolylineShape& b) {
        exact("point count", a.points.size(), b.points.size());
        // Stops at the shorter list. A differing count is already noted above, and the shared
        // points are still compared.
        for (std::size_t i = 0; i < a.points.size() && i < b.points.size(); ++i)
            point("point", a.points[i], b.points[i]);
        value("width", a.width, b.width);
        exact("colour", a.color, b.color);
        exact("closed", a.closed, b.closed);
    }
    void operator()(const ImageShape& a, const ImageShape& b) {
        exact("texture", a.texture, b.texture);
        rect("rect", a.rect, b.rect);
        point("uv_min", a.uv_min, b.uv_min);
        point("uv_max", a.uv_max, b.uv_max);
        exact("tint", a.tint, b.tint);
    }
    void operator()(const TextShape& a, const TextShape& b) {
        exact("font", a.font, b.font);
        value("size", a.size, b.size);
        point("pos", a.pos, b.pos);
        exact("text", a.text, b.text);
        exact("colour", a.color, b.color);
        value("letter spacing", a.letter_spacing, b.letter_spacing);
    }
    void operator()(const BlurredRectShape& a, const BlurredRectShape& b) {
        rect("rect", a.rect, b.rect);
        exact("radius", a.radius, b.radius);
        value("blur", a.blur, b.blur);
        exact("colour", a.color, b.color);
    }
    void operator()(const GlowShape& a, const GlowShape& b) {
        point("centre", a.center, b.center);
        value("inner", a.inner_radius, b.inner_radius);
        value("outer", a.outer_radius, b.outer_radius);
        exact("colour", a.color, b.color);
    }
    // Catches the shape kinds without an overload of their own, which std::visit needs in order to
    // compile. They are compared with == as a whole, so the tolerance does not apply to them.
    template <typename T>
    void operator()(const T& a, const T& b) {
        exact("shape", a, b);
    }
};

}  // namespace

::testing::AssertionResult same_shape(const Shape& actual, const Shape& expected, float tolerance) {
    // Must come before the visit: std::get below throws if expected holds another kind than
    // actual.
    if (actual.index() != expected.index())
        return ::testing::AssertionFailure()
               << "kind differs:\n  got      " << to_string(actual) << "\n  expected " << to_string(expected);
    Compare c{tolerance, {}};
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            c(a, std::get<T>(expected));
        },
        actual);
    if (c.diffs.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "\n  got      " << to_string(actual) << "\n  expected " << to_string(expected) << "\n ";
    for (const std::string& d : c.diffs) failure << " [" << d << "]";
    return failure;
}

::testing::AssertionResult same_rect(const Rect& actual, const Rect& expected, float tolerance) {
    // Both shapes get the same radius, fill and stroke, so only the rectangles can differ.
    const RectShape a{actual, 0, {}, {}}, b{expected, 0, {}, {}};
    return same_shape(a, b, tolerance);
}

::testing::AssertionResult same_shapes(const std::vector<Shape>& actual, const std::vector<Shape>& expected,
                                       float tolerance) {
    std::string listing;
    for (const Shape& s : actual) listing += "\n    " + to_string(s);
    // A differing count fails before any pairing, since one extra shape would shift the later
    // ones. The listing shows what was painted instead.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " shapes, expected " << expected.size() << ":" << listing;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        auto r = same_shape(actual[i], expected[i], tolerance);
        // Stops at the first pair that differs and puts its index in front of the field
        // differences.
        if (!r) return ::testing::AssertionFailure() << "shape " << i << ": " << r.message();
    }
    return ::testing::AssertionSuccess();
}

CircleShape disc(Vec2 centre, float radius, Rgba fill) { return {centre, radius, fill, {}}; }
// The stroke is centred on the radius: radius 17.8 and width 1 cover 17.3 to 18.3. The fill is
// transparent, so what lies beneath stays visible.
CircleShape ring(Vec2 centre, float radius, float width, Rgba colour) {
    return {centre, radius, Rgba::transparent(), {width, colour, StrokePlacement::Centered}};
}

}  // namespace vantrel_amp_ui::testing
