/*
 * Converts the bytes of a mono or stereo WAV file into interleaved floats, in a single call that
 * keeps no state afterwards. Header checks come first, in the order format, sample rate, length,
 * so the output buffer is sized only from a count already held to one second of audio. Samples are
 * then read one by one, and any failure discards the partial result and returns an error value.
 */
#include "engine/cab/wav_ir.hpp"

#include <bit>
#include <cmath>
#include <new>

#include "platform/text_form.hpp"
#include "platform/wav.hpp"

namespace orvel_cab {

namespace {

using Kind = WavIrDecodeError::Kind;

// Both ends are allowed: 192000 passes, 192001 does not.
constexpr std::uint32_t k_min_rate_hz = 44100;
constexpr std::uint32_t k_max_rate_hz = 192000;

// For kinds that carry no detail; the others fill in their fields where they are raised.
std::unexpected<WavIrDecodeError> fail(Kind kind) noexcept { return std::unexpected(WavIrDecodeError{kind}); }

// The reader can deliver 8-bit samples, but they are refused here. integer_to_float relies on this
// check.
bool supported_sample_format(const platform::WavFormat& f) noexcept {
    if (f.kind == platform::WavSampleKind::Float) return f.bits_per_sample == 32;
    return f.bits_per_sample == 16 || f.bits_per_sample == 24 || f.bits_per_sample == 32;
}

// Scales by 2 to the power of bits - 1, so the most negative value gives exactly -1.0. The 16-bit
// factor is exactly 1/32768.
float integer_to_float(std::int32_t s, std::uint16_t bits) noexcept {
    switch (bits) {
        case 16: return static_cast<float>(s) * 3.0517578125e-05f;
        case 24: return static_cast<float>(s) / 8388608.0f;
        // Only 32 bits gets here.
        default: return static_cast<float>(s) / 2147483648.0f;
    }
}

}  // namespace

std::string to_string(const WavIrDecodeError& error) {
    switch (error.kind) {
        case Kind::InvalidWav: return "InvalidWav";
        case Kind::UnsupportedFormat: return "UnsupportedFormat";
        case Kind::UnsupportedSampleRate:
            return platform::text_single("UnsupportedSampleRate", platform::to_text(error.sample_rate_hz));
        case Kind::NoFrames: return "NoFrames";
        case Kind::TooLong:
            return platform::text_fields("TooLong", {{"frames", platform::to_text(error.frames)},
                                                     {"sample_rate_hz", platform::to_text(error.sample_rate_hz)}});
        case Kind::NonFiniteFloatSample:
            return platform::text_single("NonFiniteFloatSample", platform::to_text(error.index));
        case Kind::AllocationFailed: return "AllocationFailed";
    }
    return "WavIrDecodeError";
}

std::expected<DecodedWavIr, WavIrDecodeError> decode_wav_ir_snapshot(std::span<const std::uint8_t> bytes) {
    const auto reader = platform::WavReader::open(bytes);
    if (!reader) {
        // Any reader error other than an unsupported format becomes InvalidWav.
        return fail(reader.error().kind == platform::WavReadError::Kind::UnsupportedFormat ? Kind::UnsupportedFormat
                                                                                           : Kind::InvalidWav);
    }
    const platform::WavFormat& format = reader->format();
    // Also rules out zero channels before the division below.
    if (format.channels != 1 && format.channels != 2) return fail(Kind::UnsupportedFormat);
    if (!supported_sample_format(format)) return fail(Kind::UnsupportedFormat);
    if (format.sample_rate_hz < k_min_rate_hz || format.sample_rate_hz > k_max_rate_hz) {
        WavIrDecodeError error{Kind::UnsupportedSampleRate};
        error.sample_rate_hz = format.sample_rate_hz;
        return std::unexpected(error);
    }
    const std::uint64_t total = format.declared_samples;
    // A stereo file with a single sample ends here too, not just an empty one.
    if (total < format.channels) return fail(Kind::NoFrames);
    const std::uint64_t frames = total / format.channels;
    // More frames than the rate means more than one second.
    if (frames > format.sample_rate_hz) {
        WavIrDecodeError error{Kind::TooLong};
        error.frames = frames;
        error.sample_rate_hz = format.sample_rate_hz;
        return std::unexpected(error);
    }
    const std::uint64_t whole = frames * format.channels;

    DecodedWavIr out{{}, frames, format.sample_rate_hz, format.channels == 2};
    try {
        // At most 192000 stereo frames, or 384000 floats.
        out.samples.resize(whole);
    } catch (const std::bad_alloc&) { return fail(Kind::AllocationFailed); }

    const bool is_float = format.kind == platform::WavSampleKind::Float;
    std::uint64_t converted = 0;
    // Runs to total, not whole, so a leftover sample is read and checked as well.
    for (std::uint64_t i = 0; i < total; ++i) {
        float value;
        if (is_float) {
            const auto bits = reader->float32_bits(i);
            if (!bits) return fail(Kind::InvalidWav);
            value = std::bit_cast<float>(*bits);
            if (!std::isfinite(value)) {
                WavIrDecodeError error{Kind::NonFiniteFloatSample};
                // Counts interleaved samples, not frames.
                error.index = i;
                return std::unexpected(error);
            }
        } else {
            const auto s = reader->integer_sample(i);
            if (!s) return fail(Kind::InvalidWav);
            value = integer_to_float(*s, format.bits_per_sample);
        }
        // With 7 stereo samples, whole is 6 and writing index 6 would run past the buffer.
        if (i < whole) out.samples[i] = value;
        ++converted;
    }
    // Differs only when a sample was left over, as with 7 converted against 6.
    if (converted != whole) return fail(Kind::InvalidWav);
    return out;
}

}  // namespace orvel_cab
