/*
 * Consumes navigation keys and turns the first one found into a step index for the caller to
 * apply.
 */
#include "widgets/step_keys.hpp"

namespace vantrel_amp_ui {

std::optional<unsigned> take_step_key(talvo::gui::Ui& ui, unsigned current, unsigned last) {
    using talvo::gui::Key;
    for (const Key key : {Key::Home, Key::End, Key::Right, Key::Down, Key::Left, Key::Up}) {
        if (ui.consume_key(key) == 0) continue;
        switch (key) {
            case Key::Home: return 0u;
            case Key::End: return last;
            case Key::Right:
            // Testing before adding avoids unsigned wrap-around when last is the largest unsigned
            // value.
            case Key::Down: return current < last ? current + 1 : last;
            default: return current == 0 ? 0u : current - 1;
        }
    }
    return std::nullopt;
}

}  // namespace vantrel_amp_ui
