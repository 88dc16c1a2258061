// The cab-bypass cells read from another thread while the audio thread
// toggles the bypass and runs blocks (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/brisko_full/amp_cab_session.hpp"
#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/tests/cab_banks.hpp"

namespace {

using namespace orvel_brisko_full;

TEST(AmpCabBypassThreads, ReaderSeesConsistentWords) {
    const auto format = cab_testing::stereo_format(48000, 128);
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    ASSERT_TRUE(mailbox);
    CabControl control(std::move(mailbox->control));
    auto chain =
        BriskoFullAmpCabChain::prepare(format, {}, std::move(mailbox->audio), cab_testing::impulse_bank(1, 0, format));
    ASSERT_TRUE(chain) << to_string(chain.error());
    const CabBypassCells cells = chain->cab_bypass_cells();
    const std::uint64_t length = chain->cab_crossfade_length();

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> bad{0}, reads{0}, settled_reads{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            // One atomic load brings the whole status, so the three decoded fields belong to the
            // same moment and can be checked against each other.
            const auto status = CabBypassStatus::decode(cells.status->load(std::memory_order_acquire));
            (void)cells.request->load(std::memory_order_acquire);
            if (status.frames_remaining > length) bad.fetch_add(1);
            // Settled means the fade into bypass has finished: no frames left and bypass still
            // requested. A finished fade back to the cabinet leaves settled false.
            if (status.settled && (status.frames_remaining != 0 || !status.requested)) bad.fetch_add(1);
            if (status.settled) settled_reads.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    std::vector<float> left(128, 0.1f), right(128, 0.1f);
    for (int round = 0; round < 40; ++round) {
        // Even rounds ask for the bypass, odd rounds for the cabinet. Round 38 is even, so the
        // wait below spins while the status is settled.
        const bool bypass = round % 2 == 0;
        chain->apply_scalar_control(BriskoFullScalarControl{BriskoFullScalarControlKind::CabBypass, bypass, 0.0f, 10});
        // Ten blocks of 128 make 1280 frames, more than the 960-frame crossfade at 48 kHz, so each
        // round ends with its fade complete.
        for (int b = 0; b < 10; ++b) ASSERT_TRUE(chain->process_planar_in_place(left, right));
        // Wait for a read of this round's settled word once in a while.
        if (round == 38) {
            while (settled_reads.load() == 0) std::this_thread::yield();
        }
    }
    // Pairs with the acquire load in the reader's loop; the join then makes the counters final
    // before they are checked.
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
}

}  // namespace
