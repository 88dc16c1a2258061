/*
 * Runs the active cabinet bank on each audio block and changes banks by warm-up and crossfade. A
 * bank moves from the mailbox into active_, later into outgoing_, and then back to the mailbox or,
 * when that refuses it, into pending_retire_. A new bank is taken only while outgoing_ and
 * pending_retire_ are both empty, so those two are not filled at the same time and a retiring bank
 * has a free place to wait. warmup_left_ and fade_done_ carry a change across block boundaries.
 */
#include "engine/brisko_full/cab_slot.hpp"

#include <algorithm>
#include <new>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

// Runs a bank on a block the slot has already checked; a bank refuses only
// blocks longer than its maximum, which the slot never passes on.
void run_bank(PreparedBriskoFullCabBank& bank, std::span<float> left, std::span<float> right) noexcept {
    const auto processed = bank.process_planar_in_place(left, right);
    if (!processed) platform::fatal("cab bank refused a checked block", to_string(processed.error()));
}

// Moves the bank out of `from`, leaving it empty; destroying the moved-from
// bank frees nothing.
PreparedBriskoFullCabBank take(std::optional<PreparedBriskoFullCabBank>& from) noexcept {
    // The optional must hold a bank, since it is dereferenced unchecked; callers test it first or
    // have just filled it.
    PreparedBriskoFullCabBank bank(std::move(*from));
    // A moved-from optional still reports a value, so without the reset fading() and the tests on
    // active_ would see a hollow bank.
    from.reset();
    return bank;
}

}  // namespace

std::uint64_t cab_warmup_frames(const PreparedBriskoFullCabBank& bank) noexcept {
    return std::max(bank.left().maximum_drain_frames(), bank.right().maximum_drain_frames());
}

std::string to_string(CabSlotPrepareError) { return "ScratchAllocation"; }

std::string to_string(const CabSlotProcessError& e) {
    using platform::to_text;
    if (e.kind == CabSlotProcessError::Kind::LengthMismatch) {
        return platform::text_fields("LengthMismatch", {{"left", to_text(e.first)}, {"right", to_text(e.second)}});
    }
    return platform::text_fields("BlockTooLong", {{"frames", to_text(e.first)}, {"maximum", to_text(e.second)}});
}

// fade_frames_ reads the member mailbox_, not the parameter, which has been moved from by then;
// this relies on mailbox_ being declared first.
CabSlot::CabSlot(BriskoFullCabAudioMailbox mailbox, std::vector<float> scratch) noexcept
    : mailbox_(std::move(mailbox)),
      scratch_(std::move(scratch)),
      fade_frames_(cab_crossfade_frames(mailbox_.format().sample_rate_hz())) {}

std::expected<CabSlot, CabSlotPrepareError> CabSlot::prepare(BriskoFullCabAudioMailbox mailbox) {
    std::vector<float> scratch;
    try {
        // One allocation serves both lanes: left starts at 0, right at max_block_frames, so a
        // maximum of 512 gives 1024 floats.
        scratch.assign(2 * mailbox.format().max_block_frames(), 0.0f);
    } catch (const std::bad_alloc&) { return std::unexpected(CabSlotPrepareError::ScratchAllocation); }
    return CabSlot(std::move(mailbox), std::move(scratch));
}

// With a bank already active, the first published one goes through warm-up and crossfade instead
// of playing at once. If the scratch allocation fails, the mailbox and the initial bank are
// destroyed with the call.
std::expected<CabSlot, CabSlotPrepareError> CabSlot::prepare_with_active(BriskoFullCabAudioMailbox mailbox,
                                                                         PreparedBriskoFullCabBank initial) {
    auto slot = prepare(std::move(mailbox));
    if (slot) slot->active_.emplace(std::move(initial));
    return slot;
}

std::expected<void, CabSlotProcessError> CabSlot::process_planar_in_place(std::span<float> left,
                                                                          std::span<float> right) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(
            CabSlotProcessError{CabSlotProcessError::Kind::LengthMismatch, left.size(), right.size()});
    }
    if (left.size() > mailbox_.format().max_block_frames()) {
        return std::unexpected(CabSlotProcessError{CabSlotProcessError::Kind::BlockTooLong, left.size(),
                                                   mailbox_.format().max_block_frames()});
    }
    // The retry comes before the pick-up, so a retire that succeeds now lets a new bank in during
    // this same block.
    retry_pending_retire();
    if (!outgoing_ && !pending_retire_) take_published();
    if (!active_) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        return {};
    }
    if (outgoing_) {
        run_change(left, right);
    } else {
        run_bank(*active_, left, right);
    }
    return {};
}

void CabSlot::retry_pending_retire() noexcept {
    if (!pending_retire_) return;
    auto retired = mailbox_.try_retire(take(pending_retire_));
    // A refused bank comes back inside the error and must be stored again; dropping it would free
    // its memory on the audio thread.
    if (!retired) pending_retire_.emplace(std::move(retired.error()));
}

void CabSlot::take_published() noexcept {
    auto received = mailbox_.try_receive_published();
    if (!received) return;
    // With nothing active there is no sound to fade from, so the counters stay untouched and the
    // bank is heard from this block on.
    if (active_) {
        outgoing_.emplace(take(active_));
        // The warm-up length is read before take(received) below empties the optional.
        warmup_left_ = cab_warmup_frames(*received);
        fade_done_ = 0;
    }
    active_.emplace(take(received));
}

// Both banks run on the block; the outgoing one is heard until the incoming
// one has warmed up, then the linear crossfade moves from one to the other.
void CabSlot::run_change(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = left.size();
    const std::span<float> old_left(scratch_.data(), n);
    const std::span<float> old_right(scratch_.data() + mailbox_.format().max_block_frames(), n);
    // Both banks need the same dry input and work in place, so it is copied before either runs.
    std::copy(left.begin(), left.end(), old_left.begin());
    std::copy(right.begin(), right.end(), old_right.begin());
    run_bank(*outgoing_, old_left, old_right);
    run_bank(*active_, left, right);
    const float frames = static_cast<float>(fade_frames_);
    // Warm-up frames leave fade_done_ alone. With 100 warm-up frames left, a 128-frame block at 48
    // kHz plays 100 old frames, then 28 fade frames with g from 1/960 to 28/960. If the fade ends
    // inside the block, the remaining samples already hold the incoming bank's output.
    for (std::size_t i = 0; i < n && fade_done_ < fade_frames_; ++i) {
        if (warmup_left_ > 0) {
            --warmup_left_;
            left[i] = old_left[i];
            right[i] = old_right[i];
            continue;
        }
        // The + 1 makes the last fade frame reach g = 1 exactly, so the old bank has no share left
        // when it is retired.
        const float g = static_cast<float>(fade_done_ + 1) / frames;
        left[i] = old_left[i] * (1.0f - g) + left[i] * g;
        right[i] = old_right[i] * (1.0f - g) + right[i] * g;
        ++fade_done_;
    }
    if (fade_done_ == fade_frames_) retire_outgoing();
}

void CabSlot::retire_outgoing() noexcept {
    auto retired = mailbox_.try_retire(take(outgoing_));
    if (!retired) pending_retire_.emplace(std::move(retired.error()));
}

// Each bank is moved out under its own role; the warm-up and fade positions are not handed over.
CabSlotParts CabSlot::into_parts() && noexcept {
    CabSlotParts parts{std::move(mailbox_), std::nullopt, std::nullopt, std::nullopt};
    if (active_) parts.active.emplace(take(active_));
    if (outgoing_) parts.outgoing.emplace(take(outgoing_));
    if (pending_retire_) parts.pending_retire.emplace(take(pending_retire_));
    return parts;
}

}  // namespace orvel_brisko_full
