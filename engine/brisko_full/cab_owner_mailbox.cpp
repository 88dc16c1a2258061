/*
 * Builds two one-slot rings and deals their ends out crosswise: the control half gets the producer
 * of published banks and the consumer of retired ones, the audio half the opposite pair.
 * Publishing checks the format and then pushes, and a refusal carries the bank back inside the
 * error. Shutdown takes both halves by value and pops what each ring still holds.
 */
#include "engine/brisko_full/cab_owner_mailbox.hpp"

#include "platform/text_form.hpp"

namespace orvel_brisko_full {

std::string to_string(CabMailboxPrepareError error) {
    switch (error) {
        case CabMailboxPrepareError::NotStereo: return "NotStereo";
        case CabMailboxPrepareError::PublishedRingAllocation: return "PublishedRingAllocation";
        case CabMailboxPrepareError::RetiredRingAllocation: return "RetiredRingAllocation";
    }
    // Reached only by a value outside the enumerators.
    return "CabMailboxPrepareError";
}

std::string to_string(const CabMailboxPublishError& error) {
    if (error.kind == CabMailboxPublishError::Kind::Full) return "Full";
    return platform::text_fields("SpecMismatch",
                                 {{"expected", error.expected ? orvel_core::to_string(*error.expected) : ""},
                                  {"actual", error.actual ? orvel_core::to_string(*error.actual) : ""}});
}

std::expected<void, CabMailboxPublishError> BriskoFullCabControlMailbox::try_publish(PreparedBriskoFullCabBank bank) {
    // Checked before the push, so a bank of another format never reaches the audio half.
    if (bank.format() != format_) {
        const orvel_core::AudioSpec actual = bank.format();
        return std::unexpected(
            CabMailboxPublishError{CabMailboxPublishError::Kind::SpecMismatch, format_, actual, std::move(bank)});
    }
    auto pushed = published_.try_push(std::move(bank));
    // The ring was still occupied; it hands the bank back in its error, and from there it goes on
    // to the caller.
    if (!pushed) {
        return std::unexpected(CabMailboxPublishError{CabMailboxPublishError::Kind::Full, std::nullopt, std::nullopt,
                                                      std::move(pushed.error())});
    }
    return {};
}

std::expected<BriskoFullCabMailbox, CabMailboxPrepareError> prepare_brisko_full_cab_mailbox(
    const orvel_core::AudioSpec& format) {
    if (format.lanes() != 2) return std::unexpected(CabMailboxPrepareError::NotStereo);
    auto published = platform::make_one_slot_ring<PreparedBriskoFullCabBank>();
    if (!published) return std::unexpected(CabMailboxPrepareError::PublishedRingAllocation);
    // Leaving this scope releases the published ring's two ends.
    auto retired = platform::make_one_slot_ring<PreparedBriskoFullCabBank>();
    if (!retired) return std::unexpected(CabMailboxPrepareError::RetiredRingAllocation);
    return BriskoFullCabMailbox{
        BriskoFullCabControlMailbox(std::move(published->producer), std::move(retired->consumer), format),
        BriskoFullCabAudioMailbox(std::move(published->consumer), std::move(retired->producer), format)};
}

CabMailboxLeftovers shutdown_brisko_full_cab_mailbox(BriskoFullCabControlMailbox control,
                                                     BriskoFullCabAudioMailbox audio) {
    // Each ring is emptied through its consumer end, so one pop goes through each half. Both
    // halves are parameters, so their four ends are released only after the pops.
    CabMailboxLeftovers leftovers{audio.published_.try_pop(), control.retired_.try_pop()};
    return leftovers;
}

}  // namespace orvel_brisko_full
