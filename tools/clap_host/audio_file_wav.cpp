/*
 * Reads and writes WAV files without libsndfile, using the platform reader and a header assembled
 * by hand. Reading loads the file, then pulls samples one at a time through sample_at until the
 * reader has no more. Writing lays out header and samples in one little-endian byte vector and
 * passes it to the file system in a single call.
 */
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/files.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/wav.hpp"
#include "tools/clap_host/audio_file.hpp"

namespace clap_host_tool {

namespace {

// Sample `index` of the file as float: integers scaled by their full range.
std::optional<float> sample_at(const platform::WavReader& reader, std::uint64_t index) {
    const platform::WavFormat& format = reader.format();
    if (format.kind == platform::WavSampleKind::Float) {
        const auto bits = reader.float32_bits(index);
        return bits ? std::optional<float>(std::bit_cast<float>(*bits)) : std::nullopt;
    }
    const auto value = reader.integer_sample(index);
    if (!value) return std::nullopt;
    // At 24 bits the divisor is 8388608, so -8388608 becomes -1.0 and the largest positive value
    // stays just below 1.0.
    return static_cast<float>(static_cast<double>(*value) / static_cast<double>(1ull << (format.bits_per_sample - 1)));
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Copies exactly four characters and no terminator, so a tag must have at least four.
void put_tag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

std::optional<Audio> read_audio_file(const std::string& path) {
    const auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        std::fprintf(stderr, "clap_host: cannot read %s: %s\n", path.c_str(), bytes.error().text.c_str());
        return std::nullopt;
    }
    const auto reader = platform::WavReader::open(*bytes);
    if (!reader) {
        std::fprintf(stderr, "clap_host: cannot read %s: %s\n", path.c_str(),
                     platform::to_string(reader.error()).c_str());
        return std::nullopt;
    }
    const platform::WavFormat& format = reader->format();
    if (format.kind == platform::WavSampleKind::Float && format.bits_per_sample != 32) {
        std::fprintf(stderr, "clap_host: cannot read %s: only 32-bit float samples\n", path.c_str());
        return std::nullopt;
    }
    // Zero channels would divide by zero in the reserve below and leave the frame loop with no way
    // out.
    if (format.channels == 0) return std::nullopt;
    Audio audio;
    audio.rate = format.sample_rate_hz;
    audio.channels.assign(format.channels, {});
    // Only a capacity guess at two bytes per sample. Narrower samples make the vectors grow; wider
    // ones leave some room unused.
    for (auto& channel : audio.channels) channel.reserve(bytes->size() / format.channels / 2);
    // There is no end condition because the first sample that cannot be read ends the loop.
    for (std::uint64_t frame = 0;; ++frame) {
        for (std::uint16_t c = 0; c < format.channels; ++c) {
            const auto sample = sample_at(*reader, frame * format.channels + c);
            if (!sample) {
                // Drops an incomplete last frame. With 7 stereo samples the left channel already
                // holds 4 when the right one runs out in frame 3, and both are cut to 3.
                for (auto& channel : audio.channels) channel.resize(frame);
                return audio;
            }
            audio.channels[c].push_back(*sample);
        }
    }
}

bool write_float_wav(const std::string& path, const Audio& audio) {
    const auto channels = static_cast<std::uint16_t>(audio.channels.size());
    const std::size_t frames = audio.channels.empty() ? 0 : audio.channels[0].size();
    const auto data_size = static_cast<std::uint32_t>(frames * channels * 4);
    const auto rate = static_cast<std::uint32_t>(audio.rate);
    // The whole file in one allocation: grown byte by byte it was copied
    // over and over, which cost more than the render under Wine.
    std::vector<std::uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(data_size));
    put_tag(out, "RIFF");
    // Everything after the size field: "WAVE", the fmt header and body, the data header and the
    // samples. For 100 stereo frames that is 36 + 800 = 836.
    put_u32(out, 4 + 8 + 16 + 8 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 3);  // IEEE float
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * channels * 4);
    put_u16(out, static_cast<std::uint16_t>(channels * 4));
    put_u16(out, 32);
    put_tag(out, "data");
    put_u32(out, data_size);
    // The header ends here, at byte 44. The loop below fills the resized remainder by index,
    // advancing four bytes per sample, and needs every channel to be as long as the first.
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(data_size));
    for (std::size_t f = 0; f < frames; ++f) {
        for (const auto& channel : audio.channels) {
            const auto bits = std::bit_cast<std::uint32_t>(channel[f]);
            for (int shift = 0; shift < 32; shift += 8) out[at++] = static_cast<std::uint8_t>(bits >> shift);
        }
    }
    if (auto written = platform::write_file_durably(platform::system_file_system(), path, out); !written) {
        std::fprintf(stderr, "clap_host: %s\n", platform::to_string(written.error()).c_str());
        return false;
    }
    return true;
}

}  // namespace clap_host_tool
