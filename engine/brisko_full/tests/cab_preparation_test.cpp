/*
 * Runs factory and user-supplied cabinet impulse responses from WAV bytes to prepared stereo
 * banks, then convolves blocks through those banks in place. Factory banks are looked up by index,
 * while user banks come from a WAV whose digest becomes a membership in a library value. Each
 * update returns a new library, so later steps must pass on the one returned before. Failures are
 * checked by kind, by payload or by exact text, which makes the `to_string` wording part of what
 * is tested.
 */
#include "engine/brisko_full/cab_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/brisko_full/factory_cabinets.hpp"
#include "engine/cab/format_labels.hpp"
#include "engine/cab/tests/wav_writer.hpp"
#include "platform/sha256.hpp"
#include "platform/wav.hpp"

namespace {

using namespace orvel_brisko_full;
using Kind = BriskoFullCabPrepareError::Kind;

// The result of `create` is dereferenced unchecked, so pass only rates and block sizes it accepts.
orvel_core::AudioSpec stereo(std::uint32_t rate, std::uint64_t block = 512) {
    return *orvel_core::AudioSpec::create(rate, block, 2);
}

// Tag 3 with 32 bits is the WAV format for IEEE float samples. Sample c of frame f sits at `f *
// channels + c`, counting both from zero.
wav_testing::Bytes float_wav(const std::vector<float>& interleaved, std::uint16_t channels, std::uint32_t rate) {
    return wav_testing::wav({.tag = 3, .channels = channels, .rate = rate, .bits = 32},
                            wav_testing::float32(interleaved));
}

std::vector<float> decaying_noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = dist(gen) * std::exp(-static_cast<float>(i) / 300.0f);
    return v;
}

TEST(FactoryCabinets, AllNineDecodeAsMono48kWithTheirFrameCounts) {
    for (std::size_t k = 1; k <= 9; ++k) {
        const auto bytes = factory_cabinet_wav(k);
        const auto decoded = orvel_cab::decode_wav_ir_snapshot(bytes);
        ASSERT_TRUE(decoded.has_value()) << k;
        EXPECT_FALSE(decoded->stereo);
        EXPECT_EQ(decoded->sample_rate_hz, 48000u);
        // Cabinet numbers start at 1 but the frame table starts at 0, hence `k - 1`.
        EXPECT_EQ(decoded->frames, k_factory_cabinet_frames[k - 1]) << k;
        const auto format = platform::WavReader::open(bytes)->format();
        EXPECT_EQ(format.bits_per_sample, 24);
        EXPECT_EQ(format.kind, platform::WavSampleKind::Integer);
        // Files 8 and 9 carry an 18-byte fmt chunk and a JUNK chunk.
        const bool extended = k >= 8;
        // In a RIFF WAV whose first chunk is fmt, byte 16 is the low byte of that chunk's size and
        // its body starts at byte 20. The next chunk's name is therefore at 36 for a 16-byte body
        // and at 38 for an 18-byte one.
        EXPECT_EQ(bytes[16], extended ? 18 : 16) << k;
        const std::string after_fmt(reinterpret_cast<const char*>(bytes.data()) + 20 + bytes[16], 4);
        EXPECT_EQ(after_fmt, extended ? "JUNK" : "data") << k;
        // A cabinet never raises the level: no sample reaches full scale.
        for (float s : decoded->samples) ASSERT_LT(std::fabs(s), 1.0f);
    }
    // Numbers outside 1 to 9 yield empty bytes here, whereas preparing a bank from them is an
    // error.
    EXPECT_TRUE(factory_cabinet_wav(0).empty());
    EXPECT_TRUE(factory_cabinet_wav(10).empty());
    EXPECT_EQ(factory_bank_index_from_v1(0), 1u);
}

TEST(CabBanks, FactoryBanks) {
    const auto two = prepare_brisko_full_factory_cab_bank(2, stereo(48000));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->left().impulse_frames(), 734u);
    // Partitions hold 128 frames and the last may be partly filled: 734 / 128 is 5.7, so 6. The
    // 48000 frames of cabinet 6 below fill exactly 375.
    EXPECT_EQ(two->left().partition_count(), 6u);
    // A factory cabinet is mono, so both sides must hold the same spectra.
    EXPECT_TRUE(std::ranges::equal(two->left().impulse_spectra_re(), two->right().impulse_spectra_re()));
    EXPECT_TRUE(std::ranges::equal(two->left().impulse_spectra_im(), two->right().impulse_spectra_im()));
    EXPECT_EQ(std::get<std::uint8_t>(two->source()), 2u);

    const auto six = prepare_brisko_full_factory_cab_bank(6, stereo(96000));
    ASSERT_TRUE(six.has_value());
    EXPECT_EQ(six->left().impulse_frames(), 48000u);
    EXPECT_EQ(six->right().partition_count(), 375u);

    const auto mono = *orvel_core::AudioSpec::create(48000, 512, 1);
    // Index 1 is valid, so the channel count alone causes this refusal.
    EXPECT_EQ(to_string(prepare_brisko_full_factory_cab_bank(1, mono).error()), "NotStereo");
    for (std::size_t index : {0u, 10u}) {
        const auto r = prepare_brisko_full_factory_cab_bank(index, stereo(48000));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, Kind::InvalidFactoryIndex);
        EXPECT_EQ(r.error().index, index);
    }
}

TEST(CabBanksDeathTest, FactoryBankHasNoMembership) {
    const auto bank = prepare_brisko_full_factory_cab_bank(3, stereo(48000));
    ASSERT_TRUE(bank.has_value());
    // Asking a factory bank for its membership ends the process instead of returning an error, so
    // a caller must know the bank came from a user response. The death test runs the call in a
    // child process.
    EXPECT_DEATH((void)bank->membership(), "factory cabinet has no managed user-IR membership");
}

TEST(CabBanks, StereoLanesComeFromTheirOwnChannels) {
    std::vector<float> interleaved(2 * 20, 0.0f);
    interleaved[0] = 1.0f;          // left, frame 0
    // Different delays on the two channels make swapped or mixed lanes visible.
    interleaved[2 * 5 + 1] = 1.0f;  // right, frame 5
    auto snapshot = prepare_brisko_full_user_cab_snapshot(float_wav(interleaved, 2, 48000), 48000, 256);
    ASSERT_TRUE(snapshot.has_value());
    auto bank = std::move(snapshot->bank);
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    left[0] = 1.0f;
    right[0] = 1.0f;
    ASSERT_TRUE(bank.process_planar_in_place(left, right));
    auto peak = [](const std::vector<float>& v) { return std::max_element(v.begin(), v.end()) - v.begin(); };
    // The output lags by 128 frames, so the left impulse lands at 128 + 0 and the right one at 128
    // + 5.
    EXPECT_EQ(peak(left), 128);
    EXPECT_EQ(peak(right), 133);
    EXPECT_NEAR(left[128], 1.0f, 1e-6f);
    EXPECT_NEAR(right[133], 1.0f, 1e-6f);

    // Lanes are numbered from 1, so lane 2 is the right channel.
    const auto lane = extract_stereo_lane(*orvel_cab::decode_wav_ir_snapshot(float_wav(interleaved, 2, 48000)), 2);
    EXPECT_EQ(lane->size(), 20u);
    EXPECT_EQ((*lane)[5], 1.0f);
}

TEST(CabBanks, UserResponseAtAnotherRateMatchesADirectConvolution) {
    const auto response = decaying_noise(2000, 5);
    const auto bytes = float_wav(response, 1, 44100);
    auto snapshot = prepare_brisko_full_user_cab_snapshot(bytes, 96000, 512);
    ASSERT_TRUE(snapshot.has_value());
    const auto& members = snapshot->library.memberships();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].ordinal, 1u);
    // The identity is the SHA-256 of the whole file, not of the decoded samples.
    EXPECT_EQ(members[0].id, orvel_cab::ManagedIrId::from_digest(platform::sha256(bytes)));
    EXPECT_EQ(snapshot->bank.membership(), members[0]);

    // The reference uses the resampler directly, so the comparison below tests the convolution and
    // not the quality of the resampling.
    const auto h = *orvel_resample::resample_offline_mono_ir(response, 44100, 96000);
    const auto x = decaying_noise(3000, 6);
    std::vector<float> left = x, right = x;
    auto& bank = snapshot->bank;
    for (std::size_t at = 0; at < x.size(); at += 512) {
        // 3000 frames make five blocks of 512 and a last one of 440, which also covers a block
        // shorter than the maximum.
        const std::size_t n = std::min<std::size_t>(512, x.size() - at);
        ASSERT_TRUE(bank.process_planar_in_place(std::span(left).subspan(at, n), std::span(right).subspan(at, n)));
    }
    // Rounding error grows with the size of the response, so the tolerance is scaled by the sum of
    // its absolute values.
    double abs_sum = 0.0;
    for (float v : h) abs_sum += std::fabs(v);
    for (std::size_t n = 128; n < x.size(); ++n) {
        double expected = 0.0;
        // Removes the 128-frame delay. At n = 130, m is 2 and the expected value is h[0]x[2] +
        // h[1]x[1] + h[2]x[0].
        const std::size_t m = n - 128;
        for (std::size_t j = 0; j < h.size() && j <= m; ++j) expected += static_cast<double>(h[j]) * x[m - j];
        ASSERT_NEAR(left[n], expected, 1e-5 * abs_sum) << n;
        ASSERT_EQ(left[n], right[n]);
    }
}

TEST(CabBanks, LibraryUpdates) {
    const auto library = *create_empty_brisko_full_user_cab_library();
    const auto a = float_wav(decaying_noise(500, 1), 1, 48000);
    const auto b = float_wav(decaying_noise(500, 2), 1, 48000);
    const auto first = prepare_brisko_full_user_cab_library_update(library, a, 48000, 256);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->already_member);
    EXPECT_TRUE(library.memberships().empty()) << "the caller's library is not changed";
    const auto second = prepare_brisko_full_user_cab_library_update(first->library, b, 48000, 256);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->bank.membership().ordinal, 2u);

    // The same bytes give the same digest, so the first entry is reused and no third one is added.
    // A bank is still prepared.
    const auto again = prepare_brisko_full_user_cab_library_update(second->library, a, 48000, 256);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->already_member);
    EXPECT_EQ(again->bank.membership(), second->library.memberships()[0]);
    EXPECT_EQ(again->library, second->library);

    // One byte over the limit of 1048576.
    const wav_testing::Bytes too_large(1048577, 0xAB);  // not even a WAV: refused before decoding
    const auto refused = prepare_brisko_full_user_cab_library_update(library, too_large, 48000, 256);
    EXPECT_EQ(to_string(refused.error()), "SnapshotTooLarge { limit: 1048576 }");
    EXPECT_EQ(to_string(prepare_brisko_full_user_cab_snapshot(too_large, 48000, 256).error()),
              "SnapshotTooLarge { limit: 1048576 }");
    // Forty zero bytes pass the size check and fail in the decoder, whose error is reported inside
    // `Decode(...)`.
    EXPECT_EQ(to_string(prepare_brisko_full_user_cab_snapshot(wav_testing::Bytes(40, 0), 48000, 256).error()),
              "Decode(InvalidWav)");

    const auto other_ns =
        *orvel_cab::IrLibraryNamespace::create(std::string(orvel_cab::k_ir_library_namespace_prefix) + "other");
    const auto other = orvel_cab::LogicalIrLibrary::create(other_ns);
    // `a` was accepted above, so only the library's namespace can be at fault.
    EXPECT_EQ(prepare_brisko_full_user_cab_library_update(other, a, 48000, 256).error().kind, Kind::NamespaceMismatch);

    const ResolvedUserCab resolved{first->bank.membership(), *orvel_cab::decode_wav_ir_snapshot(a)};
    const auto mono = *orvel_core::AudioSpec::create(48000, 256, 1);
    EXPECT_EQ(prepare_brisko_full_user_cab_bank(resolved, mono).error().kind, Kind::NotStereo);
    // The decoded response is at 48 kHz, yet a bank can be prepared from it for a 44.1 kHz stream.
    EXPECT_TRUE(prepare_brisko_full_user_cab_bank(resolved, stereo(44100)).has_value());
    // Same ordinal, digest and audio as `resolved`; only the namespace differs.
    const ResolvedUserCab foreign{orvel_cab::UserIrMembership{other_ns, 1, resolved.membership.id}, resolved.decoded};
    EXPECT_EQ(prepare_brisko_full_user_cab_bank(foreign, stereo(48000)).error().kind, Kind::NamespaceMismatch);
}

TEST(CabBanks, LeftErrorIsTaggedAndLeavesTheRightSideUnprocessed) {
    auto bank = *prepare_brisko_full_factory_cab_bank(2, stereo(48000, 64));
    std::vector<float> left(65, 0.5f), right(64, 0.5f);
    // Left is one frame over the maximum of 64. Its error ends the call before the right side
    // runs, so the right buffer and history stay as they were.
    const auto error = bank.process_planar_in_place(left, right);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(to_string(error.error()), "Left(InputTooLong { frames: 65, maximum: 64 })");
    EXPECT_EQ(right, std::vector<float>(64, 0.5f));
    EXPECT_FALSE(bank.right().received_input());

    std::vector<float> ok_left(64, 0.5f), long_right(65, 0.5f);
    EXPECT_EQ(bank.process_planar_in_place(ok_left, long_right).error().side, CabBankProcessError::Side::Right);
    // Clears what the lanes remember of past input but keeps the response, which still has 734
    // frames below.
    bank.reset_processing_history();
    EXPECT_FALSE(bank.left().received_input());
    // Splitting consumes the bank, so it must come last.
    auto lanes = std::move(bank).into_mono_lanes();
    EXPECT_EQ(lanes.left.impulse_frames(), 734u);
}

}  // namespace
