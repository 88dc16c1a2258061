/*
 * Checks that a capo bank picks the frame size for its rate and mode, plays on through settings
 * that change nothing, restarts when the mode changes, and refuses bad input without side effects.
 * Several tests feed the same seeded noise to two objects and demand equal floats, so a lost,
 * repeated or leftover sample in either history shows up as a difference. The storage test arms a
 * refusal hook and has to switch it off again before other code prepares a bank.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "pitch/capo_stream/capo_bank.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using orvel_capo::CapoStreamConfig;
using orvel_capo::CapoStreamPrepareError;
using orvel_capo::CapoStreamProcessError;
using orvel_capo::PreparedCapoBank;
using orvel_capo::PreparedCapoStream;

std::vector<float> noise(std::size_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> out(length);
    for (auto& v : out) v = d(rng);
    return out;
}

// Takes the samples by value because the bank overwrites them: the caller's vector stays intact
// and can be fed to a twin afterwards. The last block may be short; 6000 samples make eleven
// blocks of 512 and one of 368.
std::vector<float> run(PreparedCapoBank& bank, std::vector<float> samples, std::size_t block = 512) {
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t n = std::min(block, samples.size() - at);
        EXPECT_TRUE(bank.process_in_place(std::span<float>(samples).subspan(at, n)).has_value());
    }
    return samples;
}

std::vector<float> run(PreparedCapoStream& stream, const std::vector<float>& input, std::size_t block = 512) {
    std::vector<float> out(input.size());
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        EXPECT_TRUE(stream.process(std::span<const float>(input).subspan(at, n), std::span<float>(out).subspan(at, n))
                        .has_value());
    }
    return out;
}

TEST(CapoBank, RunsTheStreamOfItsShiftAndFrameSize) {
    auto bank = PreparedCapoBank::prepare(48000, 512, -3, false).value();
    const CapoStreamConfig& c = bank.selected_stream().config();
    EXPECT_EQ(c.analysis_frames, 2048u);
    EXPECT_EQ(c.hop_frames, 512u);
    EXPECT_EQ(c.shift, -3);
    EXPECT_FALSE(c.quality);

    CapoStreamConfig expected{512, 2048, 512, 48000, -3, false};
    auto stream = PreparedCapoStream::prepare(expected).value();
    const auto input = noise(6000, 1);
    EXPECT_EQ(run(bank, input), run(stream, input));

    // The frame size doubles for the 88.2 and 96 kHz rates and doubles again when the mode is
    // true, hence 8192 for {88200, true}. The hop stays a quarter of the frame.
    const std::tuple<std::uint32_t, bool, std::uint64_t, std::uint64_t> table[] = {
        {44100, false, 2048, 512}, {44100, true, 4096, 1024}, {96000, false, 4096, 1024}, {88200, true, 8192, 2048}};
    for (const auto& [rate, mode, n, h] : table) {
        auto b = PreparedCapoBank::prepare(rate, 64, -12, mode).value();
        EXPECT_EQ(b.selected_stream().config().analysis_frames, n) << rate;
        EXPECT_EQ(b.selected_stream().config().hop_frames, h) << rate;
        EXPECT_EQ(b.selected_stream().config().quality, mode) << rate;
    }
}

TEST(CapoBank, UnchangedSettingsAndShiftsBelowTheRangeDoNotRestart) {
    auto bank = PreparedCapoBank::prepare(48000, 512, -3, false).value();
    auto twin = PreparedCapoBank::prepare(48000, 512, -3, false).value();
    const auto first = noise(3000, 2);
    (void)run(bank, first);
    (void)run(twin, first);
    // Both banks now hold 3000 samples of history. If setting the current values again restarted
    // the stream, this bank would begin with silence while the twin went on sounding.
    bank.set_shift(-3);
    bank.set_mode(false);
    const auto second = noise(3000, 3);
    EXPECT_EQ(run(bank, second), run(twin, second));

    // A shift below -12 is clamped, so -13 and -12 must lead to the same state. Setting -12
    // afterwards is then no change either, and the history built up from the first noise has to
    // survive it.
    bank.set_shift(-13);
    twin.set_shift(-12);
    EXPECT_EQ(bank.shift(), -12);
    (void)run(bank, first);
    (void)run(twin, first);
    bank.set_shift(-12);
    EXPECT_EQ(run(bank, second), run(twin, second));
}

TEST(CapoBank, ModeChangeRestartsTheLargerStream) {
    auto bank = PreparedCapoBank::prepare(48000, 512, -3, false).value();
    (void)run(bank, noise(3000, 4));
    bank.set_mode(true);
    EXPECT_EQ(bank.selected_stream().config().analysis_frames, 4096u);
    const auto out = run(bank, noise(8192, 5));
    // The new stream needs 4096 samples before it sounds. An earlier non-zero value would mean
    // that some of the 3000 samples played before the switch leaked through.
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    double energy = 0.0;
    for (std::size_t i = 4096; i < out.size(); ++i) energy += static_cast<double>(out[i]) * out[i];
    // Noise between -0.5 and 0.5 has a mean square of 1/12, about 341 over 4096 samples, so the
    // bound of 1.0 merely tells sound from silence.
    EXPECT_GT(energy, 1.0);
}

TEST(CapoBank, PrepareRefusalsComeInOrder) {
    // Index 0 refuses the very first request. The rate of 32000 is invalid too, so getting the
    // storage error shows that this request comes before the rate check. The next case pairs the
    // bad rate with a block size of 0 and shows that the rate is checked before the block size.
    experimental_live::testing::refuse_storage_request(0);
    EXPECT_EQ(PreparedCapoBank::prepare(32000, 512, -3, false).error(),
              CapoStreamPrepareError::storage_unavailable(26));
    experimental_live::testing::stop_refusing_storage();
    EXPECT_EQ(PreparedCapoBank::prepare(32000, 0, -3, false).error(),
              CapoStreamPrepareError::unsupported_sample_rate(32000));
    EXPECT_EQ(PreparedCapoBank::prepare(48000, 0, -3, false).error(),
              CapoStreamPrepareError::unsupported_maximum_block_frames(0));
    EXPECT_EQ(PreparedCapoBank::prepare(48000, 1025, -3, false).error(),
              CapoStreamPrepareError::unsupported_maximum_block_frames(1025));
    // A stream's storage, then the scratch (the last request).
    experimental_live::testing::refuse_storage_request(1);
    EXPECT_EQ(PreparedCapoBank::prepare(48000, 256, -3, false).error(),
              CapoStreamPrepareError::storage_unavailable(16 * 2048 + 512));
    // Raises the refused index until prepare succeeds. At that point grant equals the number of
    // requests a full prepare makes, so grant - 1 is the last one, whose error reports 256, the
    // maximum block size.
    std::uint64_t grant = 0;
    for (;; ++grant) {
        experimental_live::testing::refuse_storage_request(grant);
        if (PreparedCapoBank::prepare(48000, 256, -3, false)) break;
    }
    experimental_live::testing::refuse_storage_request(grant - 1);
    EXPECT_EQ(PreparedCapoBank::prepare(48000, 256, -3, false).error(),
              CapoStreamPrepareError::storage_unavailable(256));
    experimental_live::testing::stop_refusing_storage();
}

TEST(CapoBank, ProcessRefusalsLeaveTheSamplesAndTheBankUnchanged) {
    auto bank = PreparedCapoBank::prepare(48000, 256, -5, false).value();
    std::vector<float> big(257, 0.1f);
    EXPECT_EQ(bank.process_in_place(big).error(), CapoStreamProcessError::input_block_too_large(257, 256));
    std::vector<float> bad(32, 0.1f);
    // Two bad samples, so that the error must name the first, index 7. The comparison below stops
    // before index 9 because a NaN is unequal even to itself, while the infinity at 7 compares
    // normally.
    bad[7] = std::numeric_limits<float>::infinity();
    bad[9] = std::numeric_limits<float>::quiet_NaN();
    const auto copy = bad;
    EXPECT_EQ(bank.process_in_place(bad).error(), CapoStreamProcessError::non_finite_input(7));
    EXPECT_EQ(std::vector<float>(bad.begin(), bad.begin() + 9), std::vector<float>(copy.begin(), copy.begin() + 9));
    EXPECT_TRUE(bank.process_in_place({}).has_value());
    auto twin = PreparedCapoBank::prepare(48000, 256, -5, false).value();
    const auto input = noise(3000, 6);
    // The block size is passed explicitly because the default of 512 would exceed this bank's
    // limit of 256. Equality with an unused twin shows that neither the refused blocks nor the
    // empty one moved the state.
    EXPECT_EQ(run(bank, input, 256), run(twin, input, 256));
}

TEST(CapoBank, ResetEqualsAFreshPrepare) {
    auto bank = PreparedCapoBank::prepare(48000, 512, -8, true).value();
    (void)run(bank, noise(5000, 7));
    bank.reset();
    auto fresh = PreparedCapoBank::prepare(48000, 512, -8, true).value();
    const auto input = noise(9000, 8);
    EXPECT_EQ(run(bank, input), run(fresh, input));
}

// The range is guarded differently at its two ends: a shift below -12 is clamped, but one above 0
// is a caller's error and ends the process. Each death check runs in a child process, so the test
// itself continues.
TEST(CapoBankDeathTest, ShiftAboveZeroStopsTheProgram) {
    EXPECT_DEATH((void)PreparedCapoBank::prepare(48000, 512, 1, true), "validated capo bank shift: 1");
    auto bank = PreparedCapoBank::prepare(48000, 512, 0, false).value();
    EXPECT_DEATH(bank.set_shift(13), "validated capo bank shift: 13");
}

TEST(CapoBank, SettersProcessAndResetDoNotAllocate) {
    auto bank = PreparedCapoBank::prepare(48000, 1024, -2, false).value();
    auto input = noise(4096, 9);
    {
        // The input is allocated before the guard's scope opens. The mode switch lies inside it,
        // so whatever the other mode needs must already exist after prepare.
        platform::testing::AllocationGuard guard;
        for (std::size_t at = 0; at < input.size(); at += 1024) {
            (void)bank.process_in_place(std::span<float>(input).subspan(at, 1024));
        }
        bank.set_shift(-6);
        bank.set_mode(true);
        (void)bank.process_in_place(std::span<float>(input).first(512));
        bank.reset();
    }
}

}  // namespace
