/*
 * Moves keyboard focus between widgets and picks the one that a key activates. begin_frame applies
 * the keys using the widget order and arrow locks of the previous frame, because the current
 * frame's have not been gathered yet. Between the two calls order_ has to be filled again, since
 * end_frame drops the focus of a widget that is not in it and then keeps the order and locks for
 * the next frame.
 */
#include "talvo/gui/toolkit/focus_manager.hpp"

#include <algorithm>
#include <utility>

namespace talvo::gui {
namespace {

// Shift is left out on purpose of the test: Shift+Tab still counts as plain and reverses the
// direction.
bool plain(const Modifiers& m) { return !m.ctrl && !m.command && !m.alt; }

}  // namespace

std::optional<WidgetId> FocusManager::begin_frame(std::vector<KeyStroke>& keys) {
    previous_ = focused_;
    order_.clear();
    std::optional<WidgetId> activated;
    const auto move = [&](int direction) {
        if (last_order_.empty()) return;
        const auto n = static_cast<long>(last_order_.size());
        long index = -1;
        if (focused_) {
            auto it = std::find(last_order_.begin(), last_order_.end(), *focused_);
            if (it != last_order_.end()) index = it - last_order_.begin();
        }
        // With no focus, or a focused widget missing from the order, moving forward lands on the
        // first entry and moving backward on the last.
        if (index < 0) index = direction > 0 ? -1 : n;
        // Adding n before the second remainder keeps the index non-negative: with three widgets,
        // going back from 0 gives -1, then 2.
        focused_ = last_order_[std::size_t(((index + direction) % n + n) % n)];
    };
    // The focused widget's own lock (focus may move while the keys are applied).
    const auto lock_of_focused = [&] {
        const auto own = focused_ ? locks_.find(*focused_) : locks_.end();
        return own != locks_.end() ? own->second : FocusLock{};
    };
    std::vector<KeyStroke> rest;
    for (const KeyStroke& k : keys) {
        bool used = true;
        switch (k.key) {
            case Key::Tab:
                if (plain(k.modifiers))
                    move(k.modifiers.shift ? -1 : 1);
                else
                    used = false;
                break;
            case Key::Escape:
                if (focused_)
                    focused_.reset();
                else
                    used = false;
                break;
            case Key::Enter:
            case Key::Space:
                // Only the first activation in a frame is consumed; a later Enter or Space stays
                // in the list. The id is fixed here, so a Tab later in the same batch moves the
                // focus but not the activation.
                if (focused_ && plain(k.modifiers) && !activated)
                    activated = focused_;
                else
                    used = false;
                break;
            case Key::Left:
            case Key::Right:
            case Key::Up:
            case Key::Down: {
                const bool horizontal = k.key == Key::Left || k.key == Key::Right;
                const FocusLock lock = lock_of_focused();
                const bool held = horizontal ? lock.horizontal_arrows : lock.vertical_arrows;
                // An arrow held by the focused widget's lock stays in keys for that widget to use.
                if (!focused_ || held || !plain(k.modifiers))
                    used = false;
                else
                    move(k.key == Key::Left || k.key == Key::Up ? -1 : 1);
                break;
            }
            default: used = false;
        }
        if (!used) rest.push_back(k);
    }
    // The caller's list now holds just the unused keys, in their original order.
    keys = std::move(rest);
    next_locks_.clear();
    return activated;
}

void FocusManager::end_frame() {
    if (focused_ && std::find(order_.begin(), order_.end(), *focused_) == order_.end()) focused_.reset();
    last_order_ = order_;
    locks_ = std::exchange(next_locks_, {});
}

}  // namespace talvo::gui
