// A control thread and an audio thread sharing one cab mailbox (run under
// ThreadSanitizer by ./test.sh --sanitize).

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/cab_slot.hpp"
#include "engine/brisko_full/tests/cab_banks.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace orvel_brisko_full;
using cab_testing::impulse_bank;
using cab_testing::stereo_format;
using cab_testing::tag_of;

struct AudioReport {
    std::uint64_t blocks = 0;
    std::uint64_t blocks_with_retire_pending = 0;
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    bool all_finite = true;
};

// Short blocks until told to stop; counts the heap calls of the audio side.
void run_audio(CabSlot& slot, const std::atomic<bool>& stop, std::atomic<bool>& saw_pending, AudioReport& report) {
    std::vector<float> left(16), right(16);
    const auto allocations = platform::testing::allocations_on_this_thread();
    const auto deallocations = platform::testing::deallocations_on_this_thread();
    std::uint64_t phase = 0;
    while (!stop.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < left.size(); ++i, ++phase) {
            left[i] = static_cast<float>(phase % 97) / 97.0f - 0.5f;
            right[i] = -left[i];
        }
        if (!slot.process_planar_in_place(left, right)) report.all_finite = false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) report.all_finite = false;
        }
        ++report.blocks;
        if (slot.retire_pending()) {
            ++report.blocks_with_retire_pending;
            saw_pending.store(true, std::memory_order_release);
        }
    }
    report.allocations = platform::testing::allocations_on_this_thread() - allocations;
    report.deallocations = platform::testing::deallocations_on_this_thread() - deallocations;
}

TEST(CabMailboxThreads, EveryBankComesBackExactlyOnce) {
    constexpr std::uint64_t k_banks = 2000;
    const auto format = stereo_format(48000, 16);
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    ASSERT_TRUE(mailbox.has_value());
    auto slot = CabSlot::prepare(std::move(mailbox->audio));
    ASSERT_TRUE(slot.has_value());
    CabControl control(std::move(mailbox->control));

    std::atomic<bool> stop{false};
    std::atomic<bool> saw_pending{false};
    AudioReport report;
    std::thread audio([&] { run_audio(*slot, stop, saw_pending, report); });

    std::vector<int> returned(k_banks + 1, 0);
    const auto take_back = [&](std::optional<PreparedBriskoFullCabBank> bank) {
        if (bank) ++returned[tag_of(*bank)];
    };
    for (std::uint64_t tag = 1; tag <= k_banks; ++tag) {
        auto bank = impulse_bank(tag, tag % 16, format, 16);
        // Reclaiming only after a refusal leaves retired banks unclaimed for
        // a while, so the audio side also meets a full retired ring. Nothing
        // is reclaimed until the audio side has met one, so the retry path
        // runs however the threads are scheduled (the bound only keeps a
        // broken mailbox from hanging the test).
        for (int refusals = 0;; ++refusals) {
            auto published = control.publish(std::move(bank));
            if (published) break;
            EXPECT_EQ(published.error().kind, CabMailboxPublishError::Kind::Full);
            bank = std::move(published.error().bank);
            const bool may_reclaim = saw_pending.load(std::memory_order_acquire) || refusals > 1'000'000;
            if (may_reclaim && refusals % 2 == 1) take_back(control.reclaim());
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    take_back(control.reclaim());
    for (auto& bank : std::move(control).shutdown(std::move(*slot))) take_back(std::move(bank));

    for (std::uint64_t tag = 1; tag <= k_banks; ++tag) ASSERT_EQ(returned[tag], 1) << "bank " << tag;
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.deallocations, 0u);
    EXPECT_TRUE(report.all_finite);
    EXPECT_GT(report.blocks_with_retire_pending, 0u) << "the retry path ran";
    std::cout << "audio blocks: " << report.blocks << ", with a retire pending: " << report.blocks_with_retire_pending
              << "\n";
}

}  // namespace
