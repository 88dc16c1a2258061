// libsndfile as an independent oracle of the WAV decoder. Linux only:
// libsndfile is a test tool here, not part of the Windows build.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/cab/tests/wav_writer.hpp"
#include "engine/cab/wav_ir.hpp"

namespace {

using namespace wav_testing;
using orvel_cab::decode_wav_ir_snapshot;

// Valid fixtures written by libsndfile decode to exactly the floats that
// libsndfile's own normalised float read returns.
TEST(WavIrDecode, MatchesLibsndfileBitForBit) {
    // Each case pairs a libsndfile sample format with a channel count; the name only labels
    // failure messages.
    struct Case {
        int format;
        int channels;
        const char* name;
    };
    const std::vector<Case> cases = {
        {SF_FORMAT_PCM_16, 1, "16-bit mono"}, {SF_FORMAT_PCM_16, 2, "16-bit stereo"},
        {SF_FORMAT_PCM_24, 1, "24-bit mono"}, {SF_FORMAT_PCM_24, 2, "24-bit stereo"},
        {SF_FORMAT_PCM_32, 1, "32-bit mono"}, {SF_FORMAT_PCM_32, 2, "32-bit stereo"},
        {SF_FORMAT_FLOAT, 1, "float mono"},   {SF_FORMAT_FLOAT, 2, "float stereo"},
    };
    const auto dir = std::filesystem::temp_directory_path();
    // One generator with a fixed seed runs through all the cases, so each case gets different data
    // and a rerun repeats it.
    std::mt19937 gen(42);
    for (const auto& c : cases) {
        // Process id, format and channel count keep the names apart, so test processes running
        // side by side do not overwrite each other's files.
        const auto path = dir / ("wav_ir_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(c.format) + "_" +
                                 std::to_string(c.channels) + ".wav");
        const int frames = 1000;
        {
            SF_INFO info{};
            info.samplerate = 96000;
            info.channels = c.channels;
            info.format = SF_FORMAT_WAV | c.format;
            SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            if (c.format == SF_FORMAT_FLOAT) {
                std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
                // The sf_ calls below count items, not frames: 1000 stereo frames are 2000 floats.
                std::vector<float> samples(static_cast<std::size_t>(frames * c.channels));
                for (float& s : samples) s = dist(gen);
                sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
            } else {
                std::vector<int> samples(static_cast<std::size_t>(frames * c.channels));
                // The cast spreads the generator's 32-bit output over the whole int range,
                // negatives included. sf_write_int takes that range as full scale, so a 16-bit
                // file stores the upper 16 bits.
                for (int& s : samples) s = static_cast<int>(gen());
                // Pins both ends of the range, which random data would hardly hit.
                samples[0] = std::numeric_limits<int>::min();
                samples[1] = std::numeric_limits<int>::max();
                sf_write_int(file, samples.data(), static_cast<sf_count_t>(samples.size()));
            }
            // Closing completes the header and flushes the data, so it must come before the file
            // is read back.
            sf_close(file);
        }
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        // Sized from what libsndfile found in the file, so the size check below also compares the
        // two sample counts.
        std::vector<float> expected(static_cast<std::size_t>(info.frames * info.channels));
        sf_read_float(file, expected.data(), static_cast<sf_count_t>(expected.size()));
        sf_close(file);
        std::filesystem::remove(path);

        const auto decoded = decode_wav_ir_snapshot(bytes);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << to_string(decoded.error());
        EXPECT_EQ(decoded->frames, static_cast<std::uint64_t>(frames)) << c.name;
        EXPECT_EQ(decoded->stereo, c.channels == 2);
        EXPECT_EQ(decoded->sample_rate_hz, 96000u);
        ASSERT_EQ(decoded->samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Bit patterns allow no tolerance and tell -0.0 from 0.0, which == on floats does not.
            // ASSERT stops at the first difference instead of printing up to 2000.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(decoded->samples[i]), std::bit_cast<std::uint32_t>(expected[i]))
                << c.name << " sample " << i;
        }
    }
}

}  // namespace
