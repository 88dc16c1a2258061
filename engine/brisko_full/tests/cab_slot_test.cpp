#include "engine/brisko_full/cab_slot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/tests/cab_banks.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace orvel_brisko_full;
using cab_testing::impulse_bank;
using cab_testing::stereo_format;
using cab_testing::tag_of;

struct Rig {
    CabControl control;
    CabSlot slot;
};

Rig rig_for(const orvel_core::AudioSpec& format = stereo_format()) {
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    if (!mailbox) throw std::runtime_error(to_string(mailbox.error()));
    auto slot = CabSlot::prepare(std::move(mailbox->audio));
    if (!slot) throw std::runtime_error(to_string(slot.error()));
    return Rig{CabControl(std::move(mailbox->control)), std::move(*slot)};
}

std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(frames);
    for (auto& v : x) v = d(rng);
    return x;
}

// Runs blocks of silence, checking each call neither allocates nor frees.
void run_blocks(CabSlot& slot, int blocks, std::size_t frames = 64) {
    std::vector<float> left(frames), right(frames);
    platform::testing::HeapActivityGuard guard;
    for (int b = 0; b < blocks; ++b) ASSERT_TRUE(slot.process_planar_in_place(left, right).has_value());
}

void publish(CabControl& control, PreparedBriskoFullCabBank bank) {
    auto published = control.publish(std::move(bank));
    ASSERT_TRUE(published.has_value()) << to_string(published.error());
}

TEST(CabSlot, CrossfadeFramesPerRate) {
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{44100, 882}, {48000, 960}, {88200, 1764}, {96000, 1920}};
    for (const auto& [rate, frames] : cases) {
        EXPECT_EQ(cab_crossfade_frames(rate), frames);
        EXPECT_EQ(rig_for(stereo_format(rate)).slot.crossfade_frames(), frames);
    }
}

// From an impulse at 0 to an impulse at 10, at 48 kHz: the input delayed by
// 128 frames, on through the incoming bank's 138-frame warm-up, then 960
// frames of the linear mix, then delayed by 138, for every block size.
TEST(CabSlot, SwitchWarmsUpThenCrossfadesBetweenTheTwoBanks) {
    constexpr std::size_t k_frames = 4000, k_latency = 128, k_warmup = 138, k_fade = 960;
    const auto x_left = noise(k_frames, 1), x_right = noise(k_frames, 2);
    for (const std::size_t block : {std::size_t{1}, std::size_t{37}, std::size_t{64}, std::size_t{128}}) {
        Rig rig = rig_for();
        publish(rig.control, impulse_bank(1, 0, stereo_format()));
        std::vector<float> left = x_left, right = x_right;
        std::size_t switch_frame = 0;
        std::uint64_t heap_calls = 0;
        for (std::size_t start = 0; start < k_frames; start += block) {
            const std::size_t n = std::min(block, k_frames - start);
            if (switch_frame == 0 && start >= 1000) {
                publish(rig.control, impulse_bank(2, 10, stereo_format()));
                switch_frame = start;
            }
            const auto before =
                platform::testing::allocations_on_this_thread() + platform::testing::deallocations_on_this_thread();
            ASSERT_TRUE(
                rig.slot.process_planar_in_place(std::span(left).subspan(start, n), std::span(right).subspan(start, n))
                    .has_value());
            heap_calls += platform::testing::allocations_on_this_thread() +
                          platform::testing::deallocations_on_this_thread() - before;
        }
        EXPECT_EQ(heap_calls, 0u) << "block " << block;

        const auto delayed = [&](const std::vector<float>& x, std::size_t n, std::size_t d, std::size_t from) {
            return n >= d && n - d >= from ? x[n - d] : 0.0f;
        };
        for (const auto& [out, x] : {std::pair{&left, &x_left}, std::pair{&right, &x_right}}) {
            for (std::size_t n = 0; n < k_frames; ++n) {
                float expected;
                if (n < switch_frame + k_warmup) {
                    expected = delayed(*x, n, k_latency, 0);
                } else if (n < switch_frame + k_warmup + k_fade) {
                    const float g = static_cast<float>(n - switch_frame - k_warmup + 1) / static_cast<float>(k_fade);
                    expected =
                        delayed(*x, n, k_latency, 0) * (1.0f - g) + delayed(*x, n, k_latency + 10, switch_frame) * g;
                } else {
                    expected = delayed(*x, n, k_latency + 10, 0);
                }
                ASSERT_NEAR((*out)[n], expected, 1e-5f) << "block " << block << ", frame " << n;
            }
        }
        EXPECT_FALSE(rig.slot.fading());
        ASSERT_NE(rig.slot.active(), nullptr);
        EXPECT_EQ(tag_of(*rig.slot.active()), 2u);
        EXPECT_EQ(cab_warmup_frames(*rig.slot.active()), k_warmup);
        const auto reclaimed = rig.control.reclaim();
        ASSERT_TRUE(reclaimed.has_value());
        EXPECT_EQ(tag_of(*reclaimed), 1u);
    }
}

// A retire that finds the retired bank unclaimed keeps the bank pending,
// takes no new bank meanwhile, and retries each block until it succeeds.
TEST(CabSlot, HandedBackBankIsRetriedUntilReclaimed) {
    const auto format = stereo_format();
    // The warm-up of an impulse at 0 (128 frames), then the crossfade.
    const int fade_blocks = static_cast<int>((128 + cab_crossfade_frames(48000)) / 64) + 1;
    Rig rig = rig_for(format);
    std::vector<std::uint64_t> freed;

    publish(rig.control, impulse_bank(1, 0, format));
    run_blocks(rig.slot, 1);
    publish(rig.control, impulse_bank(2, 0, format));
    run_blocks(rig.slot, fade_blocks);  // bank 1 retired, left unclaimed
    EXPECT_FALSE(rig.slot.retire_pending());
    publish(rig.control, impulse_bank(3, 0, format));
    run_blocks(rig.slot, fade_blocks);  // bank 2 handed back
    EXPECT_TRUE(rig.slot.retire_pending());

    publish(rig.control, impulse_bank(4, 0, format));
    run_blocks(rig.slot, 5);
    EXPECT_EQ(tag_of(*rig.slot.active()), 3u) << "no new bank while a retire is pending";
    EXPECT_TRUE(rig.slot.retire_pending());
    auto refused = rig.control.publish(impulse_bank(5, 0, format));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CabMailboxPublishError::Kind::Full);
    EXPECT_EQ(tag_of(refused.error().bank), 5u);

    freed.push_back(tag_of(*rig.control.reclaim()));  // bank 1
    run_blocks(rig.slot, 1);
    EXPECT_FALSE(rig.slot.retire_pending());
    EXPECT_TRUE(rig.slot.fading());
    EXPECT_EQ(tag_of(*rig.slot.active()), 4u);
    freed.push_back(tag_of(*rig.control.reclaim()));  // bank 2, finally
    run_blocks(rig.slot, fade_blocks);

    for (const auto& bank : std::move(rig.control).shutdown(std::move(rig.slot))) freed.push_back(tag_of(bank));
    EXPECT_EQ(freed, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(CabSlot, ShutdownCollectsEveryBankHeld) {
    const auto format = stereo_format();
    Rig rig = rig_for(format);
    publish(rig.control, impulse_bank(1, 0, format));
    run_blocks(rig.slot, 1);
    publish(rig.control, impulse_bank(2, 0, format));
    run_blocks(rig.slot, 1);  // fading: 1 outgoing, 2 active
    publish(rig.control, impulse_bank(3, 0, format));
    EXPECT_TRUE(rig.slot.fading());
    std::vector<std::uint64_t> tags;
    for (const auto& bank : std::move(rig.control).shutdown(std::move(rig.slot))) tags.push_back(tag_of(bank));
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(CabSlot, ScratchAllocationFailureIsAnError) {
    auto mailbox = prepare_brisko_full_cab_mailbox(stereo_format());
    ASSERT_TRUE(mailbox.has_value());
    std::optional<std::expected<CabSlot, CabSlotPrepareError>> slot;
    {
        platform::testing::AllocationFailureScope out_of_memory(0);
        slot.emplace(CabSlot::prepare(std::move(mailbox->audio)));
    }
    ASSERT_FALSE(slot->has_value());
    EXPECT_EQ(to_string(slot->error()), "ScratchAllocation");
}

TEST(CabSlot, WithoutABankTheBlockIsSilent) {
    Rig rig = rig_for();
    std::vector<float> left(64, 0.5f), right(64, -0.5f);
    ASSERT_TRUE(rig.slot.process_planar_in_place(left, right).has_value());
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(rig.slot.active(), nullptr);
}

TEST(CabSlot, RefusedBlockChangesNothing) {
    Rig rig = rig_for(stereo_format(48000, 128));
    publish(rig.control, impulse_bank(1, 0, stereo_format()));
    const struct {
        std::size_t left, right;
        const char* text;
    } cases[] = {
        {64, 63, "LengthMismatch { left: 64, right: 63 }"},
        {129, 129, "BlockTooLong { frames: 129, maximum: 128 }"},
    };
    for (const auto& c : cases) {
        std::vector<float> left(c.left, 0.25f), right(c.right, 0.75f);
        const auto processed = rig.slot.process_planar_in_place(left, right);
        ASSERT_FALSE(processed.has_value());
        EXPECT_EQ(to_string(processed.error()), c.text);
        EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.25f; }));
        EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.75f; }));
        EXPECT_EQ(rig.slot.active(), nullptr) << "the published bank stays published";
    }
    run_blocks(rig.slot, 1);
    ASSERT_NE(rig.slot.active(), nullptr);
}

// A sine through a slot that starts on factory cabinet `first` and, when
// `second` is given, receives it once `switch_frame` frames have played;
// blocks of 64 frames, each checked to neither allocate nor free.
std::vector<float> sine_through(std::size_t first, std::optional<std::size_t> second, std::size_t switch_frame,
                                std::size_t frames, double frequency_hz) {
    const auto format = stereo_format();
    Rig rig = rig_for(format);
    publish(rig.control, *prepare_brisko_full_factory_cab_bank(first, format));
    std::optional<PreparedBriskoFullCabBank> incoming;
    if (second) incoming.emplace(*prepare_brisko_full_factory_cab_bank(*second, format));
    std::vector<float> out(frames);
    std::vector<float> right(64);
    for (std::size_t start = 0; start < frames; start += 64) {
        if (incoming && start >= switch_frame) {
            publish(rig.control, std::move(*incoming));
            incoming.reset();
        }
        const std::span<float> left = std::span(out).subspan(start, std::min<std::size_t>(64, frames - start));
        for (std::size_t k = 0; k < left.size(); ++k) {
            left[k] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency_hz *
                                                         static_cast<double>(start + k) / 48000.0));
            right[k] = left[k];
        }
        platform::testing::HeapActivityGuard guard;
        EXPECT_TRUE(rig.slot.process_planar_in_place(left, std::span(right).first(left.size())).has_value());
    }
    return out;
}

// The RMS of each full period (`period` frames) starting every `hop` frames.
std::vector<double> period_levels_db(const std::vector<float>& x, std::size_t from, std::size_t period,
                                     std::size_t hop) {
    std::vector<double> levels;
    for (std::size_t at = from; at + period <= x.size(); at += hop) {
        double sum = 0.0;
        for (std::size_t k = at; k < at + period; ++k) sum += static_cast<double>(x[k]) * x[k];
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(period)));
    }
    return levels;
}

// Switching to an identical cabinet while a sine plays sounds as if nothing
// had happened: the incoming bank runs on the live input until its whole
// response is filled before the crossfade starts.
TEST(CabSlot, SwitchToAnIdenticalCabinetLeavesTheOutputAsItWas) {
    constexpr std::size_t k_switch = 4800, k_frames = 4800 + 10000 + 128 + 960 + 4800;
    const auto steady = sine_through(1, std::nullopt, 0, k_frames, 220.0);
    const auto switched = sine_through(1, 1, k_switch, k_frames, 220.0);
    double peak = 0.0, error = 0.0;
    for (std::size_t n = 0; n < k_frames; ++n) {
        peak = std::max(peak, std::fabs(static_cast<double>(steady[n])));
        error = std::max(error, std::fabs(static_cast<double>(switched[n]) - steady[n]));
    }
    ASSERT_GT(peak, 0.01);
    EXPECT_LE(20.0 * std::log10(error / peak), -100.0) << "largest difference " << error << " of peak " << peak;
}

// Between two different cabinets the output is, frame by frame, the linear
// mix of the two cabinets' own steady outputs: the incoming one enters with
// its whole response, and nothing else moves the level. (Cabinets 1 and 5 are
// 125 degrees apart at 100 Hz, so that mix itself dips: a crossfade of any
// curve cancels where two responses are in opposite phase.)
TEST(CabSlot, SwitchMixesTheTwoSteadyOutputs) {
    constexpr std::size_t k_switch = 9600, k_frames = 9600 + 4087 + 960 + 4800;
    const auto old_steady = sine_through(1, std::nullopt, 0, k_frames, 100.0);
    const auto new_steady = sine_through(5, std::nullopt, 0, k_frames, 100.0);
    const auto switched = sine_through(1, 5, k_switch, k_frames, 100.0);
    const std::size_t fade_start = k_switch + 128 + 3960 - 1;
    double peak = 0.0, error = 0.0;
    for (std::size_t n = 0; n < k_frames; ++n) {
        double g = 0.0;
        if (n >= fade_start) g = std::min(1.0, static_cast<double>(n - fade_start + 1) / 960.0);
        const double expected = (1.0 - g) * old_steady[n] + g * new_steady[n];
        peak = std::max(peak, std::fabs(expected));
        error = std::max(error, std::fabs(switched[n] - expected));
    }
    EXPECT_LE(20.0 * std::log10(error / peak), -100.0) << "largest difference " << error << " of peak " << peak;
}

// So where two cabinets sound in phase (within about 50 degrees) at a
// frequency, the level moves from one steady level to the other and never
// sinks more than 1 dB below the lower one; both ways, between levels up to
// 12 dB apart.
TEST(CabSlot, SwitchBetweenCabinetsNeverDipsBelowTheLowerLevel) {
    // Every cabinet has reached its steady level when the switch comes.
    constexpr std::size_t k_switch = 452 * 64, k_frames = k_switch + 24000 + 128 + 960 + 4800;
    const struct {
        std::size_t a, b;
        double frequency_hz;  // where their responses are 10, 8, 4 and 12 degrees apart
    } cases[] = {{1, 7, 100.0}, {2, 6, 120.0}, {1, 5, 150.0}, {3, 6, 200.0}};
    for (const auto& c : cases) {
        const auto period = static_cast<std::size_t>(std::lround(48000.0 / c.frequency_hz));
        const auto level_a =
            period_levels_db(sine_through(c.a, std::nullopt, 0, k_frames, c.frequency_hz), 4800, period, period);
        const auto level_b =
            period_levels_db(sine_through(c.b, std::nullopt, 0, k_frames, c.frequency_hz), 4800, period, period);
        const double lower = std::min(level_a.back(), level_b.back());
        for (const auto& [from, to] : {std::pair{c.a, c.b}, std::pair{c.b, c.a}}) {
            const auto levels =
                period_levels_db(sine_through(from, to, k_switch, k_frames, c.frequency_hz), 24128, period, 16);
            const double lowest = *std::min_element(levels.begin(), levels.end());
            EXPECT_GE(lowest, lower - 1.0)
                << from << " to " << to << " at " << c.frequency_hz << " Hz: steady " << level_a.back() << " and "
                << level_b.back() << " dB, lowest " << lowest << " dB";
        }
    }
}

}  // namespace
