#pragma once

// The cab mailbox: how whole cab banks travel between the engine's control
// thread, which prepares and frees them, and the audio thread, which runs
// them and must never allocate or free. Two one-slot rings carry a bank by
// value: the published ring (control -> audio) delivers a new bank, the
// retired ring (audio -> control) takes a replaced one back to be freed.
// Moving a bank copies its fixed part only; its buffers stay where they are.
// Each thread holds one half; neither ever blocks.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "engine/brisko_full/cab_preparation.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/spsc/one_slot_ring.hpp"

namespace orvel_brisko_full {

static_assert(std::is_nothrow_move_constructible_v<PreparedBriskoFullCabBank>,
              "a bank crosses threads by a move that cannot fail");

enum class CabMailboxPrepareError : std::uint8_t {
    NotStereo = 0,
    PublishedRingAllocation = 1,
    RetiredRingAllocation = 2,
};
std::string to_string(CabMailboxPrepareError error);

// A refused publication; the bank comes back whole either way.
struct CabMailboxPublishError {
    enum class Kind : std::uint8_t { SpecMismatch = 0, Full = 1 };
    Kind kind;
    std::optional<orvel_core::AudioSpec> expected;  // SpecMismatch: the mailbox's format
    std::optional<orvel_core::AudioSpec> actual;    // SpecMismatch: the bank's format
    PreparedBriskoFullCabBank bank;
};
// "Full" or "SpecMismatch { expected: ..., actual: ... }" (the bank omitted).
std::string to_string(const CabMailboxPublishError& error);

class BriskoFullCabAudioMailbox;
struct BriskoFullCabMailbox;
struct CabMailboxLeftovers;

// The control thread's half: publishes banks, takes retired ones back.
class BriskoFullCabControlMailbox {
public:
    // The bank's format must equal the mailbox's, and the audio thread must
    // have received the previously published bank.
    std::expected<void, CabMailboxPublishError> try_publish(PreparedBriskoFullCabBank bank);
    // The bank the audio thread retired, for the caller to drop here.
    std::optional<PreparedBriskoFullCabBank> try_reclaim() noexcept { return retired_.try_pop(); }

    const orvel_core::AudioSpec& format() const noexcept { return format_; }

private:
    friend std::expected<BriskoFullCabMailbox, CabMailboxPrepareError> prepare_brisko_full_cab_mailbox(
        const orvel_core::AudioSpec& format);
    friend CabMailboxLeftovers shutdown_brisko_full_cab_mailbox(BriskoFullCabControlMailbox control,
                                                                BriskoFullCabAudioMailbox audio);
    BriskoFullCabControlMailbox(platform::OneSlotProducer<PreparedBriskoFullCabBank> published,
                                platform::OneSlotConsumer<PreparedBriskoFullCabBank> retired,
                                const orvel_core::AudioSpec& format) noexcept
        : published_(std::move(published)), retired_(std::move(retired)), format_(format) {}

    platform::OneSlotProducer<PreparedBriskoFullCabBank> published_;
    platform::OneSlotConsumer<PreparedBriskoFullCabBank> retired_;
    orvel_core::AudioSpec format_;
};

// The audio thread's half: only moves of fixed-size values and atomics.
class BriskoFullCabAudioMailbox {
public:
    std::optional<PreparedBriskoFullCabBank> try_receive_published() noexcept { return published_.try_pop(); }
    // Hands the bank to the control thread; while the previously retired bank
    // has not been reclaimed, gives it back to the caller, who keeps it and
    // tries again later.
    std::expected<void, PreparedBriskoFullCabBank> try_retire(PreparedBriskoFullCabBank&& bank) noexcept {
        return retired_.try_push(std::move(bank));
    }

    const orvel_core::AudioSpec& format() const noexcept { return format_; }

private:
    friend std::expected<BriskoFullCabMailbox, CabMailboxPrepareError> prepare_brisko_full_cab_mailbox(
        const orvel_core::AudioSpec& format);
    friend CabMailboxLeftovers shutdown_brisko_full_cab_mailbox(BriskoFullCabControlMailbox control,
                                                                BriskoFullCabAudioMailbox audio);
    BriskoFullCabAudioMailbox(platform::OneSlotConsumer<PreparedBriskoFullCabBank> published,
                              platform::OneSlotProducer<PreparedBriskoFullCabBank> retired,
                              const orvel_core::AudioSpec& format) noexcept
        : published_(std::move(published)), retired_(std::move(retired)), format_(format) {}

    platform::OneSlotConsumer<PreparedBriskoFullCabBank> published_;
    platform::OneSlotProducer<PreparedBriskoFullCabBank> retired_;
    orvel_core::AudioSpec format_;
};

struct BriskoFullCabMailbox {
    BriskoFullCabControlMailbox control;
    BriskoFullCabAudioMailbox audio;
};

// Both rings allocated and empty; NotStereo unless format has two lanes.
std::expected<BriskoFullCabMailbox, CabMailboxPrepareError> prepare_brisko_full_cab_mailbox(
    const orvel_core::AudioSpec& format);

// What was still in flight when the mailbox closed, for the control thread
// to drop.
struct CabMailboxLeftovers {
    std::optional<PreparedBriskoFullCabBank> published;  // never received
    std::optional<PreparedBriskoFullCabBank> retired;    // never reclaimed
};

// Control thread, after the audio thread has stopped using its half: empties
// both rings and releases all four ends (the last one frees each ring).
CabMailboxLeftovers shutdown_brisko_full_cab_mailbox(BriskoFullCabControlMailbox control,
                                                     BriskoFullCabAudioMailbox audio);

}  // namespace orvel_brisko_full
