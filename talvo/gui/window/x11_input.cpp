/*
 * Translates X state masks, key symbols and wheel buttons into toolkit input. The functions are
 * stateless; ModifierWatch remembers the last modifiers it sent, to drop repeats.
 */
#include "talvo/gui/window/x11_input.hpp"

#include <X11/X.h>
#include <X11/keysym.h>

namespace talvo::gui {

Modifiers x11_modifiers(unsigned state) {
    return {(state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0, (state & Mod4Mask) != 0};
}

// Pressing Shift with state 0 gives Shift held; releasing it with ShiftMask set gives none. For
// other keys the mask stays 0 and the state passes through unchanged.
Modifiers x11_modifiers_after_key(unsigned state, unsigned long keysym, bool pressed) {
    unsigned mask = 0;
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R: mask = ShiftMask; break;
        case XK_Control_L:
        case XK_Control_R: mask = ControlMask; break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: mask = Mod1Mask; break;
        case XK_Super_L:
        case XK_Super_R: mask = Mod4Mask; break;
        default: break;
    }
    return x11_modifiers(pressed ? (state | mask) : (state & ~mask));
}

std::optional<ScrollEvent> x11_scroll(unsigned button) {
    switch (button) {
        case 4: return ScrollEvent{{0.0f, 1.0f}, ScrollUnit::Lines};
        case 5: return ScrollEvent{{0.0f, -1.0f}, ScrollUnit::Lines};
        // Positive x scrolls left, the same sign the Win32 translation gives.
        case 6: return ScrollEvent{{1.0f, 0.0f}, ScrollUnit::Lines};
        case 7: return ScrollEvent{{-1.0f, 0.0f}, ScrollUnit::Lines};
        default: return std::nullopt;
    }
}

void ModifierWatch::observe(Modifiers now, std::vector<InputEvent>& out) {
    // `last_` starts empty, so the first call sends even when no modifier is held.
    if (last_ == now) return;
    last_ = now;
    out.push_back(ModifiersChanged{now});
}

}  // namespace talvo::gui
