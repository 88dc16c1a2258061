/*
 * Hands frames from one thread to another through a single slot, with one mutex guarding the slot,
 * the closed flag and the counter. Closing is final: it discards a waiting packet, wakes all
 * waiters and makes later posts do nothing.
 */
#include "talvo/gui/render/frame_mailbox.hpp"

#include <iterator>

namespace talvo::gui {

void FrameMailbox::post(FramePacket packet) {
    std::optional<FramePacket> dropped;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (slot_) {
            ++replaced_;
            std::vector<TextureUpload> uploads = std::move(slot_->uploads);
            uploads.insert(uploads.end(), std::make_move_iterator(packet.uploads.begin()),
                           std::make_move_iterator(packet.uploads.end()));
            packet.uploads = std::move(uploads);
            dropped = std::move(slot_);  // freed outside the lock
        }
        slot_ = std::move(packet);
    }
    ready_.notify_one();
}

std::optional<FramePacket> FrameMailbox::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a packet posted before the wait began.
    ready_.wait_for(lock, timeout, [&] { return slot_.has_value() || closed_; });
    if (closed_ || !slot_) return std::nullopt;
    std::optional<FramePacket> out = std::move(slot_);
    // A moved-from optional still holds a value, so without this the next take would return an
    // emptied packet.
    slot_.reset();
    return out;
}

void FrameMailbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        slot_.reset();
    }
    ready_.notify_all();
}

bool FrameMailbox::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t FrameMailbox::replaced_count() const {
    std::lock_guard lock(mutex_);
    return replaced_;
}

}  // namespace talvo::gui
