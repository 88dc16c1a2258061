#pragma once

// The headless harness every widget test of the kit drives: a GuiContext and
// its Ui, a VectorSink for gestures, and a RecordingPainter that receives
// whatever the widget paints through ui.painter(). Each frame returns the
// shapes, gestures, accessibility records, tooltip and unconsumed keys of
// that frame. Also: shape comparison with a float tolerance (widget geometry
// is computed in f32, so 0.59 × 200 is not exactly 118).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/gesture.hpp"
#include "widgets/skin.hpp"

namespace vantrel_amp_ui::testing {

using namespace talvo::gui;

class KitHarness {
public:
    struct Frame {
        std::vector<Shape> shapes;
        std::vector<VectorSink::Entry> gestures;  // sent in this frame
        std::vector<AccessRecord> access;
        std::optional<std::string> tooltip;
        std::vector<KeyStroke> keys_left;
        template <typename T>
        std::vector<T> shapes_of() const {
            std::vector<T> out;
            for (const Shape& s : shapes)
                if (const T* t = std::get_if<T>(&s)) out.push_back(*t);
            return out;
        }
    };
    using Widget = std::function<void(Ui&, GestureSink&)>;

    // `ascent_ratio` is the recording painter's fake ascent per size.
    explicit KitHarness(Vec2 size = {400, 300}, float ascent_ratio = 0.8f);

    // One frame `dt` seconds after the previous one.
    Frame frame(std::vector<InputEvent> events, const Widget& widget, double dt = 1.0 / 60.0);
    Ui& ui() { return ui_; }
    GuiContext& context() { return context_; }
    VectorSink& sink() { return sink_; }
    double time() const { return time_; }

private:
    GuiContext context_;
    Ui ui_{context_};
    VectorSink sink_;
    Vec2 size_;
    float ascent_ratio_;
    double time_ = 1.0;
};

// Input events.
ButtonPressed press(Vec2 p);
ButtonReleased release(Vec2 p);
std::vector<InputEvent> click(Vec2 p);
KeyStroke key(Key k, Modifiers modifiers = {});
Modifiers ctrl();
Modifiers shift();

// Gesture entries for one id.
std::vector<VectorSink::Entry> edit(std::uint32_t id, float value);  // Begin, Set, End

// The plug-in editor's skin colours (no textures, every flag off).
Skin editor_skin();

// Shapes equal field by field, floats within `tolerance`.
::testing::AssertionResult same_shape(const Shape& actual, const Shape& expected, float tolerance = 1e-4f);
::testing::AssertionResult same_rect(const Rect& actual, const Rect& expected, float tolerance = 1e-4f);
::testing::AssertionResult same_shapes(const std::vector<Shape>& actual, const std::vector<Shape>& expected,
                                       float tolerance = 1e-4f);

// Circle shapes, for the many discs and rings of the kit.
CircleShape disc(Vec2 centre, float radius, Rgba fill);
CircleShape ring(Vec2 centre, float radius, float width, Rgba colour);

}  // namespace vantrel_amp_ui::testing
