/*
 * Exercises a fixed-capacity ring buffer of floats through its public calls: exact writes, reads,
 * peeks and discards, a weighted sum over queued samples, state copy and preparation. The tests
 * build a queue with a chosen wrap position, make a call, and then compare the contents or the
 * reported error with a literal value. Where a call must leave the queue alone, a snapshot of
 * indices, fill and raw storage is taken before it and compared afterwards. Transfers are
 * all-or-nothing, so a refused request reports both what was asked for and what was available.
 */
#include "engine/resample/prepared_mono_fifo.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/test_support/allocation_guard.hpp"

namespace {

using orvel_resample::FifoExactError;
using orvel_resample::FifoWeightedSumError;
using orvel_resample::PreparedMonoFifo;
using Kind = FifoWeightedSumError::Kind;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// The capacity must be one that prepare accepts, because the result is dereferenced even when the
// expectation has already failed.
PreparedMonoFifo fifo_of(std::size_t capacity) {
    auto fifo = PreparedMonoFifo::prepare(capacity);
    EXPECT_TRUE(fifo.has_value());
    return std::move(*fifo);
}

// Storage as bit patterns, so that queued NaNs compare equal to themselves.
struct Snapshot {
    // The whole storage is kept, free slots included, so a stray write outside the queued range
    // also makes two snapshots differ.
    std::vector<std::uint32_t> storage;
    std::size_t read, write, fill;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const PreparedMonoFifo& f) {
    Snapshot s{{}, f.read_index(), f.write_index(), f.fill()};
    for (float x : f.storage()) s.storage.push_back(std::bit_cast<std::uint32_t>(x));
    return s;
}

TEST(PreparedMonoFifo, WriteOfExactlyTheFreeSpaceWrapsAndOneMoreFailsUnchanged) {
    auto fifo = fifo_of(5);
    const float first[3] = {1, 2, 3};
    ASSERT_TRUE(fifo.try_write_exact(first));
    float two[2];
    ASSERT_TRUE(fifo.try_read_exact(two));
    EXPECT_EQ(two[0], 1.0f);
    EXPECT_EQ(two[1], 2.0f);
    // read 2, write 3, fill 1: four free slots, two at the end and two at the start.
    const float four[4] = {4, 5, 6, 7};
    // The four samples go in as two pairs: the first fills slots 3 and 4 and ends exactly at the
    // capacity, the second starts in slot 0.
    ASSERT_TRUE(fifo.try_write_exact(std::span(four, 2)));
    EXPECT_EQ(fifo.write_index(), 0u) << "exactly reaching the end wraps to 0";
    ASSERT_TRUE(fifo.try_write_exact(std::span(four + 2, 2)));
    EXPECT_EQ(fifo.fill(), 5u);

    const Snapshot before = snapshot(fifo);
    const float extra[1] = {9};
    const auto refused = fifo.try_write_exact(extra);
    ASSERT_FALSE(refused);
    // For a write, the second number is the free space, which is 0 with all five slots taken.
    EXPECT_EQ(refused.error(), (FifoExactError{1, 0}));
    EXPECT_EQ(snapshot(fifo), before);

    float all[5];
    ASSERT_TRUE(fifo.try_read_exact(all));
    // The queue order crosses the wrap: 3 sits in slot 2, 4 and 5 in slots 3 and 4, 6 and 7 in
    // slots 0 and 1.
    EXPECT_EQ(std::vector<float>(all, all + 5), (std::vector<float>{3, 4, 5, 6, 7}));
}

TEST(PreparedMonoFifo, ExactTransfersRefuseWithoutChangingAnything) {
    auto fifo = fifo_of(4);
    const float in[3] = {1, 2, 3};
    ASSERT_TRUE(fifo.try_write_exact(in));
    const Snapshot before = snapshot(fifo);
    float four[4];
    EXPECT_EQ(fifo.try_read_exact(four).error(), (FifoExactError{4, 3}));
    EXPECT_EQ(fifo.try_peek_exact(four).error(), (FifoExactError{4, 3}));
    EXPECT_EQ(fifo.try_discard_exact(4).error(), (FifoExactError{4, 3}));
    const float two[2] = {5, 6};
    // Capacity 4 less fill 3 leaves one free slot, so not even the first of the two samples may be
    // stored.
    EXPECT_EQ(fifo.try_write_exact(two).error(), (FifoExactError{2, 1}));
    EXPECT_EQ(snapshot(fifo), before);

    // Zero-length requests succeed and change nothing.
    EXPECT_TRUE(fifo.try_read_exact({}));
    EXPECT_TRUE(fifo.try_write_exact({}));
    EXPECT_TRUE(fifo.try_discard_exact(0));
    EXPECT_EQ(snapshot(fifo), before);

    float peeked[2];
    ASSERT_TRUE(fifo.try_peek_exact(peeked));
    EXPECT_EQ(peeked[1], 2.0f);
    EXPECT_EQ(snapshot(fifo), before);
    ASSERT_TRUE(fifo.try_discard_exact(2));
    float last[1];
    ASSERT_TRUE(fifo.try_read_exact(last));
    EXPECT_EQ(last[0], 3.0f);
}

TEST(PreparedMonoFifo, WeightedSumCases) {
    auto fifo = fifo_of(6);
    // Queue: 9 (discarded) then 1, 2, NaN, 4 with the ring wrapped.
    const float lead[4] = {9, 9, 9, 9};
    // Writing and discarding four samples moves both indices to 4 in a ring of 6. The next four
    // samples then take slots 4, 5, 0 and 1, which puts the NaN just past the wrap.
    ASSERT_TRUE(fifo.try_write_exact(lead));
    ASSERT_TRUE(fifo.try_discard_exact(4));
    const float queued[4] = {1, 2, k_nan, 4};
    ASSERT_TRUE(fifo.try_write_exact(queued));
    const Snapshot before = snapshot(fifo);

    struct Case {
        std::size_t offset;
        std::vector<float> weights;
        std::expected<float, FifoWeightedSumError> expected;
    };
    auto error = [](Kind kind, std::size_t index = 0) {
        FifoWeightedSumError e{kind};
        e.index = index;
        return std::unexpected(e);
    };
    FifoWeightedSumError out_of_range{Kind::OutOfRange};
    out_of_range.offset = 2;
    out_of_range.weight_count = 3;
    out_of_range.available = 4;
    // An offset beyond the fill needs its own case, since computing available minus offset as 4 -
    // 5 in unsigned arithmetic would wrap to a huge count.
    FifoWeightedSumError offset_beyond{Kind::OutOfRange};
    offset_beyond.offset = 5;
    offset_beyond.weight_count = 1;
    offset_beyond.available = 4;
    // The finite cases are 1 x 0.5 + 2 x 0.25 = 1 and 4 x 2 = 8. Offset 3 steps over the NaN, so a
    // bad sample outside the window does no harm. The last case has finite inputs, but 3e38 + 6e38
    // exceeds the largest float, about 3.4e38.
    const std::vector<Case> cases = {
        {0, {}, error(Kind::EmptyWeights)},
        {2, {1, 1, 1}, std::unexpected(out_of_range)},
        {5, {1}, std::unexpected(offset_beyond)},
        {0, {0.5f, 0.25f}, 1.0f},
        {3, {2.0f}, 8.0f},
        {0, {1, 1, 1}, error(Kind::NonFiniteSample, 2)},
        {2, {k_inf}, error(Kind::NonFiniteWeight, 0)},  // the weight is checked first
        {1, {1, k_nan}, error(Kind::NonFiniteWeight, 1)},
        {0, {3e38f, 3e38f}, error(Kind::NonFiniteSum)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fifo.try_finite_weighted_sum(c.offset, c.weights), c.expected) << "offset " << c.offset;
    }
    EXPECT_EQ(snapshot(fifo), before);
}

TEST(PreparedMonoFifo, StateCopyAndPreparation) {
    auto a = fifo_of(4);
    auto b = fifo_of(4);
    auto c = fifo_of(5);
    const float in[3] = {1, 2, 3};
    ASSERT_TRUE(a.try_write_exact(in));
    ASSERT_TRUE(a.try_discard_exact(1));
    const Snapshot before_c = snapshot(c);
    // Capacities 5 and 4 differ, so the copy is refused and the target keeps its state.
    EXPECT_EQ(c.copy_state_from(a), orvel_core::StateCopy::Refused);
    EXPECT_EQ(snapshot(c), before_c);
    {
        // The guard's scope holds the copy and the read alone; the snapshots grow vectors and have
        // to stay outside it.
        platform::testing::AllocationGuard guard;
        EXPECT_EQ(b.copy_state_from(a), orvel_core::StateCopy::Copied);
        float out[2];
        ASSERT_TRUE(b.try_read_exact(out));
    }
    // Storage alone is compared, because the read has moved b on: a still holds two samples, while
    // b is now empty.
    EXPECT_EQ(snapshot(a).storage, snapshot(b).storage);

    EXPECT_EQ(PreparedMonoFifo::prepare(0).error().capacity, 0u);
    // This many floats cannot be expressed as a byte count in size_t, so preparation has to report
    // an error that carries the requested capacity.
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(PreparedMonoFifo::prepare(huge).error().capacity, huge);
}

TEST(PreparedMonoFifo, TextForms) {
    EXPECT_EQ(to_string(FifoExactError{3, 1}), "FifoExactError { requested: 3, available: 1 }");
    EXPECT_EQ(to_string(orvel_resample::FifoAllocationError{7}), "FifoAllocationError { capacity: 7 }");
    FifoWeightedSumError range{Kind::OutOfRange};
    range.offset = 1;
    range.weight_count = 2;
    range.available = 3;
    EXPECT_EQ(to_string(range), "OutOfRange { offset: 1, weight_count: 2, available: 3 }");
    FifoWeightedSumError weight{Kind::NonFiniteWeight};
    EXPECT_EQ(to_string(weight), "NonFiniteWeight { index: 0 }");
    EXPECT_EQ(to_string(FifoWeightedSumError{Kind::EmptyWeights}), "EmptyWeights");
    EXPECT_EQ(to_string(FifoWeightedSumError{Kind::NonFiniteSum}), "NonFiniteSum");
}

}  // namespace
