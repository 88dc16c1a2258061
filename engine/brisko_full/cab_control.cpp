/*
 * Ends the control side by draining the mailbox's two rings and then the stopped slot's three bank
 * places into one list.
 */
#include "engine/brisko_full/cab_control.hpp"

namespace orvel_brisko_full {

std::vector<PreparedBriskoFullCabBank> CabControl::shutdown(CabSlot slot) && {
    CabSlotParts parts = std::move(slot).into_parts();
    CabMailboxLeftovers leftovers = shutdown_brisko_full_cab_mailbox(std::move(mailbox_), std::move(parts.mailbox));
    std::vector<PreparedBriskoFullCabBank> banks;
    // Five is the most there can be, so no push_back has to reallocate.
    banks.reserve(5);
    for (auto* held :
         {&leftovers.published, &leftovers.retired, &parts.active, &parts.outgoing, &parts.pending_retire}) {
        if (*held) banks.push_back(std::move(**held));
    }
    return banks;
}

}  // namespace orvel_brisko_full
