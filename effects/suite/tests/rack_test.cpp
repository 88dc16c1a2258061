#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <xmmintrin.h>

#include "effects/suite/rack.hpp"
#include "effects/suite/tests/effects_test_util.hpp"
#include "effects/suite/tests/reference_renders.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace orvel_full_effects_suite {
namespace {

using namespace testing;
using Id = FullEffectsParameterId;

PreparedFullEffectsRack prepared(std::uint32_t rate, const FullEffectsParameters& p, std::size_t max_block = 1024) {
    auto rack = PreparedFullEffectsRack::prepare(max_block, rate, p);
    EXPECT_TRUE(rack.has_value());
    return std::move(*rack);
}

// Runs the whole signal through the rack in blocks of `block` frames.
Stereo process(PreparedFullEffectsRack& rack, const Stereo& in, std::size_t block = 256) {
    Stereo out = in;
    for (std::size_t at = 0; at < in.left.size(); at += block) {
        const std::size_t n = std::min(block, in.left.size() - at);
        EXPECT_TRUE(rack.process_planar_in_place(std::span<float>(out.left.data() + at, n),
                                                 std::span<float>(out.right.data() + at, n))
                        .has_value());
    }
    return out;
}

// Every unit and every child on.
FullEffectsParameters all_on() {
    return with({{Id::PostEqEnabled, 1.0f},
                 {Id::PostEqBand2Gain, 0.7f},
                 {Id::ModEnabled, 1.0f},
                 {Id::DoublerEnabled, 1.0f},
                 {Id::DelayEnabled, 1.0f},
                 {Id::DelayFeedback, 0.5f},
                 {Id::ReverbEnabled, 1.0f}});
}
constexpr std::uint32_t k_all_mod = 0x01010101u, k_all_delay = 0x010101u, k_all_reverb = 0x01010101u;

TEST(FullEffectsRack, PrepareRefusesUnsupportedRates) {
    for (std::uint32_t rate : {0u, 1u, 22u, 22050u, 32000u, 176400u, 192000u}) {
        const auto rack = PreparedFullEffectsRack::prepare(512, rate, FullEffectsParameters::default_parameters());
        ASSERT_FALSE(rack.has_value()) << rate;
        EXPECT_EQ(rack.error(), UnsupportedSampleRate{rate});
    }
    EXPECT_EQ(to_string(UnsupportedSampleRate{32000}), "UnsupportedSampleRate(32000)");
    struct Case {
        std::uint32_t rate;
        std::uint32_t ramp;
    };
    for (const Case& c : {Case{44100, 882}, Case{48000, 960}, Case{88200, 1764}, Case{96000, 1920}}) {
        auto rack = prepared(c.rate, FullEffectsParameters::default_parameters());
        EXPECT_EQ(rack.ramp_frames(), c.ramp);
        EXPECT_EQ(rack.maximum_tail_frames(), 60ull * c.rate);
    }
}

TEST(FullEffectsRack, DefaultRecordPassesAudioBitForBit) {
    auto rack = prepared(48000, FullEffectsParameters::default_parameters());
    Stereo in = noise(5000, 4);
    in.left[10] = -0.0f;
    in.right[11] = -0.0f;
    in.left[12] = std::numeric_limits<float>::denorm_min();
    expect_bit_identical(process(rack, in, 1000), in);
}

TEST(FullEffectsRack, NonFiniteInputBecomesZeroAndIsCounted) {
    auto rack = prepared(48000, all_on());
    rack.set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
    Stereo in = noise(512, 6, 0.2f);
    in.left[100] = std::numeric_limits<float>::quiet_NaN();
    in.right[200] = -std::numeric_limits<float>::infinity();
    in.right[201] = std::numeric_limits<float>::infinity();
    const Stereo out = process(rack, in, 512);
    EXPECT_EQ(rack.non_finite_input_left(), 1u);
    EXPECT_EQ(rack.non_finite_input_right(), 2u);
    EXPECT_EQ(rack.non_finite_output_left(), 0u);
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));

    // The default record passes, so a NaN comes out as exactly 0.
    auto quiet = prepared(48000, FullEffectsParameters::default_parameters());
    Stereo nan_in = noise(16, 1);
    nan_in.left[3] = std::numeric_limits<float>::quiet_NaN();
    const Stereo nan_out = process(quiet, nan_in, 16);
    EXPECT_EQ(bits(nan_out.left[3]), bits(0.0f));
    EXPECT_EQ(quiet.non_finite_input_left(), 1u);
    quiet.reset();
    EXPECT_EQ(quiet.non_finite_input_left(), 0u);
}

TEST(FullEffectsRack, RefusedBlocksTouchNothing) {
    auto rack = prepared(48000, all_on());
    auto twin = prepared(48000, all_on());
    std::vector<float> left(1025, 0.25f), right(1025, 0.25f);
    const auto mismatch =
        rack.process_planar_in_place(std::span<float>(left.data(), 64), std::span<float>(right.data(), 63));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), orvel_effects::PlanarLengthError::channel_length_mismatch(64, 63));
    const auto too_long = rack.process_planar_in_place(left, right);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), orvel_effects::PlanarLengthError::block_too_long(1025, 1024));
    for (float v : left) ASSERT_EQ(v, 0.25f);
    EXPECT_TRUE(rack.process_planar_in_place({}, {}).has_value());  // empty: nothing happens either
    // State untouched: it continues exactly like the twin that saw nothing.
    const Stereo in = noise(3000, 8, 0.5f);
    expect_bit_identical(process(rack, in), process(twin, in));
}

TEST(FullEffectsRack, SetNormalizedErrorLeavesTheRackUnchanged) {
    auto rack = prepared(44100, all_on());
    const auto before = rack.parameters();
    const auto refused = rack.set_normalized(Id::DelayEnabled, 0.5f);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FullEffectsParameterError::Kind::RequiresExactToggle);
    EXPECT_TRUE(rack.parameters() == before);
    ASSERT_TRUE(rack.set_normalized(Id::ReverbMix, 0.4f).has_value());
    EXPECT_EQ(rack.parameters()[Id::ReverbHallMix], 0.4f);
}

// Switching the EQ on blends (out - dry) / (wet - dry) in as j / R over R
// frames, measured against a pair of lanes run beside the rack.
TEST(FullEffectsRack, PostEqFadesInOverRAndStartsFromResetLanes) {
    const std::uint32_t rate = 48000;
    auto p = with({{Id::PostEqBand3Gain, 1.0f}, {Id::PostEqHighPass, 1.0f}});
    auto rack = prepared(rate, p);
    const std::uint32_t r = rack.ramp_frames();
    Stereo in = noise(4 * r, 12, 0.5f);
    process(rack, Stereo{std::vector<float>(in.left.begin(), in.left.begin() + 512),
                         std::vector<float>(in.right.begin(), in.right.begin() + 512)});

    auto check_fade_in = [&](PreparedFullEffectsRack& rack) {
        ASSERT_TRUE(rack.set_normalized(Id::PostEqEnabled, 1.0f).has_value());
        EqLane lane_l(rate, rack.parameters()), lane_r(rate, rack.parameters());
        const Stereo out = process(rack, in, 333);
        for (std::size_t j = 0; j < in.left.size(); ++j) {
            const float wet = lane_l.process(in.left[j]);
            lane_r.process(in.right[j]);
            const double expected = j + 1 >= r ? 1.0 : static_cast<double>(j + 1) / r;
            if (j + 1 >= r) {
                ASSERT_EQ(bits(out.left[j]), bits(wet)) << j;
            } else if (std::fabs(wet - in.left[j]) > 1e-3f) {
                ASSERT_NEAR((out.left[j] - in.left[j]) / (wet - in.left[j]), expected, 1e-3) << j;
            }
        }
    };
    check_fade_in(rack);

    // Off fades out over R, then passes dry; the next activation starts from
    // reset lanes, so it matches fresh lanes again.
    ASSERT_TRUE(rack.set_normalized(Id::PostEqEnabled, 0.0f).has_value());
    const Stereo faded = process(rack, in, 256);
    for (std::size_t j = r; j < in.left.size(); ++j) ASSERT_EQ(bits(faded.left[j]), bits(in.left[j])) << j;
    check_fade_in(rack);
}

TEST(FullEffectsRack, NonFiniteOutputClearsEveryHistory) {
    const std::uint32_t rate = 48000;
    const auto p = with({{Id::PostEqEnabled, 1.0f}, {Id::PostEqBand3Gain, 1.0f}});
    const double centre = 500.0 * std::pow(14.0, static_cast<double>(0.46f));
    auto rack = prepared(rate, p);
    auto twin = prepared(rate, p);
    auto sine = [&](std::size_t n, double amplitude) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * centre * n / rate));
    };
    // Frame by frame until the band overflows.
    std::size_t k = 0;
    for (; k < static_cast<std::size_t>(rate); ++k) {
        float l = sine(k, 3e38), r = l;
        ASSERT_TRUE(rack.process_planar_in_place({&l, 1}, {&r, 1}).has_value());
        if (rack.non_finite_output_left() > 0) {
            EXPECT_EQ(bits(l), bits(0.0f));
            break;
        }
        float tl = sine(k, 3e38), tr = tl;
        ASSERT_TRUE(twin.process_planar_in_place({&tl, 1}, {&tr, 1}).has_value());
        ASSERT_EQ(bits(tl), bits(l)) << k;
    }
    ASSERT_LT(k, static_cast<std::size_t>(rate));
    EXPECT_EQ(rack.non_finite_output_left(), 1u);
    EXPECT_EQ(rack.non_finite_output_right(), 1u);
    twin.reset_histories();
    Stereo after{std::vector<float>(5000), std::vector<float>(5000)};
    for (std::size_t i = 0; i < after.left.size(); ++i) after.left[i] = after.right[i] = sine(k + 1 + i, 0.25);
    expect_bit_identical(process(rack, after), process(twin, after));
}

// Overflows inside a block: each clears every history at its frame, and the
// frames after it sound as if the block had been split there. Short bursts
// of an overflowing sine interrupt a quiet one, every unit and child on.
TEST(FullEffectsRack, NonFiniteOutputInsideABlockMatchesFrameByFrame) {
    const std::uint32_t rate = 48000;
    auto p = all_on();
    ASSERT_TRUE(p.set_normalized(Id::PostEqBand3Gain, 1.0f).has_value());
    const double centre = 500.0 * std::pow(14.0, static_cast<double>(0.46f));
    Stereo in{std::vector<float>(4000), std::vector<float>(4000)};
    for (std::size_t n = 0; n < in.left.size(); ++n) {
        const double amplitude = n % 1300 < 6 ? 3e38 : 0.25;
        in.left[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * centre * n / rate));
        in.right[n] = static_cast<float>(amplitude * std::cos(2.0 * std::numbers::pi * centre * n / rate));
    }
    const auto render = [&](std::size_t block) {
        auto rack = prepared(rate, p, 2048);
        rack.set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
        Stereo out = process(rack, in, block);
        return std::tuple{out, rack.non_finite_output_left(), rack.non_finite_output_right()};
    };
    const auto [frame_by_frame, left_count, right_count] = render(1);
    ASSERT_GT(left_count, 1u);
    ASSERT_GT(right_count, 1u);
    for (std::size_t block : {64u, 333u, 2048u}) {
        SCOPED_TRACE(block);
        const auto [out, left, right] = render(block);
        expect_bit_identical(out, frame_by_frame);
        EXPECT_EQ(left, left_count);
        EXPECT_EQ(right, right_count);
    }
}

TEST(FullEffectsRack, ResetEqualsAFreshRack) {
    const std::uint32_t rate = 44100;
    auto p = all_on();
    const Stereo in = noise(rate, 31, 0.4f);
    {
        auto rack = prepared(rate, p);
        process(rack, noise(rate / 2, 1, 0.4f));
        for (auto [id, v] : {std::pair{Id::ReverbDecay, 0.8f},
                             {Id::ModDepth, 0.9f},
                             {Id::DelayTime, 0.2f},
                             {Id::PostEqBand1Gain, 0.1f},
                             {Id::DoublerAmount, 0.9f},
                             {Id::DelayAnalogTone, 0.2f}})
            ASSERT_TRUE(p.set_normalized(id, v).has_value());
        rack.apply_parameters(p);
        process(rack, noise(rate / 3, 2, 0.4f));
        rack.reset();
        auto fresh = prepared(rate, p);
        expect_bit_identical(process(rack, in), process(fresh, in));
    }
    {
        auto rack = prepared(rate, p);
        process(rack, noise(rate / 4, 1, 0.4f));
        rack.set_child_enables(k_all_mod, k_all_delay, 0x01000100u);
        process(rack, noise(rate / 4, 2, 0.4f));
        rack.reset();
        auto fresh = prepared(rate, p);
        fresh.set_child_enables(k_all_mod, k_all_delay, 0x01000100u);
        fresh.reset();
        expect_bit_identical(process(rack, in), process(fresh, in));
    }
}

// Writing one value retargets only the unit it belongs to; for every id and
// value that gives the rack the same record and bit for bit the same output
// as re-applying the whole record to every unit, and a refused value leaves
// both alike.
TEST(FullEffectsRack, OneValueReachesItsUnitAsAWholeRecordWould) {
    const std::uint32_t rate = 48000;
    auto one_unit = prepared(rate, all_on(), 512);
    auto whole = prepared(rate, all_on(), 512);
    for (auto* rack : {&one_unit, &whole}) rack->set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
    std::uint32_t seed = 100;
    for (std::size_t i = 0; i < k_parameter_count; ++i) {
        const auto id = static_cast<Id>(i);
        for (const float value : {1.0f, 0.0f, 0.37f}) {
            const auto written = one_unit.set_normalized(id, value);
            FullEffectsParameters record = whole.parameters();
            const auto copied = record.set_normalized(id, value);
            ASSERT_EQ(written.has_value(), copied.has_value()) << to_string(id) << " = " << value;
            if (copied) whole.apply_parameters(record);
            ASSERT_EQ(one_unit.parameters(), whole.parameters()) << to_string(id) << " = " << value;
            const Stereo in = noise(512, ++seed, 0.3f);
            Stereo a = in, b = in;
            ASSERT_TRUE(one_unit.process_planar_in_place(a.left, a.right).has_value());
            ASSERT_TRUE(whole.process_planar_in_place(b.left, b.right).has_value());
            for (std::size_t k = 0; k < in.left.size(); ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.left[k]), std::bit_cast<std::uint32_t>(b.left[k]))
                    << to_string(id) << " = " << value << ", frame " << k;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.right[k]), std::bit_cast<std::uint32_t>(b.right[k]))
                    << to_string(id) << " = " << value << ", frame " << k;
            }
        }
    }
}

// Each id belongs to the unit its name gives; the tempo sets the delay's
// synced times.
TEST(FullEffectsRack, EveryIdBelongsToItsUnit) {
    const struct {
        Id id;
        RackUnit unit;
    } cases[] = {
        {Id::PostEqEnabled, RackUnit::PostEq},
        {Id::PostEqBand4Q, RackUnit::PostEq},
        {Id::ModEnabled, RackUnit::Modulation},
        {Id::ModStereo, RackUnit::Modulation},
        {Id::DoublerEnabled, RackUnit::Doubler},
        {Id::DoublerTone, RackUnit::Doubler},
        {Id::DelayEnabled, RackUnit::Delay},
        {Id::DelayPingPong, RackUnit::Delay},
        {Id::ReverbEnabled, RackUnit::Reverb},
        {Id::ReverbMix, RackUnit::Reverb},
        {Id::Tempo, RackUnit::Delay},
        {Id::ModChildChorus, RackUnit::Modulation},
        {Id::ModChildTremolo, RackUnit::Modulation},
        {Id::DelayChildAnalog, RackUnit::Delay},
        {Id::DelayChildTape, RackUnit::Delay},
        {Id::ReverbChildRoom, RackUnit::Reverb},
        {Id::ReverbChildQuorl, RackUnit::Reverb},
        {Id::ModChorusRate, RackUnit::Modulation},
        {Id::ModTremoloStereo, RackUnit::Modulation},
        {Id::DelayAnalogSync, RackUnit::Delay},
        {Id::DelayTapePingPong, RackUnit::Delay},
        {Id::ReverbRoomPreDelay, RackUnit::Reverb},
        {Id::ReverbQuorlMix, RackUnit::Reverb},
    };
    for (const auto& c : cases) EXPECT_EQ(unit_of(c.id), c.unit) << to_string(c.id);
}

// With every unit running, the way the signal is cut into blocks does not
// change the output, also with parameter changes at frames common to all splits.
TEST(FullEffectsRack, BlockSplitsGiveIdenticalOutput) {
    const std::uint32_t rate = 44100;
    const std::size_t change_at = 333 * 1024;
    const Stereo in = noise(change_at + 20000, 41, 0.3f);
    auto render = [&](std::size_t block) {
        auto p = all_on();
        auto rack = prepared(rate, p);
        rack.set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
        Stereo out = in;
        for (std::size_t at = 0; at < in.left.size();) {
            if (at == change_at) {
                for (auto [id, v] : {std::pair{Id::ReverbSize, 0.9f},
                                     {Id::ModRate, 0.7f},
                                     {Id::DelayFeedback, 0.7f},
                                     {Id::PostEqBand4Gain, 0.2f}})
                    EXPECT_TRUE(rack.set_normalized(id, v).has_value());
            }
            std::size_t n = std::min(block, in.left.size() - at);
            if (at < change_at) n = std::min(n, change_at - at);
            EXPECT_TRUE(rack.process_planar_in_place(std::span<float>(out.left.data() + at, n),
                                                     std::span<float>(out.right.data() + at, n))
                            .has_value());
            at += n;
        }
        return out;
    };
    const Stereo reference = render(1024);
    for (std::size_t block : {1u, 64u, 333u}) expect_bit_identical(render(block), reference);
}

// The bits of the whole rack's output, every unit and child on, with a
// parameter move halfway. Reordering a unit's arithmetic shows here; how far
// a change moves the output is measured against the reference renders.
TEST(FullEffectsRack, AllOnOutputBitsStayFixed) {
    const struct {
        std::uint32_t rate;
        std::uint64_t hash;
    } cases[] = {
        // The same bits on every platform: the LFO sines come from the
        // platform's kernel with glibc's sinf bits (the Windows runtime's sinf
        // rounds differently), and the C runtime's powf and expf in the
        // parameter mappings round alike in both runtimes at these settings.
        {48000, 0xc556a74e6cd6f3bdu},
        {44100, 0x5c0fb00389f98a51u},
    };
    for (const auto& c : cases) {
        const Stereo in = noise(96000, 17, 0.3f);
        auto rack = prepared(c.rate, all_on());
        rack.set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
        Stereo out = in;
        for (std::size_t at = 0; at < in.left.size(); at += 512) {
            if (at == 48128) {
                EXPECT_TRUE(rack.set_normalized(Id::ReverbSize, 0.9f).has_value());
                EXPECT_TRUE(rack.set_normalized(Id::ReverbModulation, 0.4f).has_value());
            }
            const std::size_t n = std::min<std::size_t>(512, in.left.size() - at);
            EXPECT_TRUE(rack.process_planar_in_place(std::span<float>(out.left.data() + at, n),
                                                     std::span<float>(out.right.data() + at, n))
                            .has_value());
        }
        std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a over the output bits, left then right
        for (const auto* side : {&out.left, &out.right}) {
            for (const float v : *side) {
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
                for (int byte = 0; byte < 4; ++byte) hash = (hash ^ ((bits >> (8 * byte)) & 0xFFu)) * 0x100000001b3u;
            }
        }
        EXPECT_EQ(hash, c.hash) << "rate " << c.rate << std::hex << " hash 0x" << hash;
    }
}

// A caller that uses the rack on its own, in whatever floating-point mode it
// keeps: each call runs with denormals flushed and hands the caller's mode
// (and its exception flags) back, so a burst and a tail at the level of
// subnormal numbers come out the same bits from a caller with the default
// mode as from one that flushes (as the amp-and-cab chain does), and no
// output sample is subnormal.
TEST(FullEffectsRack, CallsRunWithDenormalsOffAndRestoreTheCallersMode) {
    constexpr std::size_t k_block = 512;
    // The calls after which the mode was not the caller's.
    const auto render = [](std::uint32_t caller_mode, Stereo& out) {
        auto rack = prepared(48000, all_on(), k_block);
        rack.set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
        // 0.5 s of noise at the level of subnormal numbers (where a tail
        // ends up), 0.5 s of silence, a burst of 0.1 s at -10 dB, silence.
        const Stereo burst = noise(192 * k_block, 23, 0.3f);
        out = noise(192 * k_block, 24, 1e-39f);
        for (std::size_t i = 24000; i < out.left.size(); ++i) {
            const bool sounding = i >= 48000 && i < 52800;
            out.left[i] = sounding ? burst.left[i] : 0.0f;
            out.right[i] = sounding ? burst.right[i] : 0.0f;
        }
        const std::uint32_t saved = _mm_getcsr();
        std::size_t mode_changed = 0;
        for (std::size_t at = 0; at < out.left.size(); at += k_block) {
            _mm_setcsr(caller_mode);
            const auto done = rack.process_planar_in_place(std::span<float>(out.left.data() + at, k_block),
                                                           std::span<float>(out.right.data() + at, k_block));
            const std::uint32_t after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_TRUE(done.has_value());
            mode_changed += after != caller_mode ? 1 : 0;
        }
        return mode_changed;
    };
    Stereo plain, flushing;
    EXPECT_EQ(render(0x1F80, plain), 0u);
    EXPECT_EQ(render(0x1F80 | 0x8040, flushing), 0u);
    expect_bit_identical(plain, flushing);
    std::size_t subnormal = 0, audible = 0;
    for (const auto* side : {&plain.left, &plain.right}) {
        for (const float v : *side) {
            subnormal += std::fpclassify(v) == FP_SUBNORMAL ? 1 : 0;
            audible += std::fabs(v) > 1e-4f ? 1 : 0;
        }
    }
    EXPECT_EQ(subnormal, 0u);
    EXPECT_GT(audible, 4800u) << "the burst comes through";
}

// A reference render's samples (tools/rack_reference.cpp), left then right;
// empty when the file is missing or short.
std::vector<float> read_reference(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(QUORL_EFFECTS_FIXTURES) / ("rack_" + name + ".f32");
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples(2 * reference::k_frames);
    for (float& v : samples) {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4)) return {};
        v = std::bit_cast<float>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                 static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    }
    return samples;
}

// Each unit alone and every unit together against renders kept from before
// the units' arithmetic was made faster, made with glibc's scalar sinf and
// powf: the same bits where the order of operations and the functions
// stayed, else no sample further away than the case's bound (full scale is
// 1). The delay swings its lines by up to 69 frames with feedback 0.64, so a
// sine one unit in the last place apart moves its output by about 1e-5;
// glibc's vector and scalar sinf already differ by -93.6 dB there. The
// modulation and the doubler take glibc's sinf bits from the platform's
// kernel on every platform, so Windows is held to the same bounds.
TEST(FullEffectsRack, OutputStaysWithinTheReferenceRenders) {
    const struct {
        const char* name;
        bool same_bits;
        double bound_db;
    } expectations[] = {
        {"post_eq", true, -120.0}, {"modulation", false, -120.0}, {"doubler", true, -120.0},
        {"delay", false, -100.0},  {"reverb", false, -120.0},     {"all_on", false, -120.0},
    };
    const auto cases = reference::cases();
    ASSERT_EQ(std::size(expectations), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const reference::Case& c = cases[i];
        ASSERT_EQ(c.name, expectations[i].name);
        const std::vector<float> kept = read_reference(c.name);
        ASSERT_EQ(kept.size(), 2 * reference::k_frames) << c.name;
        const auto [render, ok] = reference::render(c);
        ASSERT_TRUE(ok) << c.name;
        double largest = 0.0;
        std::size_t differing = 0;
        for (std::size_t f = 0; f < reference::k_frames; ++f) {
            for (const auto& [now, before] :
                 {std::pair{render.left[f], kept[f]}, std::pair{render.right[f], kept[reference::k_frames + f]}}) {
                ASSERT_TRUE(std::isfinite(now)) << c.name << " frame " << f;
                largest = std::max(largest, std::fabs(static_cast<double>(now) - before));
                differing += bits(now) != bits(before) ? 1 : 0;
            }
        }
        const double db = largest > 0.0 ? 20.0 * std::log10(largest) : -std::numeric_limits<double>::infinity();
        RecordProperty("rack_" + c.name + "_max_difference_db", std::to_string(db));
        if (expectations[i].same_bits) { EXPECT_EQ(differing, 0u) << c.name << ": largest difference " << db << " dB"; }
        EXPECT_LE(db, expectations[i].bound_db) << c.name;
    }
}

TEST(FullEffectsRack, ProcessingDoesNotAllocate) {
    auto rack = prepared(48000, all_on());
    std::vector<float> left(512, 0.1f), right(512, -0.1f);
    platform::testing::AllocationGuard guard;
    rack.set_child_enables(k_all_mod, k_all_delay, k_all_reverb);
    EXPECT_TRUE(rack.set_normalized(Id::DoublerCharacter, 1.0f).has_value());
    rack.apply_parameters(rack.parameters());
    for (int b = 0; b < 20; ++b) EXPECT_TRUE(rack.process_planar_in_place(left, right).has_value());
    rack.reset();
}

}  // namespace
}  // namespace orvel_full_effects_suite
