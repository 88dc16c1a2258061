#pragma once

// The Win32 layer's translation of input that needs no window: virtual keys
// and wheel deltas.

#include <optional>

#include "talvo/gui/toolkit/input_events.hpp"

namespace talvo::gui {

// The keys the editor reacts to, by virtual-key code; other keys are none.
std::optional<Key> win32_key(unsigned virtual_key);
// WM_MOUSEWHEEL (vertical, positive away from the user: up) and
// WM_MOUSEHWHEEL (positive to the right, which scrolls left) in lines, one
// per notch of 120.
ScrollEvent win32_wheel(int delta, bool horizontal);

}  // namespace talvo::gui
