/*
 * Holds the parts of the rate adapter that do not depend on the model type: buffer sizing,
 * latency, scratch allocation, and the translation of errors into text and statuses. The host rate
 * first selects a prime count, which also decides whether the rate is supported, and the geometry
 * builds on that count. Sizes are rounded up so that a fractional frame still has room. Failures
 * come back as empty optionals or error values.
 */
#include "engine/resample/prepared_mono_model_rate_adapter.hpp"

#include <new>

#include "platform/text_form.hpp"

namespace orvel_resample {

using platform::text_fields;
using platform::text_single;
using platform::to_text;

std::string to_string(MonoLaneError error) {
    switch (error) {
        case MonoLaneError::NotMono: return "NotMono";
        case MonoLaneError::RateMismatch: return "RateMismatch";
    }
    return "MonoLaneError";
}

std::string to_string(const RateAdapterPrepareError& error) {
    using Kind = RateAdapterPrepareError::Kind;
    switch (error.kind) {
        case Kind::NotMono: return "NotMono";
        case Kind::ModelRateNot48000: return "ModelRateNot48000";
        case Kind::UnsupportedGeometry: return "UnsupportedGeometry";
        // Errors from a nested stage keep their own text inside the stage's name, so the two
        // resamplers stay distinguishable though they share one field.
        case Kind::Upsampler: return text_single("Upsampler", to_string(error.resampler));
        case Kind::Downsampler: return text_single("Downsampler", to_string(error.resampler));
        case Kind::ModelScratchAllocation:
            return text_fields("ModelScratchAllocation", {{"frames", to_text(error.frames)}});
        case Kind::OutputScratchAllocation:
            return text_fields("OutputScratchAllocation", {{"frames", to_text(error.frames)}});
        case Kind::OutputFifoAllocation:
            return text_fields("OutputFifoAllocation", {{"capacity", to_text(error.capacity)}});
    }
    return "RateAdapterPrepareError";
}

std::string to_string(const RateAdapterProcessError& error) {
    using Kind = RateAdapterProcessError::Kind;
    switch (error.kind) {
        case Kind::InputTooLong:
            return text_fields("InputTooLong",
                               {{"frames", to_text(error.frames)}, {"maximum", to_text(error.maximum)}});
        case Kind::TimelineOverflow: return "TimelineOverflow";
        case Kind::IncoherentState: return "IncoherentState";
        case Kind::Upsampler: return text_single("Upsampler", to_string(error.resampler));
        case Kind::Lane: return text_fields("Lane", {{"fault", to_text(static_cast<unsigned>(error.fault))}});
        case Kind::Downsampler: return text_single("Downsampler", to_string(error.resampler));
        case Kind::OutputFifoWrite: return text_single("OutputFifoWrite", to_string(error.fifo));
        case Kind::OutputFifoRead: return text_single("OutputFifoRead", to_string(error.fifo));
        case Kind::Faulted: return text_fields("Faulted", {{"status", to_text(static_cast<unsigned>(error.status))}});
    }
    return "RateAdapterProcessError";
}

// Both FIFO directions collapse into one status. Faulted maps to nothing because that error
// already carries a status of its own.
std::optional<RateAdapterStatus> status_for(RateAdapterProcessError::Kind kind) noexcept {
    using Kind = RateAdapterProcessError::Kind;
    switch (kind) {
        case Kind::InputTooLong: return RateAdapterStatus::InputTooLong;
        case Kind::TimelineOverflow: return RateAdapterStatus::TimelineOverflow;
        case Kind::IncoherentState: return RateAdapterStatus::IncoherentState;
        case Kind::Upsampler: return RateAdapterStatus::Upsampler;
        case Kind::Lane: return RateAdapterStatus::Lane;
        case Kind::Downsampler: return RateAdapterStatus::Downsampler;
        case Kind::OutputFifoWrite:
        case Kind::OutputFifoRead: return RateAdapterStatus::OutputFifo;
        case Kind::Faulted: return std::nullopt;
    }
    return std::nullopt;
}

// Doubles as the list of supported host rates: an empty result means unsupported, while 0 at 48000
// is a valid count.
std::optional<std::size_t> prime_frames_for_rate(std::uint32_t rate_hz) noexcept {
    switch (rate_hz) {
        case 44100: return 1;
        case 48000: return 0;
        case 88200: return 2;
        case 96000: return 1;
        default: return std::nullopt;
    }
}

std::optional<RateAdapterGeometry> rate_adapter_geometry(std::uint32_t rate_hz, std::uint64_t max_block) noexcept {
    const auto prime = prime_frames_for_rate(rate_hz);
    if (!prime) return std::nullopt;
    const auto scaled = checked_mul(max_block, k_model_rate_hz);
    if (!scaled) return std::nullopt;
    // Rounds up to the model frames one host block can span: 512 frames at 44100 Hz give 557.3,
    // hence 558. A block of 0 gives 0.
    const u128 m = (*scaled + rate_hz - 1) / rate_hz;
    const u128 fifo = u128{max_block} + *prime;
    // The comparison happens in the wide type, before the casts below could cut off high bits.
    if (m > SIZE_MAX || fifo > SIZE_MAX) return std::nullopt;
    RateAdapterGeometry g;
    g.prime_frames = *prime;
    g.model_block_capacity = static_cast<std::size_t>(m);
    // Caps a single model run, so the scratch for converted output is sized by this limit and not
    // by the whole block.
    g.model_chunk_limit = std::min(g.model_block_capacity, k_model_piece_frames);
    // Host frames one chunk can produce, rounded up: a limit of 161 at 44100 Hz gives 147.9, hence
    // 148.
    g.output_scratch_capacity =
        static_cast<std::size_t>((u128{rate_hz} * g.model_chunk_limit + k_model_rate_hz - 1) / k_model_rate_hz);
    // Room for one full host block on top of the prime frames.
    g.output_fifo_capacity = static_cast<std::size_t>(fifo);
    return g;
}

std::uint64_t rate_conversion_latency_frames(bool upsampler_identity, bool downsampler_identity, std::uint32_t rate_hz,
                                             std::size_t prime_frames) noexcept {
    // The upsampler's input runs at the host rate, so its filter centre already counts host frames
    // and needs no conversion, unlike the downsampler's.
    const std::uint64_t up = upsampler_identity ? 0 : k_filter_centre;
    // 80 model frames in host frames, rounded up (73.5 -> 74 at 44100 Hz).
    const std::uint64_t down =
        downsampler_identity ? 0 : (std::uint64_t{k_filter_centre} * rate_hz + k_model_rate_hz - 1) / k_model_rate_hz;
    // With both resamplers active at 44100 Hz and 1 prime frame, this is 80 + 74 + 1 = 155 host
    // frames.
    return up + down + prime_frames;
}

std::expected<ZeroedScratch, ScratchAllocationFailed> prepare_zeroed_scratch(std::size_t frames) {
    // Zero frames succeed without allocating, whereas PreparedMonoFifo::prepare refuses a zero
    // capacity.
    if (frames == 0) return ZeroedScratch{};
    // Value-initialised to zero; a failed allocation yields null and is reported with the
    // requested size instead of throwing.
    std::unique_ptr<float[]> data(new (std::nothrow) float[frames]());
    if (!data) return std::unexpected(ScratchAllocationFailed{frames});
    return ZeroedScratch{std::move(data), frames};
}

}  // namespace orvel_resample
