/*
 * Checks an adapter that lets a model fixed at 48000 Hz run inside a host at 44100, 48000, 88200
 * or 96000 Hz. Host blocks are resampled to the model rate, pass through a guarded lane that holds
 * the model, and are resampled back into an output FIFO primed with zeros, so a call returns as
 * many frames as it got. A small stub model with one sample of memory makes gain, state and faults
 * visible from outside. Faults come in two sorts: an oversized block makes the adapter's calls
 * fail until reset, while a bad model output silences the lane and the calls still succeed.
 * Bitwise comparisons cover block partition, state copy and reset.
 */
#include "engine/resample/prepared_mono_model_rate_adapter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/test_support/allocation_guard.hpp"

namespace {

using orvel_core::AudioSpec;
using orvel_core::StateCopy;
using namespace orvel_resample;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t k_rates[] = {44100, 48000, 88200, 96000};

// A stateful stand-in model: y[t] = gain * x[t] + echo * x[t - 1]. It counts
// the frames it processed, notes any non-finite input it was given, and turns
// its output into NaN while *poison is true.
struct StubModel {
    float gain = 1.0f;
    float echo = 0.0f;
    double rate_hz = 48000.0;
    // Points to a flag owned by the test, which must outlive the model. Copies of the model share
    // the pointer, so a test can flip the flag after the adapter has taken its copy.
    const bool* poison = nullptr;
    float previous = 0.0f;
    std::uint64_t frames = 0;
    bool saw_nonfinite = false;

    void process_native_rate_in_place(std::span<float> samples) noexcept {
        for (float& x : samples) {
            if (!std::isfinite(x)) saw_nonfinite = true;
            // The input is saved before x is overwritten, because the echo needs the raw input of
            // the last frame. It also keeps a poisoned output out of the state, so the stub
            // produces finite values again as soon as the flag is cleared.
            const float in = x;
            x = gain * in + echo * previous;
            previous = in;
            if (poison != nullptr && *poison) x = k_nan;
        }
        frames += samples.size();
    }
    // saw_nonfinite survives a reset, so a bad input is still on record afterwards.
    void reset() noexcept {
        previous = 0.0f;
        frames = 0;
    }
    StateCopy copy_processing_state_from(const StubModel& other) noexcept {
        // A copy between models with different coefficients is refused before anything is
        // assigned. The adapter's refusal of another model rests on this check.
        if (gain != other.gain || echo != other.echo) return StateCopy::Refused;
        previous = other.previous;
        frames = other.frames;
        return StateCopy::Copied;
    }
    double native_rate_hz() const noexcept { return rate_hz; }
};

using Adapter = PreparedMonoModelRateAdapter<StubModel>;
using ProcessKind = RateAdapterProcessError::Kind;

// The arguments must form a valid spec, as the result of create is dereferenced unchecked.
AudioSpec spec_of(std::uint32_t rate, std::uint64_t block = 1024, std::uint16_t lanes = 1) {
    return *AudioSpec::create(rate, block, lanes);
}

Adapter adapter_of(std::uint32_t rate, StubModel model = {}, std::uint64_t block = 1024) {
    auto adapter = Adapter::prepare(spec_of(rate, block), model);
    EXPECT_TRUE(adapter.has_value());
    return std::move(*adapter);
}

// A fixed seed gives the same signal on each call, so separate adapters can be fed identical
// input.
std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.8f, 0.8f);
    std::vector<float> x(frames);
    for (float& v : x) v = u(rng);
    return x;
}

// Processes the signal in blocks whose sizes cycle through `sizes`.
std::vector<float> run(Adapter& adapter, std::vector<float> x, const std::vector<std::size_t>& sizes) {
    std::size_t at = 0;
    for (std::size_t k = 0; at < x.size(); ++k) {
        // The last block is cut to what remains: 5000 frames with sizes 1024, 17 and 300 take
        // three full cycles of 1341 and end with a block of 977. The sizes need at least one
        // nonzero entry, or the loop would never advance.
        const std::size_t n = std::min(sizes[k % sizes.size()], x.size() - at);
        const auto result = adapter.process_in_place(std::span(x).subspan(at, n));
        EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
        at += n;
    }
    return x;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and equal NaNs
// match.
std::vector<std::uint32_t> bits(const std::vector<float>& x) {
    std::vector<std::uint32_t> out;
    for (float v : x) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

bool all_zero(std::span<const float> x) {
    for (float v : x) {
        // Only positive zero passes; -0.0 has its sign bit set and counts as nonzero here.
        if (std::bit_cast<std::uint32_t>(v) != 0) return false;
    }
    return true;
}

TEST(RateAdapterGeometry, FollowsTheTableAtBlock1024) {
    struct Row {
        std::uint32_t rate;
        RateAdapterGeometry geometry;
    };
    // At 44100, 1024 host frames make 1024 x 48000 / 44100 = 1114.56 model frames, rounded up to
    // 1115. The model takes at most 1024 of them at a time, and such a piece turns back into at
    // most 941 host frames (940.8 rounded up). The last number is the block plus the priming, here
    // 1024 + 1.
    const Row rows[] = {
        {44100, {1, 1115, 1024, 941, 1025}},
        {48000, {0, 1024, 1024, 1024, 1024}},
        {88200, {2, 558, 558, 1026, 1026}},
        {96000, {1, 512, 512, 1024, 1025}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(rate_adapter_geometry(row.rate, 1024), row.geometry);
        const Adapter adapter = adapter_of(row.rate);
        EXPECT_EQ(adapter.geometry(), row.geometry);
        EXPECT_EQ(adapter.output_fifo().fill(), row.geometry.prime_frames) << "primed with zeros";
    }
    EXPECT_FALSE(rate_adapter_geometry(32000, 1024).has_value());
}

TEST(RateAdapterGeometry, PrimeFramesAreTheLargestRoundTripShortfall) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        std::uint64_t largest = 0;
        for (std::uint64_t n = 0; n <= 1'000'000; ++n) {
            // Both divisions truncate, as whole frames are all a stream can deliver. At 88200, n =
            // 3 gives 1 model frame and 1 frame back, a shortfall of 2. Without that many zeros
            // queued beforehand, a block could come back short.
            const std::uint64_t model = n * 48000 / rate;
            const std::uint64_t back = model * rate / 48000;
            largest = std::max(largest, n - back);
        }
        EXPECT_EQ(largest, *prime_frames_for_rate(rate));
    }
}

TEST(PreparedMonoModelRateAdapter, PrepareChecksInOrder) {
    StubModel at_44100;
    at_44100.rate_hz = 44100.0;
    // A stereo format is refused before the model's rate is looked at.
    const auto stereo = Adapter::prepare(spec_of(44100, 1024, 2), at_44100);
    ASSERT_FALSE(stereo);
    EXPECT_EQ(stereo.error().kind, RateAdapterPrepareError::Kind::NotMono);
    // With one lane the format check passes, so the same model now fails on its rate.
    const auto wrong_rate = Adapter::prepare(spec_of(44100), at_44100);
    ASSERT_FALSE(wrong_rate);
    EXPECT_EQ(wrong_rate.error().kind, RateAdapterPrepareError::Kind::ModelRateNot48000);
    EXPECT_EQ(to_string(wrong_rate.error()), "ModelRateNot48000");
}

TEST(PreparedMonoModelRateAdapter, At48000TheOutputIsTheModelsOutput) {
    const StubModel model{0.75f, -0.25f};
    Adapter adapter = adapter_of(48000, model);
    const std::vector<float> x = noise(5000, 1);
    const std::vector<float> y = run(adapter, x, {1024, 17, 300});
    // The reference model is a separate copy run over the whole signal in one call, so equality
    // also shows that the echo state carries across the adapter's block boundaries.
    StubModel direct = model;
    std::vector<float> expected = x;
    direct.process_native_rate_in_place(expected);
    EXPECT_EQ(bits(y), bits(expected));
    EXPECT_EQ(adapter.latency_frames(), 0u);
}

TEST(PreparedMonoModelRateAdapter, A44100BlockRunsTheModelInTwoPieces) {
    Adapter adapter = adapter_of(44100);
    std::vector<float> block = noise(1024, 2);
    std::size_t seen[2] = {0, 0};
    for (int k = 0; k < 40; ++k) {
        // The exact count is 1114.56 model frames per block, so blocks alternate between 1114 and
        // 1115 to keep the running total right, with about 22 of the 40 taking the larger count.
        // The block is processed in place and fed back in, which is harmless because frame counts
        // do not depend on sample values.
        const u128 before = adapter.model_total();
        ASSERT_TRUE(adapter.process_in_place(block));
        const std::size_t m = static_cast<std::size_t>(adapter.model_total() - before);
        ASSERT_TRUE(m == 1114 || m == 1115) << m;
        ++seen[m - 1114];
        EXPECT_EQ(adapter.piece_count(), 2u);
        EXPECT_EQ(adapter.first_piece(), 1024u);
        // The first piece is filled to the 1024 limit and the remaining 90 or 91 frames form the
        // second.
        EXPECT_EQ(adapter.second_piece(), m - 1024);
    }
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
    EXPECT_EQ(adapter.largest_piece(), 1024u);
    // The stub's own count agrees with the adapter's total, so no model frame was skipped or run
    // twice.
    EXPECT_EQ(adapter.lane().model().frames, static_cast<std::uint64_t>(adapter.model_total()));
}

TEST(PreparedMonoModelRateAdapter, AnOversizedBlockFaultsUntilReset) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        Adapter adapter = adapter_of(rate, {}, 256);
        // One frame over the prepared maximum is enough. The refused block is zeroed so that the
        // host does not play unprocessed input.
        std::vector<float> big(257, 0.5f);
        const auto refused = adapter.process_in_place(big);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), RateAdapterProcessError::input_too_long(257, 256));
        EXPECT_TRUE(all_zero(big));
        EXPECT_EQ(adapter.status(), RateAdapterStatus::InputTooLong);

        std::vector<float> later(256, 0.5f);
        for (int k = 0; k < 3; ++k) {
            // A block of legal length is refused as well, and the error now names the latched
            // status rather than the length.
            const auto faulted = adapter.process_in_place(later);
            ASSERT_FALSE(faulted);
            EXPECT_EQ(faulted.error(), RateAdapterProcessError::faulted(RateAdapterStatus::InputTooLong));
            EXPECT_EQ(to_string(faulted.error()), "Faulted { status: 1 }");
            EXPECT_TRUE(all_zero(later));
            // The refused call zeroed the buffer, so it is refilled; otherwise the next check for
            // zeros would pass by itself.
            later.assign(256, 0.5f);
        }
        EXPECT_EQ(adapter.reset(), RateAdapterStatus::Healthy);
        const std::vector<float> y = run(adapter, std::vector<float>(2048, 0.5f), {256});
        // The model has gain 1, and 2048 frames are far longer than the largest latency of 241, so
        // the constant input has settled by the last frame.
        EXPECT_NEAR(y.back(), 0.5f, 1e-3f) << "sound is back";
    }
}

TEST(PreparedMonoModelRateAdapter, ANonFiniteHostSampleStopsAtTheUpsampler) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        Adapter adapter = adapter_of(rate);
        std::vector<float> x = noise(512, 3);
        x[100] = k_nan;
        ASSERT_TRUE(adapter.process_in_place(x));
        // The bad sample is counted once on entry and does not reach the model, so neither the
        // lane nor the adapter records a fault and the output stays finite.
        EXPECT_EQ(adapter.upsampler().nonfinite_input_count(), 1u);
        EXPECT_FALSE(adapter.lane().model().saw_nonfinite);
        EXPECT_EQ(adapter.lane().worst_fault(), MonoLaneFault::None);
        EXPECT_EQ(adapter.status(), RateAdapterStatus::Healthy);
        for (float v : x) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(PreparedMonoModelRateAdapter, ANonFiniteModelIsSilencedWhileCallsSucceed) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        bool poison = false;
        StubModel model;
        model.poison = &poison;
        Adapter adapter = adapter_of(rate, model);
        std::vector<float> block(512, 0.5f);
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(adapter.process_in_place(block));
        // Four blocks give 2048 frames, well past the latency, so sound is present here and the
        // zeros checked below cannot be mere start-up silence.
        EXPECT_FALSE(all_zero(block));

        poison = true;
        block.assign(512, 0.5f);
        ASSERT_TRUE(adapter.process_in_place(block));
        // The whole block has to be zero from its first frame, although frames of 0.5 went in
        // before and the resampling filters still remember them.
        EXPECT_TRUE(all_zero(block));
        poison = false;  // the model recovers, but the lane stays latched
        for (int k = 0; k < 3; ++k) {
            block.assign(512, 0.5f);
            const auto result = adapter.process_in_place(block);
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, 512u);
            EXPECT_TRUE(all_zero(block));
        }
        // The two records are separate: the adapter stays Healthy and its calls succeed, while the
        // lane holds the fault. A host that wants to know why it hears silence must ask the lane.
        EXPECT_EQ(adapter.status(), RateAdapterStatus::Healthy);
        EXPECT_EQ(adapter.lane().worst_fault(), MonoLaneFault::NonFiniteOutput);

        EXPECT_EQ(adapter.reset(), RateAdapterStatus::Healthy);
        EXPECT_EQ(adapter.lane().worst_fault(), MonoLaneFault::None);
        const std::vector<float> y = run(adapter, std::vector<float>(2048, 0.5f), {512});
        EXPECT_NEAR(y.back(), 0.5f, 1e-3f);
    }
}

TEST(PreparedMonoModelRateAdapter, ImpulseResponseHasTheGainAndTheLatency) {
    struct Row {
        std::uint32_t rate;
        double centre;
        std::uint64_t reported;
    };
    // The centres add up from three delays in host frames: 80 input periods in each resampler plus
    // the priming zeros. At 44100 that is 80 + 80 x 44100 / 48000 + 1 = 154.5, reported as 155. At
    // 88200 it is 80 + 147 + 2 = 229, and at 96000 it is 80 + 160 + 1 = 241.
    const Row rows[] = {{44100, 154.5, 155}, {48000, 0.0, 0}, {88200, 229.0, 229}, {96000, 241.0, 241}};
    const float g = 0.625f;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        Adapter adapter = adapter_of(row.rate, {g, 0.0f});
        std::vector<float> x(8192, 0.0f);
        x[0] = 1.0f;
        const std::vector<float> h = run(adapter, x, {1024});
        double sum = 0.0, moment = 0.0;
        for (std::size_t t = 0; t < h.size(); ++t) {
            sum += h[t];
            // The sum of the response is the gain for a constant signal, and the moment divided by
            // that sum is its centre of mass, which is the delay for a symmetric response. This
            // finds a half-frame position that a search for the peak would miss.
            moment += static_cast<double>(t) * h[t];
        }
        EXPECT_NEAR(sum, g, 1e-4);
        EXPECT_NEAR(moment / sum, row.centre, 0.01);
        EXPECT_EQ(adapter.latency_frames(), row.reported);
    }
}

TEST(PreparedMonoModelRateAdapter, OutputDoesNotDependOnTheBlockPartition) {
    // A nonzero echo gives the model memory, so an error at the boundary between two pieces would
    // change the output.
    const StubModel model{0.9f, 0.3f};
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const std::vector<float> x = noise(20000, 4);
        Adapter whole = adapter_of(rate, model);
        const std::vector<float> reference = run(whole, x, {1024});
        for (const std::vector<std::size_t>& sizes :
             {std::vector<std::size_t>{1}, {7, 1023, 64}, {513, 2, 999, 1024}, {147, 160}}) {
            Adapter other = adapter_of(rate, model);
            EXPECT_EQ(bits(run(other, x, sizes)), bits(reference));
        }
    }
}

TEST(PreparedMonoModelRateAdapter, ACopiedStateContinuesIdentically) {
    const StubModel model{0.9f, 0.3f};
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const std::vector<float> x = noise(6000, 5);
        Adapter source = adapter_of(rate, model);
        (void)run(source, std::vector<float>(x.begin(), x.begin() + 3001), {333});
        // The target is prepared with the same geometry and model, which the copy requires, but
        // then gets its own history so that anything left uncopied would show.
        Adapter copy = adapter_of(rate, model);
        (void)run(copy, noise(700, 9), {100});  // a different history, overwritten
        {
            platform::testing::AllocationGuard guard;
            ASSERT_EQ(copy.copy_processing_state_from(source), StateCopy::Copied);
        }
        const std::vector<float> rest(x.begin() + 3001, x.end());
        // The source stopped after 3001 frames, not a multiple of 147, so at 44100 the copy must
        // also carry a fractional resampling position besides the filter histories, queued output
        // and model state.
        EXPECT_EQ(bits(run(copy, rest, {1024})), bits(run(source, rest, {1024})));
    }
}

TEST(PreparedMonoModelRateAdapter, StateCopyRefusesAnotherGeometry) {
    // Each of the three others differs from this one in a single respect: rate, maximum block or
    // model gain.
    Adapter a = adapter_of(44100);
    const Adapter other_rate = adapter_of(48000);
    const Adapter other_block = adapter_of(44100, {}, 512);
    const Adapter other_model = adapter_of(44100, {0.5f, 0.0f});
    EXPECT_EQ(a.copy_processing_state_from(other_rate), StateCopy::Refused);
    EXPECT_EQ(a.copy_processing_state_from(other_block), StateCopy::Refused);
    EXPECT_EQ(a.copy_processing_state_from(other_model), StateCopy::Refused);
}

TEST(PreparedMonoModelRateAdapter, ResetEqualsAFreshPrepare) {
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const std::vector<float> x = noise(4000, 6);
        Adapter used = adapter_of(rate, {0.7f, 0.2f});
        (void)run(used, noise(3333, 7), {500});
        // The coefficients must survive the reset, while the echo memory, filter histories and
        // queue must return to their prepared state, priming zeros included.
        used.reset();
        Adapter fresh = adapter_of(rate, {0.7f, 0.2f});
        EXPECT_EQ(bits(run(used, x, {1024})), bits(run(fresh, x, {1024})));
    }
}

TEST(PreparedMonoModelRateAdapter, ProcessResetAndCopyDoNotAllocate) {
    for (const std::uint32_t rate : k_rates) {
        Adapter a = adapter_of(rate);
        Adapter b = adapter_of(rate);
        std::vector<float> block = noise(1024, 8);
        std::vector<float> big(1024, 0.0f);
        // The guard comes after the adapters and vectors are built and lasts to the end of the
        // iteration, so nothing below it may allocate.
        platform::testing::AllocationGuard guard;
        ASSERT_TRUE(a.process_in_place(block));
        ASSERT_TRUE(a.process_in_place(std::span(block).first(3)));
        (void)b.copy_processing_state_from(a);
        a.reset();
        // An empty block is a valid request that succeeds with a count of 0.
        EXPECT_EQ(a.process_in_place(std::span(big).first(0)).value(), 0u);
    }
}

TEST(PreparedMonoLane, GuardsTheModel) {
    bool poison = false;
    StubModel model{2.0f, 0.0f};
    model.poison = &poison;
    auto lane = PreparedMonoLane<StubModel>::create(spec_of(48000, 8), model);
    ASSERT_TRUE(lane);
    // Nine frames exceed the lane's maximum of 8, so the whole block is silenced without running
    // the model.
    std::vector<float> x(9, 1.0f);
    lane->process_block(x);
    EXPECT_TRUE(all_zero(x));
    EXPECT_EQ(lane->worst_fault(), MonoLaneFault::BlockTooLong);
    x.assign(4, 1.0f);
    x[2] = k_nan;
    lane->process_block(x);
    EXPECT_TRUE(all_zero(x));
    // The recorded fault moves on from BlockTooLong to NonFiniteInput. One bad sample silences all
    // four frames, and the model does not see it.
    EXPECT_EQ(lane->worst_fault(), MonoLaneFault::NonFiniteInput);
    EXPECT_FALSE(lane->model().saw_nonfinite);
    x.assign(4, 1.0f);
    lane->process_block(x);
    // These two faults do not latch: the next good block is processed without a reset, giving 1 x
    // 2 = 2. The frame count of 4 confirms that the model skipped both refused blocks.
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_EQ(lane->model().frames, 4u);

    const auto stereo = PreparedMonoLane<StubModel>::create(spec_of(48000, 8, 2), model);
    EXPECT_EQ(stereo.error(), MonoLaneError::NotMono);
    const auto rate = PreparedMonoLane<StubModel>::create(spec_of(44100, 8), model);
    EXPECT_EQ(rate.error(), MonoLaneError::RateMismatch);
}

}  // namespace
