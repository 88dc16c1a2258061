/*
 * Tests a prepared three-channel amp bank with GoogleTest, using two kinds of models. Linear sets,
 * whose output is the input times a known gain, let timing, ramps and crossfades be compared float
 * for float at 48 kHz, while the factory models cover identity, pitch, state copying and reset.
 * Most tests prepare a bank, feed it blocks that are processed in place, and change controls
 * between blocks. A channel change then advances inside process: alignment, warm-up of the target,
 * crossfade, settled. The tests read that progress back through observation() and the timing
 * counts.
 */
#include "engine/brisko_full/halvorn_bank.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/brisko_full/tests/linear_amp_models.hpp"
#include "platform/sha256.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "platform/text_form.hpp"

namespace {

using namespace orvel_brisko_full::amp_model;
using orvel_core::AudioSpec;
using orvel_core::StateCopy;
using orvel_resample::RateAdapterStatus;
using ProcessKind = RateAdapterProcessError::Kind;

// Host rates swept by the tests that loop over rates. The linear models declare 48000, and the
// table in DerivedCountsPerRate gives a conversion latency of zero at that rate alone.
constexpr std::uint32_t k_rates[] = {44100, 48000, 88200, 96000};
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// The result of create is dereferenced directly, so pass a rate and block length that it accepts.
AudioSpec spec_of(std::uint32_t rate, std::uint64_t block = 1024) { return *AudioSpec::create(rate, block, 1); }

using namespace amp_testing;

// Copies a factory model into an owned vector, so that a ModelSet can hash it and place the same
// model in more than one slot.
std::vector<std::uint8_t> factory_bytes(std::size_t channel) {
    const auto s = factory_halvorn_model_nam(channel);
    return {s.begin(), s.end()};
}

// Prepares with the identity table computed from the set's own bytes, which lets models other than
// the factory ones pass the identity check.
PreparedHalvornBank bank_of(const ModelSet& set, std::uint32_t rate, const HalvornChannelControls& controls = {},
                            std::uint64_t block = 1024) {
    auto bank =
        PreparedHalvornBank::prepare_with_identities(set.snapshots(), spec_of(rate, block), controls, set.identities);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return void and cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(bank.has_value()) << (bank ? "" : to_string(bank.error()));
    return std::move(*bank);
}

// Goes through prepare, so the built-in identity table applies. The block limit is the 1024
// default of spec_of, and later calls to process must stay within it.
PreparedHalvornBank factory_bank(std::uint32_t rate, const HalvornChannelControls& controls = {}) {
    auto bank = PreparedHalvornBank::prepare(factory_halvorn_snapshots(), spec_of(rate), controls);
    EXPECT_TRUE(bank.has_value()) << (bank ? "" : to_string(bank.error()));
    return std::move(*bank);
}

// A 220 Hz sine of amplitude 0.4 plus uniform noise of up to 0.2, so samples stay within about
// 0.6. A fixed seed gives two banks under comparison the same input.
std::vector<float> test_signal(std::size_t frames, std::uint32_t rate, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    std::vector<float> x(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        x[t] = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * t / rate)) + u(rng);
    }
    return x;
}

// Runs the signal in blocks of `block` frames; `before_block(k)` may change
// the controls before the block starting at frame k.
template <typename Hook>
std::vector<float> run(PreparedHalvornBank& bank, std::vector<float> x, std::size_t block, Hook before_block) {
    // x is the function's own copy: process overwrites it block by block and it is returned as the
    // output. The last block may be shorter; 600 frames in blocks of 64 give nine full blocks and
    // one of 24.
    for (std::size_t at = 0; at < x.size(); at += block) {
        // The hook sees only multiples of the block length. A hook that waits for one exact frame
        // needs a block length that divides it, such as 1000 with blocks of 100 or 2100 with
        // blocks of 700.
        before_block(at);
        const std::size_t n = std::min(block, x.size() - at);
        const auto result = bank.process(std::span(x).subspan(at, n));
        EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
    }
    return x;
}
std::vector<float> run(PreparedHalvornBank& bank, std::vector<float> x, std::size_t block) {
    return run(bank, std::move(x), block, [](std::size_t) {});
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ here, and equal
// NaN patterns match.
std::vector<std::uint32_t> bits(const std::vector<float>& x) {
    std::vector<std::uint32_t> out;
    for (float v : x) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

// Binary mode keeps the bytes unchanged, which the length and hash checks depend on. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------------------

TEST(HalvornFactoryModels, IdentityTableMatchesTheCommittedFiles) {
    // The order must follow the channel index, since c selects the file name, the embedded model
    // and the identity row together.
    const char* voices[3] = {"clean", "crunch", "lead"};
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(voices[c]);
        const std::string base = std::string(QUORL_AMP_MODELS_DIR) + "/halvorn-" + voices[c];
        const std::string embedded = read_file(base + ".nam");
        const std::string annotated = read_file(base + ".annotated.nam");
        const auto in_binary = factory_halvorn_model_nam(c);
        EXPECT_EQ(std::string(in_binary.begin(), in_binary.end()), embedded);
        const HalvornFactoryIdentity& id = k_halvorn_factory_identities[c];
        EXPECT_EQ(id.embedded.byte_length, embedded.size());
        // Length and hash are recomputed from the file on disk, so replacing a model file without
        // updating its identity row fails here.
        EXPECT_EQ(id.embedded.sha256_hex, platform::to_hex(platform::sha256(embedded)));
        EXPECT_EQ(id.annotated.byte_length, annotated.size());
        EXPECT_EQ(id.annotated.sha256_hex, platform::to_hex(platform::sha256(annotated)));
        EXPECT_GT(id.annotated.byte_length, id.embedded.byte_length);
    }
    // Channel 3 is one past the last model and yields an empty view.
    EXPECT_TRUE(factory_halvorn_model_nam(3).empty());
}

TEST(PreparedHalvornBank, DerivedCountsPerRate) {
    struct Row {
        std::uint32_t rate;
        std::uint64_t latency, warmup, crossfade, period, ramp;
    };
    // The columns are related. Crossfade is 20 ms and ramp 5 ms rounded down: 44100 x 0.005 =
    // 220.5 gives 220. The period is the numerator of rate/48000 in lowest terms: 44100/48000 =
    // 147/160. Warm-up equals 8395 frames scaled to the rate and rounded up, plus twice the
    // latency: at 44100, 7713 + 310 = 8023.
    const Row rows[] = {
        {44100, 155, 8023, 882, 147, 220},
        {48000, 0, 8395, 960, 1, 240},
        {88200, 229, 15884, 1764, 147, 441},
        {96000, 241, 17272, 1920, 2, 480},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        const PreparedHalvornBank bank = factory_bank(row.rate);
        EXPECT_EQ(bank.rate_conversion_latency_frames(), row.latency);
        EXPECT_EQ(bank.timing().warmup_frames, row.warmup);
        EXPECT_EQ(bank.timing().crossfade_frames, row.crossfade);
        EXPECT_EQ(bank.timing().alignment_period, row.period);
        EXPECT_EQ(bank.timing().ramp_frames, row.ramp);
    }
}

TEST(HalvornChannelControls, RangesPerChannel) {
    struct Row {
        bool gain;  // else level
        std::size_t channel;
        float db;
        ControlUpdate expected;
    };
    // Rows sit on and just beyond the limits. The lowest gain depends on the channel: -24 dB for
    // 0, -36 for 1, -42 for 2. The rows put the level range at -24 to 12 dB. NaN and channel 3 are
    // refused as well.
    const Row rows[] = {
        {true, 0, -25.0f, ControlUpdate::Refused},  {true, 1, -25.0f, ControlUpdate::Accepted},
        {true, 0, -24.0f, ControlUpdate::Accepted}, {true, 1, -36.0f, ControlUpdate::Accepted},
        {true, 1, -36.5f, ControlUpdate::Refused},  {true, 2, -42.0f, ControlUpdate::Accepted},
        {true, 2, -42.5f, ControlUpdate::Refused},  {true, 0, 1.5f, ControlUpdate::Refused},
        {true, 1, 1.5f, ControlUpdate::Refused},    {true, 2, 1.5f, ControlUpdate::Refused},
        {true, 2, 1.0f, ControlUpdate::Accepted},   {true, 0, k_nan, ControlUpdate::Refused},
        {true, 3, 0.0f, ControlUpdate::Refused},    {false, 0, 12.5f, ControlUpdate::Refused},
        {false, 1, 12.0f, ControlUpdate::Accepted}, {false, 2, -24.0f, ControlUpdate::Accepted},
        {false, 2, -24.5f, ControlUpdate::Refused}, {false, 0, k_nan, ControlUpdate::Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.channel) + (row.gain ? " gain " : " level ") + std::to_string(row.db));
        HalvornChannelControls controls;
        // 0.5 appears in no row, so a value stored by mistake, or an accepted value that was not
        // stored, shows up in the comparison.
        controls.gain_db = {0.5f, 0.5f, 0.5f};
        controls.level_db = {0.5f, 0.5f, 0.5f};
        const HalvornChannelControls before = controls;
        const ControlUpdate result =
            row.gain ? controls.set_gain_db(row.channel, row.db) : controls.set_level_db(row.channel, row.db);
        EXPECT_EQ(result, row.expected);
        if (result == ControlUpdate::Refused) {
            // Whole arrays are compared, so a refused call may not disturb another channel either.
            EXPECT_EQ(controls.gain_db, before.gain_db);
            EXPECT_EQ(controls.level_db, before.level_db);
        } else {
            EXPECT_EQ((row.gain ? controls.gain_db : controls.level_db)[row.channel], row.db);
        }
    }
}

TEST(PreparedHalvornBank, PrepareRefusesWrongSnapshots) {
    const ModelSet set = linear_set(1.0f, 1.0f, 1.0f);
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        for (int damage = 0; damage < 2; ++damage) {
            ModelSet damaged = set;
            if (damage == 0) {
                damaged.bytes[c].pop_back();
            } else {
                // Flipping one bit keeps the length, so only the hash can expose this damage; the
                // other case drops a byte and changes the length too.
                damaged.bytes[c][100] ^= 0x01;
            }
            const auto bank =
                PreparedHalvornBank::prepare_with_identities(damaged.snapshots(), spec_of(48000), {}, set.identities);
            ASSERT_FALSE(bank);
            // The complete error value is compared. It must name the damaged channel c, and the
            // nested adapter error must be NotMono even though the damage was to the model bytes.
            EXPECT_EQ(bank.error(), (HalvornBankPrepareError{HalvornBankPrepareError::Kind::FactoryModel,
                                                             {RateAdapterPrepareError::Kind::NotMono},
                                                             static_cast<std::uint8_t>(c),
                                                             255}));
        }
    }
    // A single-width model passes the identity check but not the capabilities.
    ModelSet single({bytes_of(linear_wavenet(2, true, 1.0f)), set.bytes[1], set.bytes[2]});
    const auto refused =
        PreparedHalvornBank::prepare_with_identities(single.snapshots(), spec_of(48000), {}, single.identities);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HalvornBankPrepareError::Kind::CapabilitiesMismatch);
    EXPECT_EQ(to_string(refused.error()), "CapabilitiesMismatch");

    // The built-in table refuses models that are not the factory ones.
    const auto not_factory = PreparedHalvornBank::prepare(set.snapshots(), spec_of(48000), {});
    ASSERT_FALSE(not_factory);
    // None of the three linear models is a factory model, yet the error names channel 0, the first
    // of them.
    EXPECT_EQ(to_string(not_factory.error()), "FactoryModel { channel: 0, code: 255 }");
}

// A bad entry in the table itself ends the process, unlike a model that fails to match it, which
// comes back as an error. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(PreparedHalvornBankDeathTest, AMalformedIdentityTableIsFatal) {
    const ModelSet set = linear_set(1.0f, 1.0f, 1.0f);
    HalvornIdentityTable broken = set.identities;
    broken[1].embedded.sha256_hex = "not hexadecimal";
    EXPECT_DEATH((void)PreparedHalvornBank::prepare_with_identities(set.snapshots(), spec_of(48000), {}, broken),
                 "reviewed fixed hexadecimal identity");
}

TEST(PreparedHalvornBank, ObservationThroughASwitchAt48000) {
    const ModelSet set = linear_set(0.5f, 2.0f, 1.0f);
    // The pairs cover a switch upward from channel 0 and one downward to it. The active gains are
    // 0.5 and 1.0, so a 0.25 input gives 0.125 and 0.25 before the crossfade.
    for (const auto& [a, b] : {std::pair<std::size_t, std::size_t>{0, 1}, {2, 0}}) {
        HalvornChannelControls controls;
        controls.channel = a;
        PreparedHalvornBank bank = bank_of(set, 48000, controls);
        // Observations number channels from 1. Their four fields are the warm-up flag, the
        // crossfade flag, the active channel and the requested channel.
        const std::uint8_t A = static_cast<std::uint8_t>(a + 1), B = static_cast<std::uint8_t>(b + 1);
        std::vector<float> frame(1, 0.25f);
        for (int k = 0; k < 10; ++k) ASSERT_TRUE(bank.process(frame));
        EXPECT_EQ(bank.observation(), (HalvornBankObservation{0, 0, A, A}));
        controls.channel = b;
        bank.set_controls(controls);
        // Frames 1..8395 after the request keep the active output while the
        // target warms up; frames 8396..9355 crossfade; then b sounds.
        for (std::uint64_t k = 1; k <= 9400; ++k) {
            // process overwrote the sample with its output, so the input has to be written again
            // for each frame.
            frame[0] = 0.25f;
            ASSERT_TRUE(bank.process(frame));
            HalvornBankObservation expected{0, 0, B, B};
            // The observation after frame k describes what comes next. After frame 8395 it already
            // reports the crossfade, although that frame still carried the active output; after
            // frame 9355 = 8395 + 960 the bank has settled on b.
            if (k < 8395) {
                expected = {1, 0, A, B};
            } else if (k < 8395 + 960) {
                expected = {0, 1, A, B};
            }
            ASSERT_EQ(bank.observation(), expected) << "after frame " << k;
            const float active_out = 0.25f * (a == 0 ? 0.5f : 1.0f);
            if (k <= 8395) { ASSERT_EQ(frame[0], active_out) << k; }
            // The very first crossfade frame must already contain some of the target, so the fade
            // does not spend a frame at weight zero.
            if (k == 8396) { ASSERT_NE(frame[0], active_out); }
        }
    }
}

TEST(PreparedHalvornBank, AlignmentMakesTheTargetCountCongruent) {
    const ModelSet set = linear_set(1.0f, 1.0f, 1.0f);
    std::uint64_t largest = 0;
    // 13 and 147 share no factor, so the 34 offsets from 0 to 429 leave 34 different remainders
    // modulo the alignment period of 147 frames.
    for (std::size_t offset = 0; offset < 147 * 3; offset += 13) {
        PreparedHalvornBank bank = bank_of(set, 44100);
        std::vector<float> x = test_signal(offset + 1, 44100, 1);
        (void)run(bank, x, 1024);
        HalvornChannelControls controls;
        controls.channel = 1 + offset % 2;
        bank.set_controls(controls);
        // 500 frames exceed the longest possible alignment of 146, so it is finished when the
        // phases are read.
        std::vector<float> block = test_signal(500, 44100, 2);
        ASSERT_TRUE(bank.process(block));
        const std::uint64_t skipped = bank.switch_alignment_frames();
        EXPECT_LE(skipped, 146u);
        largest = std::max(largest, skipped);
        EXPECT_EQ(bank.lane_phase(controls.channel), bank.bank_phase()) << offset;
        // Channel 0 is still the active lane and must have stayed in phase as well; both lanes
        // have to agree with the bank before their outputs can be mixed.
        EXPECT_EQ(bank.lane_phase(0), bank.bank_phase());
    }
    // Without this check the test would also pass if no switch ever needed a substantial
    // alignment.
    EXPECT_GT(largest, 100u);
}

// Two channels with the same model and controls: switching between them
// must not change a single bit of the output, at any rate.
TEST(PreparedHalvornBank, SwitchingBetweenIdenticalChannelsIsTransparent) {
    // Channels 0 and 1 hold the same factory model, so mixing their outputs should give back the
    // common value whatever the fade weight.
    const ModelSet set({factory_bytes(1), factory_bytes(1), factory_bytes(2)});
    for (const std::uint32_t rate : k_rates) {
        SCOPED_TRACE(rate);
        const PreparedHalvornBank probe = bank_of(set, rate);
        // Leaves room for the whole switch. At 44100 it ends by frame 1000 + 146 + 8023 + 882 =
        // 10051 of 11905, so settled output of the new channel is compared too.
        const std::size_t frames = probe.timing().warmup_frames + probe.timing().crossfade_frames + 3000;
        const std::vector<float> x = test_signal(frames, rate, 3);
        PreparedHalvornBank steady = bank_of(set, rate);
        const std::vector<float> reference = run(steady, x, 100);
        PreparedHalvornBank switching = bank_of(set, rate);
        const std::vector<float> y = run(switching, x, 100, [&](std::size_t at) {
            if (at == 1000) {
                HalvornChannelControls c;
                c.channel = 1;
                switching.set_controls(c);
            }
        });
        // Shows that the switch really finished; otherwise equal output would prove nothing about
        // it.
        EXPECT_EQ(switching.active_channel(), 1u);
        EXPECT_EQ(bits(y), bits(reference));
    }
}

TEST(PreparedHalvornBank, RequestsDuringWarmUpRestartAndDuringCrossfadeWait) {
    const ModelSet set = linear_set(0.5f, 1.0f, 2.0f);
    PreparedHalvornBank bank = bank_of(set, 48000);
    HalvornChannelControls controls;
    std::vector<float> block(100, 0.1f);
    controls.channel = 1;
    bank.set_controls(controls);
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(bank.process(block));  // 1000 frames of warm-up
    EXPECT_EQ(bank.observation(), (HalvornBankObservation{1, 0, 1, 2}));
    controls.channel = 2;
    bank.set_controls(controls);
    // The switch starts over toward 2: a full warm-up from here.
    for (int k = 0; k < 83; ++k) ASSERT_TRUE(bank.process(block));
    EXPECT_EQ(bank.observation(), (HalvornBankObservation{1, 0, 1, 3}));
    std::vector<float> rest(95, 0.1f);
    ASSERT_TRUE(bank.process(rest));  // 8395 frames since the restart
    EXPECT_EQ(bank.observation(), (HalvornBankObservation{0, 1, 1, 3}));

    // During the crossfade a request for 1 waits: the crossfade to 2 ends,
    // then a new switch toward 1 begins.
    controls.channel = 1;
    bank.set_controls(controls);
    // 900 of the 960 crossfade frames. The last field already shows the new request, channel 1,
    // while the fade still runs toward channel 2.
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(bank.process(block));
    EXPECT_EQ(bank.observation(), (HalvornBankObservation{0, 1, 1, 2}));
    std::vector<float> end(60, 0.1f);
    ASSERT_TRUE(bank.process(end));  // crossfade complete
    EXPECT_EQ(bank.active_channel(), 2u);
    // The waiting request is not started by the block that ends the crossfade. It starts with the
    // next call to process, which is why one more block follows.
    EXPECT_FALSE(bank.switching());
    ASSERT_TRUE(bank.process(block));
    EXPECT_EQ(bank.observation(), (HalvornBankObservation{1, 0, 3, 2}));
}

TEST(PreparedHalvornBank, AnOversizedBlockSilencesTheBankUntilReset) {
    const ModelSet set = linear_set(1.0f, 1.0f, 1.0f);
    PreparedHalvornBank bank = bank_of(set, 44100, {}, 256);
    // One frame above the limit of 256. The refused block is overwritten with zeros, so the caller
    // never plays unprocessed input.
    std::vector<float> big(257, 0.5f);
    const auto refused = bank.process(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProcessKind::InputTooLong);
    for (float v : big) EXPECT_EQ(v, 0.0f);
    // The fault persists: blocks of a legal length are refused and silenced too, now with Faulted
    // instead of InputTooLong.
    for (int k = 0; k < 3; ++k) {
        std::vector<float> block(256, 0.5f);
        const auto faulted = bank.process(block);
        ASSERT_FALSE(faulted);
        EXPECT_EQ(faulted.error().kind, ProcessKind::Faulted);
        for (float v : block) EXPECT_EQ(v, 0.0f);
    }
    bank.reset();
    const std::vector<float> y = run(bank, std::vector<float>(2048, 0.5f), 256);
    // 2048 frames are far beyond the 155 frames of latency at 44100, so the constant input has
    // settled. The tolerance allows for rate conversion, which is not exact here.
    EXPECT_NEAR(y.back(), 0.5f, 1e-3f);
}

TEST(PreparedHalvornBank, GainAndLevelRampOverTheTableFrames) {
    // At 48 kHz the adapters are exact: output = level x fl(g_model x gain x input).
    const ModelSet set = linear_set(0.5f, 1.0f, 1.0f);
    PreparedHalvornBank bank = bank_of(set, 48000);
    HalvornChannelControls controls;
    ASSERT_EQ(controls.set_gain_db(0, -6.0f), ControlUpdate::Accepted);
    ASSERT_EQ(controls.set_level_db(0, 6.0f), ControlUpdate::Accepted);
    {
        // The guard covers set_controls alone, because run and the vectors below allocate.
        platform::testing::AllocationGuard guard;
        bank.set_controls(controls);
    }
    const float gain_target = decibels_to_gain(-6.0f), level_target = decibels_to_gain(6.0f);
    EXPECT_EQ(bank.input_gain(0).remaining(), 240u);
    std::vector<float> x(600, 0.75f);
    const std::vector<float> y = run(bank, x, 64);
    // Rebuilds both ramps with the same float steps as the bank. Frame 0 already has one step
    // added, and frame 239, the 240th, takes the target itself so that rounding errors of the
    // additions do not remain.
    float gain = 1.0f, level = 1.0f;
    const float gain_step = (gain_target - 1.0f) / 240.0f, level_step = (level_target - 1.0f) / 240.0f;
    for (std::size_t i = 0; i < y.size(); ++i) {
        gain = i == 239 ? gain_target : (i < 239 ? gain + gain_step : gain);
        level = i == 239 ? level_target : (i < 239 ? level + level_step : level);
        // The order of the products matters for exact equality, since each float multiplication
        // rounds: input gain first, then the model, then the output level.
        const float expected = 0.5f * (0.75f * gain) * level;
        ASSERT_EQ(y[i], expected) << i;
    }
    EXPECT_EQ(bank.input_gain(0).current(), gain_target);
    EXPECT_EQ(bank.output_level(0).current(), level_target);
    // The same values again start no ramp.
    bank.set_controls(controls);
    EXPECT_EQ(bank.input_gain(0).remaining(), 0u);
}

TEST(PreparedHalvornBank, CrossfadeFollowsTheSmoothStep) {
    const ModelSet set = linear_set(0.5f, 2.0f, 1.0f);
    PreparedHalvornBank bank = bank_of(set, 48000);
    HalvornChannelControls controls;
    controls.channel = 1;
    bank.set_controls(controls);
    const std::size_t warm = 8395, fade = 960;
    const std::vector<float> y = run(bank, std::vector<float>(warm + fade + 100, 0.5f), 128);
    for (std::size_t i = 0; i < y.size(); ++i) {
        float expected = 0.25f;
        // The last fade frame, index 9354, has t = 1 and must equal the target exactly. Halfway,
        // at index 8874, t = 0.5 gives a weight of 0.5 and an output of 0.25 + 0.75 x 0.5 = 0.625.
        if (i >= warm + fade - 1) {
            expected = 1.0f;
        } else if (i >= warm) {
            const float t = static_cast<float>(i - warm + 1) / 960.0f;
            expected = 0.25f + (1.0f - 0.25f) * (t * t * (3.0f - 2.0f * t));
        }
        ASSERT_EQ(y[i], expected) << i;
    }
}

// The frequency of a signal from its zero crossings (upward).
double crossing_frequency(std::span<const float> y, std::uint32_t rate) {
    std::vector<double> ups;
    for (std::size_t i = 1; i < y.size(); ++i) {
        // Interpolates the crossing between two samples. With -0.1 at index 9 and 0.3 at index 10
        // the crossing lies at 9 + 0.1/0.4 = 9.25.
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) ups.push_back(i - 1 + y[i - 1] / (y[i - 1] - y[i]));
    }
    if (ups.size() < 2) return 0.0;
    // n crossings enclose n - 1 full periods. With fewer than two there is no period to measure,
    // and the 0.0 returned above fails the caller's check.
    return (ups.size() - 1) * static_cast<double>(rate) / (ups.back() - ups.front());
}

TEST(PreparedHalvornBank, FactoryChannelsKeepASinesFrequency) {
    for (const std::uint32_t rate : k_rates) {
        for (std::size_t channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(std::to_string(rate) + " channel " + std::to_string(channel));
            HalvornChannelControls controls;
            controls.channel = channel;
            PreparedHalvornBank bank = factory_bank(rate, controls);
            std::vector<float> x(rate / 2);
            for (std::size_t t = 0; t < x.size(); ++t) {
                x[t] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * t / rate));
            }
            const std::vector<float> y = run(bank, x, 512);
            float peak = 0.0f;
            for (float v : y) {
                // Must come before the maximum: std::max(peak, NaN) returns peak, so a NaN would
                // otherwise pass unnoticed.
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::abs(v));
            }
            EXPECT_GT(peak, 0.05f);
            // Skips the first tenth of a second, where latency and the onset would distort the
            // count, and measures the remaining 0.4 s, about 176 periods of 440 Hz.
            EXPECT_NEAR(crossing_frequency(std::span(y).subspan(rate / 10), rate), 440.0, 0.5);
        }
    }
}

TEST(PreparedHalvornBank, ACopiedStateContinuesIdenticallyMidSwitch) {
    for (const std::uint32_t rate : {44100u, 96000u}) {
        SCOPED_TRACE(rate);
        HalvornChannelControls controls;
        PreparedHalvornBank source = factory_bank(rate, controls);
        const std::vector<float> x = test_signal(30000, rate, 4);
        controls.channel = 2;
        controls.gain_db[2] = -3.0f;
        // Places the cut half a warm-up after the request at frame 2100, in the middle of the
        // switch. At 44100 that is 2100 + 4011 + 1 = 6112.
        const std::size_t split = 2100 + source.timing().warmup_frames / 2 + 1;
        std::vector<float> head(x.begin(), x.begin() + split);
        (void)run(source, head, 700, [&](std::size_t at) {
            if (at == 2100) source.set_controls(controls);
        });
        EXPECT_TRUE(source.switching());
        // Prepared with default controls, so the pending switch and the -3 dB gain can reach this
        // bank only through the copied state.
        PreparedHalvornBank copy = factory_bank(rate);
        {
            platform::testing::AllocationGuard guard;
            ASSERT_EQ(copy.copy_processing_state_from(source), StateCopy::Copied);
        }
        const std::vector<float> rest(x.begin() + split, x.end());
        EXPECT_EQ(bits(run(copy, rest, 1024)), bits(run(source, rest, 1024)));
        EXPECT_EQ(copy.active_channel(), 2u);
    }
    PreparedHalvornBank a = factory_bank(44100);
    const PreparedHalvornBank b = factory_bank(48000);
    // State from a bank prepared for another rate is refused.
    EXPECT_EQ(a.copy_processing_state_from(b), StateCopy::Refused);
}

TEST(PreparedHalvornBank, ResetReturnsToAFreshBankOnTheRequestedChannel) {
    HalvornChannelControls controls;
    PreparedHalvornBank used = factory_bank(88200, controls);
    controls.channel = 1;
    (void)run(used, test_signal(9000, 88200, 5), 512, [&](std::size_t at) {
        // At 88200 the warm-up takes 15884 frames and fewer than 8000 follow this request, so
        // reset arrives in mid-warm-up and must go straight to the requested channel.
        if (at == 1024) used.set_controls(controls);
    });
    used.reset();
    EXPECT_EQ(used.observation(), (HalvornBankObservation{0, 0, 2, 2}));
    PreparedHalvornBank fresh = factory_bank(88200, controls);
    const std::vector<float> x = test_signal(5000, 88200, 6);
    EXPECT_EQ(bits(run(used, x, 512)), bits(run(fresh, x, 512)));
}

TEST(PreparedHalvornBank, ProcessControlsResetAndCopyDoNotAllocate) {
    HalvornChannelControls controls;
    PreparedHalvornBank bank = factory_bank(44100, controls);
    PreparedHalvornBank other = factory_bank(44100, controls);
    std::vector<float> block = test_signal(1024, 44100, 7);
    controls.channel = 1;
    controls.level_db[0] = -3.0f;
    // The banks and the block are built before the guard, which then stays active to the end of
    // the test.
    platform::testing::AllocationGuard guard;
    bank.set_controls(controls);
    // 8192 frames pass the warm-up of 8023 even with 146 frames of alignment, but stop short of
    // the end of the crossfade at 8905. Both phases therefore run under the guard, and the bank is
    // still switching afterwards.
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(bank.process(block));
    EXPECT_TRUE(bank.switching());
    (void)other.copy_processing_state_from(bank);
    bank.reset();
    ASSERT_TRUE(bank.process(block));
}

}  // namespace
