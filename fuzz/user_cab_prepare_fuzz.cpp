// The cab bank preparation of a decoded user WAV: any response the decoder
// can give (44.1 to 192 kHz, 1 to one second of frames, mono or stereo,
// finite samples) prepares at every host rate and block size, and the bank
// processes a block; with samples within [-1, 1] its output stays finite.
// The input picks the rates, the sizes and the samples (its bytes repeated).

#include <fuzzer/FuzzedDataProvider.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/brisko_full/cab_preparation.hpp"
#include "engine/cab/format_labels.hpp"
#include "engine/cab/logical_library.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/sha256.hpp"

namespace {

constexpr std::uint32_t k_host_rates[] = {44100, 48000, 88200, 96000};
constexpr std::uint32_t k_file_rates[] = {44100, 48000, 88200, 96000, 176400, 192000};

std::uint32_t file_rate(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return k_file_rates[in.ConsumeIntegralInRange<std::size_t>(0, std::size(k_file_rates) - 1)];
    return in.ConsumeIntegralInRange<std::uint32_t>(44100, 192000);
}

// Mostly up to 4096 frames; one input in 64 up to the whole second (the
// resampler's kernel per output frame makes those slow under the sanitizers,
// hence the longer per-input timeout of this target).
std::uint64_t frame_count(FuzzedDataProvider& in, std::uint32_t rate) {
    if (in.ConsumeIntegralInRange<int>(0, 63) == 0) return in.ConsumeIntegralInRange<std::uint64_t>(1, rate);
    const int shift = in.ConsumeIntegralInRange<int>(0, 12);
    return in.ConsumeIntegralInRange<std::uint64_t>(1, std::uint64_t{1} << shift);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint32_t rate = file_rate(in);
    const std::uint64_t frames = frame_count(in, rate);
    const bool stereo = in.ConsumeBool();
    const bool unit = in.ConsumeBool();  // samples within [-1, 1], else any finite float
    const std::uint32_t host_rate = k_host_rates[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
    const std::uint64_t block = in.ConsumeIntegralInRange<std::uint64_t>(1, orvel_core::AudioSpec::k_max_block_frames);
    const std::vector<std::uint8_t> pattern = in.ConsumeRemainingBytes<std::uint8_t>();

    orvel_cab::DecodedWavIr decoded{{}, frames, rate, stereo};
    decoded.samples.resize(frames * (stereo ? 2 : 1));
    for (std::size_t i = 0; i < decoded.samples.size(); ++i) {
        const std::uint8_t a = pattern.empty() ? 0 : pattern[(2 * i) % pattern.size()];
        const std::uint8_t b = pattern.empty() ? 0 : pattern[(2 * i + 1) % pattern.size()];
        const auto s = static_cast<std::int16_t>(a | (b << 8));
        decoded.samples[i] =
            unit ? static_cast<float>(s) / 32768.0f : std::ldexp(static_cast<float>(s), static_cast<int>(a % 110));
    }

    const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    const orvel_cab::UserIrMembership member{*ns, 1, orvel_cab::ManagedIrId::from_digest(platform::sha256("fuzz"))};
    const auto format = orvel_core::AudioSpec::create(host_rate, block, 2);
    auto bank = orvel_brisko_full::prepare_decoded_user_cab_bank(member, decoded, *format);
    if (!bank) std::abort();  // every decodable response prepares

    std::vector<float> left(block), right(block);
    for (std::size_t i = 0; i < block; ++i) {
        left[i] = i == 0 ? 1.0f : 0.0f;
        right[i] = static_cast<float>(i % 7) / 7.0f - 0.5f;
    }
    if (!bank->process_planar_in_place(left, right)) std::abort();
    if (unit) {
        for (std::size_t i = 0; i < block; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) std::abort();
        }
    }
    return 0;
}
