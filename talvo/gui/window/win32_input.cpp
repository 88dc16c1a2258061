/*
 * Translates virtual-key codes and raw wheel deltas into the toolkit's keys and scroll events
 * without keeping any state.
 */
#include "talvo/gui/window/win32_input.hpp"

#include <windows.h>

namespace talvo::gui {

std::optional<Key> win32_key(unsigned virtual_key) {
    switch (virtual_key) {
        case VK_TAB: return Key::Tab;
        case VK_RETURN: return Key::Enter;
        case VK_SPACE: return Key::Space;
        case VK_ESCAPE: return Key::Escape;
        case VK_HOME: return Key::Home;
        case VK_END: return Key::End;
        case VK_LEFT: return Key::Left;
        case VK_RIGHT: return Key::Right;
        case VK_UP: return Key::Up;
        case VK_DOWN: return Key::Down;
        case VK_PRIOR: return Key::PageUp;
        case VK_NEXT: return Key::PageDown;
        case VK_BACK: return Key::Backspace;
        case VK_DELETE: return Key::Delete;
        default: return std::nullopt;
    }
}

ScrollEvent win32_wheel(int delta, bool horizontal) {
    // Fractions survive: a delta of -60 gives -0.5 line. Sideways the sign flips, so a delta of
    // 120 to the right becomes x = -1.
    const float lines = float(delta) / float(WHEEL_DELTA);
    return horizontal ? ScrollEvent{{-lines, 0.0f}, ScrollUnit::Lines} : ScrollEvent{{0.0f, lines}, ScrollUnit::Lines};
}

}  // namespace talvo::gui
