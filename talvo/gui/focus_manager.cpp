/*
 * Moves keyboard focus between widgets and takes the keys it uses out of the frame's input.
 * begin_frame works on the order recorded in the previous frame, since the current one is still to
 * be collected in order_. end_frame then makes the new order and the requested lock current for
 * the next begin_frame.
 */
#include "talvo/gui/focus_manager.hpp"

#include <algorithm>

namespace talvo::gui {
namespace {

// Shift is left out on purpose, so Shift+Tab still counts as plain and steps backwards.
bool plain(const Modifiers& m) { return !m.ctrl && !m.command && !m.alt; }

}  // namespace

// Takes effect at end_frame and lasts one frame, because begin_frame clears the requested owner; a
// widget has to ask again each frame to keep its lock.
void FocusManager::set_lock(WidgetId id, FocusLock lock) {
    next_lock_owner_ = id;
    next_lock_ = lock;
}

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
        // Without a known position, forward starts before the first widget and backward after the
        // last. With n = 3, forward gives (-1 + 1) % 3 = 0 and backward (3 - 1) % 3 = 2; adding n
        // below keeps a step back from index 0 from going negative.
        if (index < 0) index = direction > 0 ? -1 : n;
        focused_ = last_order_[std::size_t(((index + direction) % n + n) % n)];
    };
    const bool locked = focused_ && lock_owner_ == focused_;
    std::vector<KeyStroke> rest;
    for (const KeyStroke& k : keys) {
        bool used = true;
        switch (k.key) {
            case Key::Tab:
                if (plain(k.modifiers)) move(k.modifiers.shift ? -1 : 1);
                else used = false;
                break;
            case Key::Escape:
                if (focused_) focused_.reset();
                else used = false;
                break;
            case Key::Enter:
            case Key::Space:
                // Only the first such key activates; a further one in the same batch is left in
                // the input.
                if (focused_ && plain(k.modifiers) && !activated) activated = focused_;
                else used = false;
                break;
            case Key::Left:
            case Key::Right:
            case Key::Up:
            case Key::Down: {
                const bool horizontal = k.key == Key::Left || k.key == Key::Right;
                const bool held = locked && (horizontal ? lock_.horizontal_arrows : lock_.vertical_arrows);
                // An arrow held by the lock stays in `keys`, so the focused widget can use it
                // itself.
                if (!focused_ || held || !plain(k.modifiers)) used = false;
                else move(k.key == Key::Left || k.key == Key::Up ? -1 : 1);
                break;
            }
            default: used = false;
        }
        if (!used) rest.push_back(k);
    }
    keys = std::move(rest);
    next_lock_owner_.reset();
    return activated;
}

void FocusManager::end_frame() {
    // A focused widget that did not appear in this frame loses the focus.
    if (focused_ && std::find(order_.begin(), order_.end(), *focused_) == order_.end()) focused_.reset();
    last_order_ = order_;
    lock_owner_ = next_lock_owner_;
    lock_ = next_lock_;
}

}  // namespace talvo::gui
