/*
 * Exercises the two one-slot rings that carry cab banks from a control end to an audio end and
 * back, all on one thread, so the outcome of each step is fixed. A bank passes through
 * try_publish, try_receive_published, try_retire and try_reclaim in that order, and a push that
 * finds its slot taken returns the bank in the error. The tags given to impulse_bank show which
 * bank came out. The last test works on the ring itself, with a value that counts its own
 * destruction.
 */
#include "engine/brisko_full/cab_owner_mailbox.hpp"

#include <gtest/gtest.h>

#include "engine/brisko_full/tests/cab_banks.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace orvel_brisko_full;
using cab_testing::impulse_bank;
using cab_testing::stereo_format;
using cab_testing::tag_of;

// Throws on failure, so a test that needs a working mailbox stops with the error's text instead of
// reading an expected that holds no value.
BriskoFullCabMailbox mailbox_for(const orvel_core::AudioSpec& format = stereo_format()) {
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    if (!mailbox) throw std::runtime_error(to_string(mailbox.error()));
    return std::move(*mailbox);
}

TEST(CabOwnerMailbox, MonoSpecIsRefused) {
    const auto mono = *orvel_core::AudioSpec::create(48000, 128, 1);
    const auto mailbox = prepare_brisko_full_cab_mailbox(mono);
    ASSERT_FALSE(mailbox.has_value());
    EXPECT_EQ(mailbox.error(), CabMailboxPrepareError::NotStereo);
    EXPECT_EQ(to_string(mailbox.error()), "NotStereo");
}

// Out of memory at the first or the second ring: the matching error, and a
// first ring already made is freed again.
TEST(CabOwnerMailbox, RingAllocationFailures) {
    // The number is how many allocations succeed before one fails: 0 stops at the published ring,
    // 1 lets that ring through and stops at the retired one. It is also the number of frees to
    // expect, since only a ring already made has to be released.
    const std::pair<std::uint64_t, CabMailboxPrepareError> cases[] = {
        {0, CabMailboxPrepareError::PublishedRingAllocation},
        {1, CabMailboxPrepareError::RetiredRingAllocation},
    };
    for (const auto& [successes, expected] : cases) {
        // Declared outside the failure scope so that the result outlives it; the checks then run
        // with allocation working again, and a failing one can still build its message.
        std::optional<std::expected<BriskoFullCabMailbox, CabMailboxPrepareError>> mailbox;
        const auto frees = platform::testing::deallocations_on_this_thread();
        {
            platform::testing::AllocationFailureScope out_of_memory(successes);
            mailbox.emplace(prepare_brisko_full_cab_mailbox(stereo_format()));
        }
        ASSERT_FALSE(mailbox->has_value());
        EXPECT_EQ(mailbox->error(), expected);
        EXPECT_EQ(platform::testing::deallocations_on_this_thread() - frees, successes);
    }
}

TEST(CabOwnerMailbox, BankMovesWithoutTouchingItsBuffers) {
    static_assert(std::is_nothrow_move_constructible_v<PreparedBriskoFullCabBank>);
    std::optional<PreparedBriskoFullCabBank> source;
    source.emplace(impulse_bank(7, 3, stereo_format(), 300));
    // The buffer's address serves as its identity: if it is the same after the move, the data was
    // handed over and not copied.
    const float* spectra = source->left().impulse_spectra_re().data();
    ASSERT_NE(spectra, nullptr);
    std::optional<PreparedBriskoFullCabBank> moved;
    {
        platform::testing::HeapActivityGuard guard;
        moved.emplace(std::move(*source));
        EXPECT_TRUE(source->left().impulse_spectra_re().empty()) << "a moved-from bank owns nothing";
        source.reset();  // so destroying it frees nothing
    }
    EXPECT_EQ(moved->left().impulse_spectra_re().data(), spectra);
    EXPECT_EQ(tag_of(*moved), 7u);
}

TEST(CabOwnerMailbox, BankTravelsToAudioAndBackUnmoved) {
    auto [control, audio] = mailbox_for();
    auto bank = impulse_bank(1, 0, stereo_format());
    const float* spectra = bank.right().impulse_spectra_re().data();
    ASSERT_TRUE(control.try_publish(std::move(bank)).has_value());
    {
        // The guard covers the audio end's whole turn: receiving, retiring, and destroying the
        // moved-from bank left in received. Reclaiming stays outside, because the control end may
        // use the heap.
        platform::testing::HeapActivityGuard guard;
        auto received = audio.try_receive_published();
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(received->right().impulse_spectra_re().data(), spectra);
        EXPECT_TRUE(audio.try_retire(std::move(*received)).has_value());
        received.reset();
    }
    const auto reclaimed = control.try_reclaim();
    ASSERT_TRUE(reclaimed.has_value());
    EXPECT_EQ(tag_of(*reclaimed), 1u);
    EXPECT_EQ(reclaimed->right().impulse_spectra_re().data(), spectra);
}

TEST(CabOwnerMailbox, SecondPublicationBeforeReceiptIsFull) {
    auto [control, audio] = mailbox_for();
    ASSERT_TRUE(control.try_publish(impulse_bank(1, 0, stereo_format())).has_value());
    // The refused bank travels back inside the error, and the one already in the slot is not
    // replaced, so bank 1 is still what the audio end receives. That receipt empties the slot, and
    // the same bank 2 can then be published without being built again.
    auto refused = control.try_publish(impulse_bank(2, 0, stereo_format()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CabMailboxPublishError::Kind::Full);
    EXPECT_EQ(to_string(refused.error()), "Full");
    EXPECT_EQ(tag_of(refused.error().bank), 2u);
    const auto received = audio.try_receive_published();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(tag_of(*received), 1u);
    EXPECT_TRUE(control.try_publish(std::move(refused.error().bank)).has_value());
}

TEST(CabOwnerMailbox, BankOfAnotherSpecIsHandedBackWithBothSpecs) {
    const struct {
        std::uint32_t rate;
        std::uint64_t block;
        const char* text;
    } cases[] = {
        {44100, 128,
         "SpecMismatch { expected: AudioSpec { sample_rate_hz: 48000, max_block_frames: 128, lanes: 2 }, actual: "
         "AudioSpec { sample_rate_hz: 44100, max_block_frames: 128, lanes: 2 } }"},
        {48000, 256,
         "SpecMismatch { expected: AudioSpec { sample_rate_hz: 48000, max_block_frames: 128, lanes: 2 }, actual: "
         "AudioSpec { sample_rate_hz: 48000, max_block_frames: 256, lanes: 2 } }"},
    };
    // Each case differs from the mailbox's 48000 Hz, 128 frames in one field only, so rate and
    // block length are each shown to be enough for a refusal. expected is the mailbox's spec and
    // actual the bank's.
    for (const auto& c : cases) {
        auto [control, audio] = mailbox_for();
        auto refused = control.try_publish(impulse_bank(5, 0, stereo_format(c.rate, c.block)));
        ASSERT_FALSE(refused.has_value()) << c.rate;
        EXPECT_EQ(refused.error().kind, CabMailboxPublishError::Kind::SpecMismatch);
        EXPECT_EQ(refused.error().expected, stereo_format());
        EXPECT_EQ(refused.error().actual, stereo_format(c.rate, c.block));
        EXPECT_EQ(tag_of(refused.error().bank), 5u);
        EXPECT_EQ(to_string(refused.error()), c.text);
        EXPECT_FALSE(audio.try_receive_published().has_value()) << "nothing was published";
    }
}

TEST(CabOwnerMailbox, RetireIntoAnUnclaimedSlotReturnsTheBankUntilReclaimed) {
    auto [control, audio] = mailbox_for();
    ASSERT_TRUE(audio.try_retire(impulse_bank(1, 0, stereo_format())).has_value());
    // The retired ring follows the same rule as the published one. The audio end gets bank 2 back
    // and has to keep it until the control end reclaims bank 1; only then does the retry succeed.
    auto handed_back = audio.try_retire(impulse_bank(2, 0, stereo_format()));
    ASSERT_FALSE(handed_back.has_value());
    EXPECT_EQ(tag_of(handed_back.error()), 2u);
    const auto first = control.try_reclaim();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(tag_of(*first), 1u);
    EXPECT_TRUE(audio.try_retire(std::move(handed_back.error())).has_value());
    const auto second = control.try_reclaim();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(tag_of(*second), 2u);
}

TEST(CabOwnerMailbox, EmptyRingsGiveNothingAndChangeNothing) {
    auto [control, audio] = mailbox_for();
    {
        platform::testing::HeapActivityGuard guard;
        EXPECT_FALSE(audio.try_receive_published().has_value());
    }
    EXPECT_FALSE(control.try_reclaim().has_value());
    EXPECT_FALSE(audio.try_receive_published().has_value());
    // Both rings still take exactly one bank each.
    ASSERT_TRUE(control.try_publish(impulse_bank(1, 0, stereo_format())).has_value());
    // The refused bank sits in the temporary result and is destroyed with it. Tags 1 and 3 coming
    // out below show that banks 2 and 4 displaced nothing.
    EXPECT_FALSE(control.try_publish(impulse_bank(2, 0, stereo_format())).has_value());
    ASSERT_TRUE(audio.try_retire(impulse_bank(3, 0, stereo_format())).has_value());
    EXPECT_FALSE(audio.try_retire(impulse_bank(4, 0, stereo_format())).has_value());
    EXPECT_EQ(tag_of(*audio.try_receive_published()), 1u);
    EXPECT_EQ(tag_of(*control.try_reclaim()), 3u);
}

TEST(CabOwnerMailbox, ShutdownReturnsWhatIsInFlight) {
    {
        auto [control, audio] = mailbox_for();
        ASSERT_TRUE(control.try_publish(impulse_bank(1, 0, stereo_format())).has_value());
        ASSERT_TRUE(audio.try_retire(impulse_bank(2, 0, stereo_format())).has_value());
        // Shutdown takes both ends by move and returns each ring's content under its own name, so
        // a bank still waiting to be received is not mixed up with one waiting to be reclaimed.
        // Empty rings give empty optionals.
        const auto leftovers = shutdown_brisko_full_cab_mailbox(std::move(control), std::move(audio));
        ASSERT_TRUE(leftovers.published.has_value());
        ASSERT_TRUE(leftovers.retired.has_value());
        EXPECT_EQ(tag_of(*leftovers.published), 1u);
        EXPECT_EQ(tag_of(*leftovers.retired), 2u);
    }
    {
        auto [control, audio] = mailbox_for();
        const auto leftovers = shutdown_brisko_full_cab_mailbox(std::move(control), std::move(audio));
        EXPECT_FALSE(leftovers.published.has_value());
        EXPECT_FALSE(leftovers.retired.has_value());
    }
}

// The ring underneath: each end marks it while held, and the last end to go
// destroys a value still in the slot, exactly once.
TEST(OneSlotRing, LastEndFreesWhatTheSlotHolds) {
    struct Counted {
        int* destroyed_live;
        bool live = true;
        explicit Counted(int* d) : destroyed_live(d) {}
        // Moving passes the live flag on and clears it in the source, so of all the objects a
        // value moves through only the last holder counts. The temporary given to try_push
        // therefore adds nothing when it dies.
        Counted(Counted&& o) noexcept : destroyed_live(o.destroyed_live), live(std::exchange(o.live, false)) {}
        ~Counted() {
            if (live) ++*destroyed_live;
        }
    };
    for (const bool producer_first : {true, false}) {
        int destroyed = 0;
        auto ends = platform::make_one_slot_ring<Counted>();
        ASSERT_TRUE(ends.has_value());
        auto producer = std::move(ends->producer);
        auto consumer = std::move(ends->consumer);
        // The ends were moved out of the result, which still exists here. Both marks staying set
        // shows that a move hands the hold over and does not release it.
        EXPECT_TRUE(producer.producer_held() && producer.consumer_held());
        ASSERT_TRUE(producer.try_push(Counted(&destroyed)).has_value());
        EXPECT_TRUE(producer.occupied());
        if (producer_first) {
            { auto gone = std::move(producer); }
            EXPECT_FALSE(consumer.producer_held());
            EXPECT_TRUE(consumer.consumer_held());
        } else {
            { auto gone = std::move(consumer); }
            EXPECT_FALSE(producer.consumer_held());
        }
        // Both orders of release are tried, so whichever end goes last has to do the cleaning up.
        // destroyed is declared before the ends and outlives them, which keeps the pointer in
        // Counted valid.
        EXPECT_EQ(destroyed, 0) << "the value lives while one end holds the ring";
        if (producer_first) {
            { auto gone = std::move(consumer); }
        } else {
            { auto gone = std::move(producer); }
        }
        EXPECT_EQ(destroyed, 1);
    }
}

}  // namespace
