#pragma once

// The audio side of a cabinet change. A CabSlot holds the active cab bank
// and, at the start of a block when no change runs, takes a newly published
// bank from the mailbox. The first bank plays at once. Every later one first
// warms up: it runs on the live input, unheard, until its whole response is
// filled (cab_warmup_frames), so that it enters at its steady level; then it
// crossfades in over ceil(rate * 20 / 1000) frames, linearly, while both
// banks run. The old bank then goes back through the mailbox; when the
// control thread has not yet reclaimed the previous one, the slot keeps it in
// its one pending-retire place and retries at every block, and takes no new
// bank meanwhile. So the slot holds at most two banks (and the published
// slot a third). It never allocates, frees, locks or blocks while
// processing; CabControl::shutdown takes its banks back to the control
// thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/brisko_full/cab_owner_mailbox.hpp"

namespace orvel_brisko_full {

enum class CabSlotPrepareError : std::uint8_t { ScratchAllocation = 0 };
std::string to_string(CabSlotPrepareError error);

struct CabSlotProcessError {
    enum class Kind : std::uint8_t { LengthMismatch = 0, BlockTooLong = 1 };
    Kind kind;
    std::uint64_t first = 0;   // LengthMismatch: left length; BlockTooLong: block length
    std::uint64_t second = 0;  // LengthMismatch: right length; BlockTooLong: maximum block
    bool operator==(const CabSlotProcessError&) const = default;
};
std::string to_string(const CabSlotProcessError& error);

// ceil(rate * 20 / 1000): 882, 960, 1764 or 1920 frames.
constexpr std::uint64_t cab_crossfade_frames(std::uint32_t sample_rate_hz) noexcept {
    return (static_cast<std::uint64_t>(sample_rate_hz) * 20 + 999) / 1000;
}

// The frames a bank must run before its output is that of a bank that had
// always run: its partition latency plus its response, less one (the longer
// of the two lanes).
std::uint64_t cab_warmup_frames(const PreparedBriskoFullCabBank& bank) noexcept;

// The banks a slot held when audio stopped, and its mailbox half.
struct CabSlotParts {
    BriskoFullCabAudioMailbox mailbox;
    std::optional<PreparedBriskoFullCabBank> active;
    std::optional<PreparedBriskoFullCabBank> outgoing;  // fading out
    std::optional<PreparedBriskoFullCabBank> pending_retire;
};

class CabSlot {
public:
    // Control thread: allocates the fade scratch for the mailbox's format.
    static std::expected<CabSlot, CabSlotPrepareError> prepare(BriskoFullCabAudioMailbox mailbox);
    // As prepare, with `initial` already active (a chain starts with its cabinet).
    static std::expected<CabSlot, CabSlotPrepareError> prepare_with_active(BriskoFullCabAudioMailbox mailbox,
                                                                           PreparedBriskoFullCabBank initial);

    CabSlot(CabSlot&&) noexcept = default;
    CabSlot& operator=(CabSlot&&) = delete;

    // Audio thread. Without any bank yet the block becomes silence. A
    // refused block (lengths differ, longer than the maximum) is left as it
    // was, and no bank is taken or retired.
    std::expected<void, CabSlotProcessError> process_planar_in_place(std::span<float> left,
                                                                     std::span<float> right) noexcept;

    const PreparedBriskoFullCabBank* active() const noexcept { return active_ ? &*active_ : nullptr; }
    // True from taking a new bank until the old one has faded out: the
    // warm-up, then the crossfade.
    bool fading() const noexcept { return outgoing_.has_value(); }
    bool warming() const noexcept { return outgoing_.has_value() && warmup_left_ > 0; }
    bool retire_pending() const noexcept { return pending_retire_.has_value(); }
    std::uint64_t crossfade_frames() const noexcept { return fade_frames_; }
    const orvel_core::AudioSpec& format() const noexcept { return mailbox_.format(); }

    // Control thread, once audio has stopped.
    CabSlotParts into_parts() && noexcept;

private:
    CabSlot(BriskoFullCabAudioMailbox mailbox, std::vector<float> scratch) noexcept;

    void retry_pending_retire() noexcept;
    void take_published() noexcept;
    void run_change(std::span<float> left, std::span<float> right) noexcept;
    void retire_outgoing() noexcept;

    BriskoFullCabAudioMailbox mailbox_;
    std::optional<PreparedBriskoFullCabBank> active_;
    std::optional<PreparedBriskoFullCabBank> outgoing_;
    std::optional<PreparedBriskoFullCabBank> pending_retire_;
    std::vector<float> scratch_;  // two lanes of the maximum block, for the outgoing bank
    std::uint64_t fade_frames_;
    std::uint64_t warmup_left_ = 0;
    std::uint64_t fade_done_ = 0;
};

}  // namespace orvel_brisko_full
