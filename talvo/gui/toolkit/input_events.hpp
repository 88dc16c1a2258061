#pragma once

// What the window layer hands to a frame: the window's size and time, and
// the input events since the last frame, in order.

#include <optional>
#include <variant>
#include <vector>

#include "talvo/gui/toolkit/geometry.hpp"

namespace talvo::gui {

enum class Key { Tab, Enter, Space, Escape, Home, End, Left, Right, Up, Down, PageUp, PageDown, Backspace, Delete };

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool command = false;  // the logo key
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyStroke {
    Key key;
    Modifiers modifiers;
    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

enum class ScrollUnit { Points, Lines, Pages };

// Positive deltas scroll up or left (content moves down or right).
struct ScrollEvent {
    Vec2 delta;
    ScrollUnit unit = ScrollUnit::Lines;
    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

enum class PointerButton { Primary, Secondary, Middle };

struct PointerMoved {
    Vec2 pos;
};
struct PointerLeft {};
struct ButtonPressed {
    PointerButton button;
    Vec2 pos;
};
struct ButtonReleased {
    PointerButton button;
    Vec2 pos;
};
struct WindowFocusLost {};
// The modifier keys held from now on (sent when they change).
struct ModifiersChanged {
    Modifiers modifiers;
};

using InputEvent = std::variant<PointerMoved, PointerLeft, ButtonPressed, ButtonReleased, ScrollEvent, KeyStroke,
                                WindowFocusLost, ModifiersChanged>;

struct FrameInput {
    Vec2 size;  // visible area in points
    float pixels_per_point = 1.0f;
    double time = 0.0;  // seconds on a monotonic clock
    std::vector<InputEvent> events;
};

}  // namespace talvo::gui
