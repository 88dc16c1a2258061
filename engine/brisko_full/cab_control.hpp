#pragma once

// The control thread's side of a cabinet change: publishes prepared banks to
// the audio thread (a refused bank comes back to the caller), reclaims the
// banks the audio thread retired so that they are freed here, and at the end
// collects every bank still in flight or held by the stopped CabSlot.

#include <expected>
#include <optional>
#include <vector>

#include "engine/brisko_full/cab_owner_mailbox.hpp"
#include "engine/brisko_full/cab_slot.hpp"

namespace orvel_brisko_full {

class CabControl {
public:
    explicit CabControl(BriskoFullCabControlMailbox mailbox) noexcept : mailbox_(std::move(mailbox)) {}

    std::expected<void, CabMailboxPublishError> publish(PreparedBriskoFullCabBank bank) {
        return mailbox_.try_publish(std::move(bank));
    }
    // A retired bank, for the caller to drop; call it whenever the control
    // thread runs, so that the audio side's pending retire clears.
    std::optional<PreparedBriskoFullCabBank> reclaim() noexcept { return mailbox_.try_reclaim(); }

    // Once the audio thread has stopped: closes the mailbox and returns every
    // bank that was published but not received, retired but not reclaimed,
    // or still held by the slot, for the caller to drop.
    std::vector<PreparedBriskoFullCabBank> shutdown(CabSlot slot) &&;

    const orvel_core::AudioSpec& format() const noexcept { return mailbox_.format(); }

private:
    BriskoFullCabControlMailbox mailbox_;
};

}  // namespace orvel_brisko_full
