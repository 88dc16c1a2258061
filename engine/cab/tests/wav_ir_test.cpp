/*
 * Checks the WAV decoder and the reader beneath it against files built in memory, with no disk
 * access. The broad table reduces each decode to one line of text, so accepted and rejected files
 * share the same comparison; it looks at the frame count and channel layout but not at sample
 * values. Separate tests then compare the decoded floats exactly, for scaling and for channel
 * order. The last test calls the reader directly, because some of its behaviour, such as 8-bit
 * delivery, does not get through the decoder.
 */
#include "engine/cab/wav_ir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/cab/tests/wav_writer.hpp"
#include "platform/wav.hpp"

namespace {

using namespace wav_testing;
using orvel_cab::decode_wav_ir_snapshot;
using orvel_cab::WavIrDecodeError;
using Kind = WavIrDecodeError::Kind;

// The argument counts samples, not frames: 7 gives 21 bytes, which is three and a half frames in a
// stereo file. The fill makes every sample 0x010101, so none is zero.
Bytes frames_of_24_bit(std::size_t samples) { return Bytes(samples * 3, 0x01); }

// Turns a decode into comparable text, for example "accepted 1 stereo", or the error's own
// to_string form, which puts that exact spelling under test as well.
std::string outcome(const Bytes& bytes) {
    const auto decoded = decode_wav_ir_snapshot(bytes);
    if (!decoded) return to_string(decoded.error());
    return "accepted " + std::to_string(decoded->frames) + (decoded->stereo ? " stereo" : " mono");
}

TEST(WavIrDecode, TableOfFiles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Bytes random_bytes(300);
    // The fixed seed gives the same 300 bytes on every run, so the expected rejection does not
    // depend on chance.
    std::mt19937 gen(1);
    for (auto& b : random_bytes) b = static_cast<std::uint8_t>(gen());
    Bytes random_after_riff = random_bytes;
    const char riff_head[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::copy(riff_head, riff_head + 12, random_after_riff.begin());
    // 100 samples make 300 data bytes, and the cut leaves 296 while the header still declares 300.
    // Samples 0 to 97 are complete; sample 98 needs bytes 294 to 296 and lacks the last one.
    Bytes truncated = wav({}, frames_of_24_bit(100));
    truncated.resize(truncated.size() - 4);

    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
    };
    // Several rows sit on a limit: 48000 frames at 48000 Hz is exactly one second and passes, one
    // more frame fails. The row with 10 million samples declares 20000000 bytes at 2 bytes each,
    // and its TooLong result shows that length is judged from the declared size before the missing
    // samples are noticed.
    const std::vector<Case> cases = {
        {"mono 24-bit 48000 frames", wav({}, frames_of_24_bit(48000)), "accepted 48000 mono"},
        {"48001 frames", wav({}, frames_of_24_bit(48001)), "TooLong { frames: 48001, sample_rate_hz: 48000 }"},
        {"stereo with an odd sample count", wav({.channels = 2}, frames_of_24_bit(7)), "InvalidWav"},
        {"192000 Hz", wav({.rate = 192000}, frames_of_24_bit(10)), "accepted 10 mono"},
        {"44100 Hz", wav({.rate = 44100}, frames_of_24_bit(10)), "accepted 10 mono"},
        {"32000 Hz", wav({.rate = 32000}, frames_of_24_bit(10)), "UnsupportedSampleRate(32000)"},
        {"192001 Hz", wav({.rate = 192001}, frames_of_24_bit(10)), "UnsupportedSampleRate(192001)"},
        {"8-bit", wav({.bits = 8}, Bytes(10, 0x80)), "UnsupportedFormat"},
        {"64-bit float", wav({.tag = 3, .bits = 64}, Bytes(80, 0)), "UnsupportedFormat"},
        {"A-law", wav({.tag = 6, .bits = 8}, Bytes(10, 0)), "UnsupportedFormat"},
        {"mu-law", wav({.tag = 7, .bits = 8}, Bytes(10, 0)), "UnsupportedFormat"},
        {"three channels", wav({.channels = 3}, frames_of_24_bit(9)), "UnsupportedFormat"},
        {"extensible 24 in 32", wav({.tag = 0xFFFE, .bits = 32, .fmt_size = 40, .valid_bits = 24}, Bytes(40, 0)),
         "UnsupportedFormat"},
        {"extensible unknown GUID", wav({.tag = 0xFFFE, .bits = 24, .fmt_size = 40, .sub_format = 2}, Bytes(30, 0)),
         "UnsupportedFormat"},
        {"extensible PCM 24", wav({.tag = 0xFFFE, .bits = 24, .fmt_size = 40}, frames_of_24_bit(5)), "accepted 5 mono"},
        {"extensible float stereo",
         wav({.tag = 0xFFFE, .channels = 2, .bits = 32, .fmt_size = 40, .sub_format = 3}, float32({0.5f, -0.5f})),
         "accepted 1 stereo"},
        {"float with NaN third sample", wav({.tag = 3, .bits = 32}, float32({0.1f, 0.2f, nan, 0.4f})),
         "NonFiniteFloatSample(2)"},
        {"one frame", wav({.channels = 2}, frames_of_24_bit(2)), "accepted 1 stereo"},
        {"empty data chunk", wav({}, {}), "NoFrames"},
        {"18-byte fmt and an odd JUNK chunk with its pad byte",
         wav({.bits = 16, .fmt_size = 18}, pcm({1, 2, 3}, 2), {chunk("JUNK", Bytes(5, 0xEE))}), "accepted 3 mono"},
        {"LIST and fact chunks skipped",
         wav({}, frames_of_24_bit(4), {chunk("LIST", Bytes(12, 1)), chunk("fact", Bytes(4, 2))}), "accepted 4 mono"},
        {"truncated data chunk", truncated, "InvalidWav"},
        {"10 million samples declared over 100 bytes", wav({.bits = 16}, Bytes(100, 0), {}, 20000000),
         "TooLong { frames: 10000000, sample_rate_hz: 48000 }"},
        {"random bytes", random_bytes, "InvalidWav"},
        {"random bytes after a RIFF/WAVE header", random_after_riff, "InvalidWav"},
        {"wrong RIFF id",
         [] {
             auto b = wav({}, frames_of_24_bit(3));
             b[0] = 'X';
             return b;
         }(),
         "InvalidWav"},
        {"wrong WAVE id",
         [] {
             auto b = wav({}, frames_of_24_bit(3));
             // Offset 8 is the first letter of "WAVE", after the 4-byte "RIFF" id and the 4-byte
             // size.
             b[8] = 'X';
             return b;
         }(),
         "InvalidWav"},
        {"no fmt chunk", riff({chunk("data", frames_of_24_bit(3))}), "InvalidWav"},
        {"no data chunk", riff({chunk("fmt ", fmt_body({}))}), "InvalidWav"},
        {"data before fmt", riff({chunk("data", frames_of_24_bit(3)), chunk("fmt ", fmt_body({}))}), "InvalidWav"},
        {"JUNK claiming more than the file", wav({}, frames_of_24_bit(3), {chunk("JUNK", Bytes(4, 0), 1000)}),
         "InvalidWav"},
        {"data size not whole samples", wav({}, Bytes(10, 0)), "InvalidWav"},
        {"block align disagrees", wav({.channels = 2, .bits = 16, .block_align = 2}, Bytes(8, 0)), "InvalidWav"},
        {"RIFF size larger than the file",
         [] {
             auto b = wav({}, frames_of_24_bit(3));
             // Bytes 4 and 5 are the low half of the little-endian RIFF size, so it now reads
             // 65535 for a file of 54 bytes. The file is still accepted, unlike the JUNK row
             // above, where a chunk inside claims too much.
             b[4] = 0xFF;
             b[5] = 0xFF;
             return b;
         }(),
         "accepted 3 mono"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes), c.expected) << c.name;
}

TEST(WavIrDecode, IntegerConversionFactors) {
    struct Case {
        int bits;
        std::vector<std::int32_t> samples;
        std::vector<float> expected;
    };
    // Positive full scale stays below 1.0 at 16 and 24 bits, but not at 32: a float has 24
    // significant bits, so 2147483647 rounds up to 2147483648 and the quotient is exactly 1.0.
    const std::vector<Case> cases = {
        {16, {-32768, 32767, 1, 0}, {-1.0f, 0.99996948f, 3.0517578125e-05f, 0.0f}},
        {24, {-8388608, 8388607, -1}, {-1.0f, 8388607.0f / 8388608.0f, -1.0f / 8388608.0f}},
        {32,
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 3},
         {-1.0f, 1.0f, 3.0f / 2147483648.0f}},
    };
    for (const auto& c : cases) {
        // bits / 8 tells pcm how many low bytes of each value to write: at 24 bits, -8388608
        // (0xFF800000) becomes 00 00 80.
        const auto decoded =
            decode_wav_ir_snapshot(wav({.bits = static_cast<std::uint16_t>(c.bits)}, pcm(c.samples, c.bits / 8)));
        ASSERT_TRUE(decoded.has_value()) << c.bits;
        EXPECT_EQ(decoded->samples, c.expected) << c.bits << "-bit";
        EXPECT_EQ(decoded->sample_rate_hz, 48000u);
    }
    // 16-bit full scale: exactly -1 and 0.99996948 (32767 / 32768).
    const auto full = decode_wav_ir_snapshot(wav({.bits = 16}, pcm({-32768, 32767}, 2)));
    EXPECT_EQ(full->samples[0], -1.0f);
    EXPECT_EQ(full->samples[1], 32767.0f / 32768.0f);
}

TEST(WavIrDecode, StereoStaysInterleaved) {
    // The sign marks the channel and the size marks the frame, so swapped channels, or all left
    // samples ahead of all right ones, would fail the comparison.
    const auto decoded = decode_wav_ir_snapshot(wav({.channels = 2, .bits = 16}, pcm({100, -100, 200, -200}, 2)));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->stereo);
    EXPECT_EQ(decoded->frames, 2u);
    EXPECT_EQ(decoded->samples, (std::vector<float>{100 / 32768.0f, -100 / 32768.0f, 200 / 32768.0f, -200 / 32768.0f}));
}

TEST(WavReader, FormatAndSampleDelivery) {
    // The 3-byte JUNK body is followed by a pad byte; a reader that did not skip it would look for
    // the "data" header one byte too early.
    const auto bytes =
        wav({.channels = 2, .bits = 24}, pcm({-1, 8388607, -8388608, 5}, 3), {chunk("JUNK", Bytes(3, 9))});
    const auto reader = platform::WavReader::open(bytes);
    ASSERT_TRUE(reader.has_value());
    // The final 4 counts samples over both channels, not the 2 frames.
    EXPECT_EQ(reader->format(), (platform::WavFormat{2, 48000, 24, platform::WavSampleKind::Integer, 4}));
    // Stored as FF FF FF, so the reader has to extend the sign; without that the value would be
    // 16777215.
    EXPECT_EQ(reader->integer_sample(0), -1);
    EXPECT_EQ(reader->integer_sample(1), 8388607);
    EXPECT_EQ(reader->integer_sample(2), -8388608);
    EXPECT_EQ(reader->integer_sample(3), 5);
    EXPECT_EQ(reader->integer_sample(4), std::nullopt);
    // Index 0 exists, but the float accessor yields nothing for an integer file.
    EXPECT_EQ(reader->float32_bits(0), std::nullopt);

    // The reader borrows the bytes, which therefore outlive it.
    const Bytes eight_bytes = wav({.bits = 8}, Bytes{0x00, 0x80, 0xFF});
    const auto eight = platform::WavReader::open(eight_bytes);
    ASSERT_TRUE(eight.has_value());
    // 8-bit WAV samples are unsigned with their midpoint at 0x80, so the reader subtracts 128:
    // 0x00 gives -128 and 0xFF gives 127.
    EXPECT_EQ(eight->integer_sample(0), -128);
    EXPECT_EQ(eight->integer_sample(2), 127);

    // A short data chunk reports its declared count and fails at the first
    // missing sample.
    const Bytes short_bytes = wav({.bits = 16}, pcm({7, 8}, 2), {}, 8);
    const auto short_data = platform::WavReader::open(short_bytes);
    ASSERT_TRUE(short_data.has_value());
    // The declared 8 bytes at 2 bytes per sample make 4, although only 2 samples are present.
    EXPECT_EQ(short_data->format().declared_samples, 4u);
    EXPECT_EQ(short_data->integer_sample(1), 8);
    EXPECT_EQ(short_data->integer_sample(2), std::nullopt);

    EXPECT_EQ(platform::WavReader::open(Bytes{}).error().kind, platform::WavReadError::Kind::Invalid);
    const Bytes a_law = wav({.tag = 6, .bits = 8}, {});
    // The reader's text names the header field at fault; the decoder reports the same file as
    // plain "UnsupportedFormat".
    EXPECT_EQ(to_string(platform::WavReader::open(a_law).error()), "UnsupportedFormat(format tag)");
}

}  // namespace
