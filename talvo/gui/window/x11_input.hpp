#pragma once

// The X11 layer's translation of input that needs no display: modifier
// states (from an event's state field, or after a modifier key itself, whose
// event carries the state before it) and wheel buttons.

#include <optional>
#include <vector>

#include "talvo/gui/toolkit/input_events.hpp"

namespace talvo::gui {

// Shift, Control, Mod1 (Alt) and Mod4 (the logo key) of an X state field.
Modifiers x11_modifiers(unsigned state);
// The modifiers once the key `keysym` went down (`pressed`) or up, given the
// event's state field (the state before the key).
Modifiers x11_modifiers_after_key(unsigned state, unsigned long keysym, bool pressed);
// Wheel buttons 4 and 5 scroll vertically (up, down), 6 and 7 horizontally,
// one line each, whatever modifiers are held (Shift with the wheel stays
// vertical); other buttons are no scroll.
std::optional<ScrollEvent> x11_scroll(unsigned button);

// Sends ModifiersChanged when the modifiers differ from the last ones sent.
class ModifierWatch {
public:
    void observe(Modifiers now, std::vector<InputEvent>& out);

private:
    std::optional<Modifiers> last_;
};

}  // namespace talvo::gui
