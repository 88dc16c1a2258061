/*
 * Checks that a snapshot slot of fixed capacity hands out complete snapshots, also while another
 * thread is publishing, and that a meter store keeps values only for the ids it was built with.
 */
#include "talvo/snapshot_slot.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "talvo/meter_store.hpp"

namespace talvo {
namespace {

TEST(SnapshotSlot, RefusesWhatDoesNotFitAndKeepsTheLastSnapshot) {
    SnapshotSlot slot(4);
    // Four bytes fill the slot exactly and are accepted; five are refused and leave both content
    // and count alone.
    const std::vector<std::uint8_t> fits{1, 2, 3, 4}, too_big{1, 2, 3, 4, 5};
    EXPECT_TRUE(slot.publish(fits));
    EXPECT_FALSE(slot.publish(too_big));
    EXPECT_EQ(slot.read(), fits);
    EXPECT_EQ(slot.published_count(), 1u);
}

// A reader racing the writer sees whole snapshots only, never a mix of two.
TEST(SnapshotSlot, ReadersNeverSeeATornSnapshot) {
    SnapshotSlot slot(64);
    // The two differ in length and in content, so mixing either one shows up.
    const std::vector<std::uint8_t> a(10, 'a'), b(40, 'b');
    slot.publish(a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) slot.publish(i % 2 == 0 ? b : a);
        stop.store(true);
    });
    int torn = 0, reads = 0;
    // The minimum of 100 reads holds even if the writer finishes first.
    while (!stop.load() || reads < 100) {
        const std::vector<std::uint8_t> seen = slot.read();
        if (seen != a && seen != b) ++torn;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(MeterStore, KeepsOneValuePerKnownIdAndIgnoresOthers) {
    const std::uint32_t ids[] = {7, 9};
    MeterStore store(ids);
    store.set_meter(9, 0.5f);
    store.set_meter(8, 1.0f);
    EXPECT_EQ(store.get(7), 0.0f);
    EXPECT_EQ(store.get(9), 0.5f);
    EXPECT_EQ(store.get(8), 0.0f);
}

}  // namespace
}  // namespace talvo
