#pragma once

// The keyboard rule of the kit's stepped controls (selector segments, a pitch
// register): among this frame's presses made without Ctrl or the command key
// (Shift and Alt may be held), the first key pressed in the order Home, End,
// Right, Down, Left, Up decides and all its presses are consumed; other keys
// stay for whoever comes next.

#include <optional>

#include "talvo/gui/toolkit/ui.hpp"

namespace vantrel_amp_ui {

// The step the keys move to from `current`: Home 0, End `last`, Right or Down
// min(current + 1, last), Left or Up current − 1 (0 from 0). None when none
// of these keys was pressed.
std::optional<unsigned> take_step_key(talvo::gui::Ui& ui, unsigned current, unsigned last);

}  // namespace vantrel_amp_ui
