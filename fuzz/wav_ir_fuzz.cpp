// WAV impulse responses from untrusted bytes: the decoder never crashes, and
// whatever it accepts holds frames x channels samples at a supported rate.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/cab/wav_ir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = orvel_cab::decode_wav_ir_snapshot(std::span<const std::uint8_t>(data, size));
    if (!decoded) return 0;
    const std::uint64_t channels = decoded->stereo ? 2 : 1;
    if (decoded->frames == 0 || decoded->samples.size() != decoded->frames * channels) std::abort();
    if (decoded->sample_rate_hz < 44100 || decoded->sample_rate_hz > 192000) std::abort();
    if (decoded->frames > decoded->sample_rate_hz) std::abort();
    for (float s : decoded->samples) {
        if (!std::isfinite(s)) std::abort();
    }
    return 0;
}
