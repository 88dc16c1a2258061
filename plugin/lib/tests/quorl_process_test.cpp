/*
 * Runs the whole plug-in logic on blocks of audio and checks the sound, the peak meters, the
 * published note and the parameter pair together. A reset must pick a rate before a call produces
 * sound; each call then reconciles the parameters, shifts or delays the audio, and updates the
 * note and the meters. The engines carry state from call to call, so tests that compare two runs
 * reset between them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "plugin/lib/quorl.hpp"
#include "plugin/lib/tests/quorl_test_support.hpp"

namespace quorl {
namespace {

using testing::Channels;
using testing::RecordingMeters;
using testing::sine;

// Keeps a parameter record and the processing state built from it. The state reads the record when
// it is constructed, so the constructor sets the values first.
struct Instance {
    std::unique_ptr<QuorlParams> params = std::make_unique<QuorlParams>();
    std::unique_ptr<QuorlDspState> state;

    Instance(bool power, std::int64_t drop) {
        set(power, drop);
        state = std::make_unique<QuorlDspState>(*params);
    }
    // New parameter values, as the alias keeps them; they reach the engines at
    // the next reset or processing call.
    void set(bool power, std::int64_t drop) {
        params->set_plain(k_power_id, power ? 1.0 : 0.0);
        params->set_plain(k_drop_id, static_cast<double>(drop));
        // The legacy value stops at -6: a drop of -12 is stored with -6, a drop of -4 with -4.
        // Setting both keeps the next reconcile from taking one of them for a separate change.
        params->set_plain(k_legacy_drop_id, static_cast<double>(std::max<std::int64_t>(drop, -6)));
    }
    void reset(double rate, std::uint32_t max_block = 4096) {
        Quorl::reset(*state, *params, ProcessSetup{rate, max_block});
    }
    void process(const AudioBlock& block, MeterSink* meters = nullptr) {
        Quorl::process(*state, *params, block, ProcessContext{meters});
    }
    // Runs a whole signal through in calls of `call` frames, on one or two channels.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, std::size_t call) {
        std::vector<std::vector<float>> output(input.size(), std::vector<float>(input[0].size()));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (std::size_t c = 0; c < input.size(); ++c) {
            in.push_back(input[c].data());
            out.push_back(output[c].data());
        }
        for (std::size_t pos = 0; pos < input[0].size(); pos += call) {
            const auto n = static_cast<std::uint32_t>(std::min(call, input[0].size() - pos));
            process(AudioBlock{in, out, static_cast<std::uint32_t>(pos), n});
        }
        return output;
    }
};

// Comparing bits instead of values tells 0.0 from -0.0 and lets equal NaNs match, so matching
// outputs are identical to the last bit.
std::vector<std::uint32_t> bit_patterns(const std::vector<float>& samples) {
    std::vector<std::uint32_t> out;
    for (float x : samples) out.push_back(std::bit_cast<std::uint32_t>(x));
    return out;
}

using Meters = std::vector<std::pair<std::uint32_t, float>>;
// The order matters: input left, input right, output left, output right, as the calls are compared
// as a list.
Meters meters_of(float in_l, float in_r, float out_l, float out_r) {
    return {{0x1000000u, in_l}, {0x1000001u, in_r}, {0x1000002u, out_l}, {0x1000003u, out_r}};
}

// Checks a call that must be refused: zeros in every output, no note, four zero meters, and no
// step of the block counter.
void expect_silent_call(Instance& inst, Channels& ch, const char* what) {
    SCOPED_TRACE(what);
    // A stale note is put in place so that clearing it can be seen. The counter is read only
    // afterwards, so the result does not depend on whether publishing moves it.
    inst.params->live_note().publish(0x1234);
    const std::uint32_t blocks = inst.params->live_note().blocks();
    RecordingMeters meters;
    inst.process(ch.view(), &meters);
    for (const auto& channel : ch.out) {
        for (float x : channel) ASSERT_EQ(x, 0.0f);
    }
    EXPECT_EQ(inst.params->live_note().word(), LiveNote::k_no_note);
    EXPECT_EQ(inst.params->live_note().blocks(), blocks);
    EXPECT_EQ(meters.calls, meters_of(0, 0, 0, 0));
}

TEST(QuorlProcess, WithoutAnActiveRateEveryCallIsSilent) {
    struct Case {
        const char* name;
        double rate;  // 0: never reset
        std::uint32_t max_block;
    };
    const Case cases[] = {
        {"before the first reset", 0.0, 0}, {"22050 Hz", 22050.0, 512}, {"maximum block 0", 48000.0, 0}};
    // One instance serves all cases, and the row without a reset has to come first, while the
    // state is still as constructed.
    Instance inst(true, -5);
    for (const Case& c : cases) {
        if (c.rate != 0.0) inst.reset(c.rate, c.max_block);
        Channels ch(2, 2, 300);
        // The inputs carry sound, so zero input meters show that the call was refused and not
        // merely fed silence.
        ch.in[0] = sine(440, 48000, 300);
        ch.in[1] = sine(220, 48000, 300);
        expect_silent_call(inst, ch, c.name);
        EXPECT_EQ(Quorl::latency(*inst.state), 0u);
    }
}

TEST(QuorlProcess, UnsupportedChannelLayoutsAreSilent) {
    struct Case {
        const char* name;
        std::size_t inputs, outputs;
    };
    const Case cases[] = {{"2 in, 1 out", 2, 1}, {"1 in, 2 out", 1, 2}, {"3 and 3", 3, 3}, {"none", 0, 0}};
    Instance inst(true, -12);
    for (const Case& c : cases) {
        // The rate is a supported one, which leaves the channel layout as the only reason for
        // silence.
        inst.reset(48000.0);
        Channels ch(c.inputs, c.outputs, 256);
        for (auto& channel : ch.in) channel = sine(440, 48000, 256);
        if (c.outputs == 0) {
            // Nothing to write; the word and the meters still go silent.
            AudioBlock view{ch.in_ptrs, ch.out_ptrs, 0, 256};
            inst.params->live_note().publish(0x1234);
            RecordingMeters meters;
            inst.process(view, &meters);
            EXPECT_EQ(inst.params->live_note().word(), LiveNote::k_no_note);
            EXPECT_EQ(meters.calls, meters_of(0, 0, 0, 0));
            // No call in this test has been accepted, so the counter is still at its start.
            EXPECT_EQ(inst.params->live_note().blocks(), 0u);
            continue;
        }
        expect_silent_call(inst, ch, c.name);
    }
    // A missing channel buffer is refused the same way.
    inst.reset(44100.0);
    Channels ch(2, 2, 128);
    // The layout still says two channels; only the pointer is missing.
    ch.in_ptrs[1] = nullptr;
    expect_silent_call(inst, ch, "null input channel");
}

TEST(QuorlProcess, AZeroFrameCallChangesNothing) {
    Instance inst(true, -12);
    inst.reset(48000.0);
    // At 48 kHz the tuner keeps one sample in 8 and first analyses after 1024 of them, which is
    // 8192 frames. The extra 1024 leave room for a note to be published.
    const auto tone = sine(110.23, 48000.0, 8192 + 1024);
    inst.run({tone, tone}, 512);
    const std::uint32_t word = inst.params->live_note().word();
    ASSERT_NE(word, LiveNote::k_no_note);
    const std::uint32_t blocks = inst.params->live_note().blocks();
    const std::size_t hold = inst.state->note_hold;
    const auto pair = inst.state->last_pair;
    inst.params->set_plain(k_legacy_drop_id, -3.0);  // would lead at the next reconciliation

    Channels ch(2, 2, 16);
    RecordingMeters meters;
    inst.process(ch.view(0, 0), &meters);
    EXPECT_TRUE(meters.calls.empty());
    EXPECT_EQ(inst.params->live_note().word(), word);
    EXPECT_EQ(inst.params->live_note().blocks(), blocks);
    EXPECT_EQ(inst.state->note_hold, hold);
    EXPECT_EQ(inst.state->last_pair, pair);
    EXPECT_EQ(inst.params->drop(), -12);
    // The two values still disagree, -12 against -3, so the empty call did not reconcile them.
    EXPECT_EQ(inst.params->legacy_drop(), -3);
    // 7 is what the output buffers hold until something writes to them.
    for (float x : ch.out[0]) EXPECT_EQ(x, 7.0f);
}

// The reference transposer is stereo and gets the same signal on both sides; the mono output must
// match its left side bit for bit. The 4800 frames go in as one call, which the reference loop has
// to split into 4096 and 704.
TEST(QuorlProcess, MonoOutputIsTheShiftedInput) {
    Instance inst(true, -12);
    inst.reset(48000.0);
    const auto input = sine(330.0, 48000.0, 4800);
    Channels ch(1, 1, input.size());
    ch.in[0] = input;
    RecordingMeters meters;
    inst.process(ch.view(), &meters);

    auto spec = capo_live::TransposeSpec::create(48000, 4096, 0);
    ASSERT_TRUE(spec.has_value());
    auto reference = capo_live::PreparedTranspose::prepare(*spec, true, -12);
    std::vector<float> left = input, right = input;
    for (std::size_t pos = 0; pos < input.size(); pos += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, input.size() - pos);
        ASSERT_TRUE(
            reference.process_planar_in_place(std::span(left).subspan(pos, n), std::span(right).subspan(pos, n)));
    }
    EXPECT_EQ(bit_patterns(ch.out[0]), bit_patterns(left));

    ASSERT_EQ(meters.calls.size(), 4u);
    EXPECT_FLOAT_EQ(meters.calls[0].second, 0.5f);
    // Mono still reports four meters, with the right ones at 0.
    EXPECT_EQ(meters.calls[1].second, 0.0f);
    EXPECT_GT(meters.calls[2].second, 0.0f);
    EXPECT_EQ(meters.calls[3].second, 0.0f);
}

// Peaks are absolute values: -0.75 reads as 0.75 with the NaN beside it skipped, and minus
// infinity reads as plus infinity.
TEST(QuorlProcess, PeaksIgnoreNanAndKeepInfinity) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Instance inst(false, 0);
    inst.reset(44100.0);
    Channels ch(2, 2, 64);
    ch.in[0][3] = -0.75f;
    ch.in[0][9] = nan;
    ch.in[1][5] = 0.25f;
    ch.in[1][6] = -inf;
    RecordingMeters meters;
    inst.process(ch.view(), &meters);
    ASSERT_EQ(meters.calls.size(), 4u);
    EXPECT_EQ(meters.calls[0], (std::pair<std::uint32_t, float>{0x1000000u, 0.75f}));
    EXPECT_EQ(meters.calls[1], (std::pair<std::uint32_t, float>{0x1000001u, inf}));
    // The dry path is delayed by the latency: the outputs are still silent.
    EXPECT_EQ(meters.calls[2].second, 0.0f);
    EXPECT_EQ(meters.calls[3].second, 0.0f);
}

// A call of 10000 frames must equal calls of 4096, 4096 and 1808 bit for bit. The block counter
// counts calls, not chunks, so it goes up by 1 and then by 3.
TEST(QuorlProcess, LongCallsRunInChunksAndCountOnce) {
    const auto left = sine(196.0, 48000.0, 10000);
    const auto right = sine(247.0, 48000.0, 10000, 0.3);
    Instance inst(true, -5);
    inst.reset(48000.0);
    const auto a = inst.run({left, right}, 10000);
    EXPECT_EQ(inst.params->live_note().blocks(), 1u);
    inst.reset(48000.0);  // back to the prepared start
    std::vector<std::vector<float>> b(2, std::vector<float>(10000));
    {
        std::vector<const float*> in{left.data(), right.data()};
        std::vector<float*> out{b[0].data(), b[1].data()};
        for (auto [offset, frames] : {std::pair{0u, 4096u}, {4096u, 4096u}, {8192u, 1808u}}) {
            inst.process(AudioBlock{in, out, offset, frames});
        }
    }
    EXPECT_EQ(bit_patterns(a[0]), bit_patterns(b[0]));
    EXPECT_EQ(bit_patterns(a[1]), bit_patterns(b[1]));
    // The reset in between restored the engines but not this counter, so the first call is still
    // in it.
    EXPECT_EQ(inst.params->live_note().blocks(), 1u + 3u);
}

TEST(QuorlProcess, SharedAndCrossedBuffersGiveTheSameOutput) {
    const std::size_t frames = 5000, offset = 100, used = 4900;
    const auto left = sine(180.0, 44100.0, frames);
    const auto right = sine(270.0, 44100.0, frames, 0.4);

    Instance inst(true, -7);
    inst.reset(44100.0);
    Channels ch(2, 2, frames);
    ch.in = {left, right};
    // Assigning new vectors to ch.in replaces the buffers, so the pointers have to be taken again.
    ch.in_ptrs = {ch.in[0].data(), ch.in[1].data()};
    inst.process(ch.view(offset, used));
    for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(ch.out[0][i], 7.0f);  // outside the block

    inst.reset(44100.0);
    std::vector<float> l = left, r = right;
    // Each output is its own input buffer, so the block is processed in place.
    const float* in[] = {l.data(), r.data()};
    float* out[] = {l.data(), r.data()};
    inst.process(AudioBlock{in, out, offset, used});

    inst.reset(44100.0);
    std::vector<float> x = left, y = right;
    const float* in_x[] = {x.data(), y.data()};
    // Writing the left output into y destroys the right input, so both inputs must be read before
    // either output is written.
    float* out_x[] = {y.data(), x.data()};  // left output overwrites the right input
    inst.process(AudioBlock{in_x, out_x, offset, used});

    for (std::size_t i = offset; i < frames; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(l[i]), std::bit_cast<std::uint32_t>(ch.out[0][i])) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(r[i]), std::bit_cast<std::uint32_t>(ch.out[1][i])) << i;
        // The buffers are crossed, so y holds the left output and x the right.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(y[i]), std::bit_cast<std::uint32_t>(ch.out[0][i])) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(x[i]), std::bit_cast<std::uint32_t>(ch.out[1][i])) << i;
    }
}

TEST(QuorlProcess, PublishesTheSoundingNote) {
    struct Case {
        bool power;
        std::int64_t drop;
        std::uint32_t note;
    };
    // 110.23 Hz is note 45 plus 3.6 cents, which rounds to 4 and gives the low byte 132. With
    // power on the drop is added, 45 - 12 = 33; with power off it is ignored and the note stays
    // 45.
    const Case cases[] = {{true, -12, 33}, {false, -12, 45}, {true, 0, 45}, {true, -3, 42}};
    const auto tone = sine(110.23, 48000.0, 8192);
    Instance inst(false, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.power << " " << c.drop);
        inst.set(c.power, c.drop);
        inst.reset(48000.0);
        EXPECT_EQ(inst.params->live_note().word(), LiveNote::k_no_note);
        const std::uint32_t blocks = inst.params->live_note().blocks();
        inst.run({tone, tone}, 512);
        EXPECT_EQ(inst.params->live_note().word(), (c.note << 8) | 132u);
        // 8192 frames in calls of 512 are 16 calls, and the last of them completes the tuner's
        // first analysis.
        EXPECT_EQ(inst.params->live_note().blocks(), blocks + 16u);
        // The last call had a confident reading, so the hold is full: a fifth of a second at 48
        // kHz.
        EXPECT_EQ(inst.state->note_hold, 9600u);
    }
}

TEST(QuorlProcess, ARecalledLegacyDropIsAppliedInTheSameCall) {
    Instance inst(true, -12);
    inst.reset(48000.0);
    quorl_state::Recall recall;
    // Only the legacy value is recalled. The drop stays at -12 until the next call, which finds
    // that the legacy value moved from -6 to -4 and lets it lead.
    recall.values = {{k_legacy_drop_id, -4.0}};
    ASSERT_TRUE(inst.params->validate_recall(recall).has_value());
    inst.params->recall_owner()->commit();
    inst.params->restore_values(recall.values);

    Channels ch(2, 2, 64);
    inst.process(ch.view());
    EXPECT_EQ(inst.params->drop(), -4);
    EXPECT_EQ(inst.params->legacy_drop(), -4);
    EXPECT_EQ(inst.state->applied_drop, -4);
    // Index 1 is the 48 kHz transposer, the active one.
    EXPECT_EQ(inst.state->transposers[1].shift(), -4);
    EXPECT_EQ(inst.state->last_pair, (kelvane_alias::KelvanePair{-4, -4}));
}

TEST(QuorlProcess, ParameterChangesReachOnlyTheActiveTransposer) {
    Instance inst(false, -2);
    inst.reset(88200.0);
    inst.params->set_plain(k_power_id, 1.0);
    // The legacy value stays at -2, so reconciling must see that the drop is the one that moved.
    inst.params->set_plain(k_drop_id, -9.0);
    Channels ch(2, 2, 32);
    inst.process(ch.view());
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Index 2 is 88200 Hz. The others keep what they had at the last reset: disabled, with a
        // shift of -2.
        EXPECT_EQ(inst.state->transposers[i].enabled(), i == 2);
        EXPECT_EQ(inst.state->transposers[i].shift(), i == 2 ? -9 : -2);
    }
    // Reset hands the current values to every rate's transposer.
    inst.reset(44100.0);
    for (const auto& transposer : inst.state->transposers) {
        EXPECT_TRUE(transposer.enabled());
        EXPECT_EQ(transposer.shift(), -9);
    }
}

TEST(QuorlProcess, LowersASineByTheDrop) {
    struct Case {
        std::int64_t drop;
        double expected_hz;
    };
    // Twelve semitones halve 440 Hz to 220; five give 440 * 2^(-5/12), about 329.63 Hz.
    const Case cases[] = {{-12, 220.0}, {-5, 329.63}};
    const double rate = 48000.0;
    const auto input = sine(440.0, rate, 24000);
    Instance inst(false, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        inst.set(true, c.drop);
        inst.reset(rate);
        const auto out = inst.run({input, input}, 1024);
        // The first 8000 frames are left out so that the delay and the start of the sound do not
        // disturb the measurement.
        const double measured = testing::zero_crossing_hz(out[0], 8000, 24000, rate);
        EXPECT_NEAR(1200.0 * std::log2(measured / c.expected_hz), 0.0, 5.0) << measured;
        EXPECT_EQ(bit_patterns(out[0]), bit_patterns(out[1]));
    }
}

TEST(QuorlProcess, DryPathDelaysByTheLatencyExactly) {
    Instance inst(false, 0);
    for (const double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        inst.reset(rate);
        const std::uint32_t latency = Quorl::latency(*inst.state);
        EXPECT_EQ(latency, rate == 48000.0 ? 512u : 1024u);
        // The two impulses sit in different channels and calls. At 48 kHz they must come out at
        // frames 522 and 1289, exact in value; calls of 700 frames do not line up with the
        // latency, so the delay has to carry over between calls.
        std::vector<float> left(3000, 0.0f), right(3000, 0.0f);
        left[10] = 1.0f;
        right[777] = -0.5f;
        const auto out = inst.run({left, right}, 700);
        for (std::size_t i = 0; i < out[0].size(); ++i) {
            ASSERT_EQ(out[0][i], i >= latency ? left[i - latency] : 0.0f) << i;
            ASSERT_EQ(out[1][i], i >= latency ? right[i - latency] : 0.0f) << i;
        }
    }
}

TEST(QuorlProcess, ResetAndProcessNeverAllocate) {
    Instance inst(true, -12);
    const auto tone = sine(110.0, 44100.0, 12000);
    Channels ch(2, 2, tone.size());
    ch.in = {tone, tone};
    ch.in_ptrs = {ch.in[0].data(), ch.in[1].data()};
    RecordingMeters meters;
    // Three calls record four meters each, 12 in all. Reserving beforehand keeps the recorder
    // itself from allocating under the guard.
    meters.calls.reserve(64);
    {
        // The guarded stretch covers a call longer than 4096 frames, a changed drop and a switch
        // to another rate; whatever these need must already exist.
        platform::testing::AllocationGuard guard;
        Quorl::reset(*inst.state, *inst.params, ProcessSetup{44100.0, 4096});
        inst.process(ch.view(), &meters);
        inst.params->set_plain(k_drop_id, -3.0);
        inst.process(ch.view(0, 9000), &meters);
        Quorl::reset(*inst.state, *inst.params, ProcessSetup{96000.0, 512});
        inst.process(ch.view(0, 512), &meters);
    }
    EXPECT_NE(inst.params->live_note().word(), 0u);
}

}  // namespace
}  // namespace quorl
