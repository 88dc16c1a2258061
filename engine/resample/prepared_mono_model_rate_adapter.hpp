#pragma once

// Runs a 48 kHz model at any of the four host rates: the host block is
// resampled to 48 kHz, the model runs on it in pieces of at most 1024 frames
// inside a PreparedMonoLane, the result is resampled back, and exactly as
// many frames as came in are handed out through a small output FIFO that
// absorbs the rounding of the rational rate ratio. Prepared on a control
// thread; process, reset and the state copy are allocation-free.
//
// Any fault (an oversized block, a broken timeline, a resampler or FIFO
// failure) zeroes the block and latches a status: from then on every call
// returns Faulted with silence until reset. A model that produced a
// non-finite sample is instead silenced inside a healthy adapter: its
// timeline keeps running, the output is zero, and calls keep succeeding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/resample/prepared_mono_fifo.hpp"
#include "engine/resample/prepared_mono_lane.hpp"
#include "engine/resample/prepared_mono_resampler.hpp"
#include "engine/resample/wide_counter.hpp"
#include "pitch/core/audio_spec.hpp"
#include "pitch/core/mono_stage.hpp"

namespace orvel_resample {

inline constexpr std::uint32_t k_model_rate_hz = 48000;
// The most frames the model sees in one call, and the lane's block size.
inline constexpr std::size_t k_model_piece_frames = 1024;

// 0 while healthy, else the first fault (the process error that set it).
enum class RateAdapterStatus : std::uint8_t {
    Healthy = 0,
    InputTooLong = 1,
    TimelineOverflow = 2,
    IncoherentState = 3,
    Upsampler = 4,
    Lane = 5,
    Downsampler = 6,
    OutputFifo = 7,
};

struct RateAdapterPrepareError {
    enum class Kind : std::uint8_t {
        NotMono,
        ModelRateNot48000,
        UnsupportedGeometry,
        Upsampler,
        Downsampler,
        ModelScratchAllocation,
        OutputScratchAllocation,
        OutputFifoAllocation,
    };
    Kind kind;
    ResamplerPrepareError resampler{};  // Upsampler, Downsampler
    std::uint64_t frames = 0;           // ModelScratchAllocation, OutputScratchAllocation
    std::uint64_t capacity = 0;         // OutputFifoAllocation

    bool operator==(const RateAdapterPrepareError&) const = default;
};
std::string to_string(const RateAdapterPrepareError& error);

struct RateAdapterProcessError {
    enum class Kind : std::uint8_t {
        InputTooLong,
        TimelineOverflow,
        IncoherentState,
        Upsampler,
        Lane,
        Downsampler,
        OutputFifoWrite,
        OutputFifoRead,
        Faulted,
    };
    Kind kind;
    std::uint64_t frames = 0;                               // InputTooLong
    std::uint64_t maximum = 0;                              // InputTooLong
    ResamplerProcessError resampler{};                      // Upsampler, Downsampler
    MonoLaneFault fault = MonoLaneFault::None;              // Lane (1 or 2)
    FifoExactError fifo{};                                  // OutputFifoWrite, OutputFifoRead
    RateAdapterStatus status = RateAdapterStatus::Healthy;  // Faulted

    bool operator==(const RateAdapterProcessError&) const = default;

    static RateAdapterProcessError of(Kind kind) noexcept { return {kind}; }
    static RateAdapterProcessError input_too_long(std::uint64_t frames, std::uint64_t maximum) noexcept {
        return {Kind::InputTooLong, frames, maximum};
    }
    static RateAdapterProcessError upsampler(ResamplerProcessError e) noexcept { return {Kind::Upsampler, 0, 0, e}; }
    static RateAdapterProcessError downsampler(ResamplerProcessError e) noexcept {
        return {Kind::Downsampler, 0, 0, e};
    }
    static RateAdapterProcessError lane(MonoLaneFault fault) noexcept { return {Kind::Lane, 0, 0, {}, fault}; }
    static RateAdapterProcessError fifo_write(FifoExactError e) noexcept {
        return {Kind::OutputFifoWrite, 0, 0, {}, MonoLaneFault::None, e};
    }
    static RateAdapterProcessError fifo_read(FifoExactError e) noexcept {
        return {Kind::OutputFifoRead, 0, 0, {}, MonoLaneFault::None, e};
    }
    static RateAdapterProcessError faulted(RateAdapterStatus status) noexcept {
        return {Kind::Faulted, 0, 0, {}, MonoLaneFault::None, {}, status};
    }
};
std::string to_string(const RateAdapterProcessError& error);

// The status a process error latches (Faulted leaves it unchanged: None).
std::optional<RateAdapterStatus> status_for(RateAdapterProcessError::Kind kind) noexcept;

// The sizes the adapter derives from a host rate r and host maximum block B.
struct RateAdapterGeometry {
    // The largest shortfall of the round trip host -> 48 kHz -> host: after
    // N host frames, floor(floor(N * 48000 / r) * r / 48000) >= N - prime.
    std::size_t prime_frames = 0;
    std::size_t model_block_capacity = 0;     // M = ceil(B * 48000 / r)
    std::size_t model_chunk_limit = 0;        // min(M, 1024)
    std::size_t output_scratch_capacity = 0;  // ceil(r * chunk limit / 48000)
    std::size_t output_fifo_capacity = 0;     // B + prime

    bool operator==(const RateAdapterGeometry&) const = default;
};

// Prime frames of a supported host rate (0, 1 or 2); nullopt otherwise.
std::optional<std::size_t> prime_frames_for_rate(std::uint32_t rate_hz) noexcept;

// nullopt for an unsupported rate or an overflow.
std::optional<RateAdapterGeometry> rate_adapter_geometry(std::uint32_t rate_hz, std::uint64_t max_block) noexcept;

// The delay through the adapter in host frames, rounded up: the upsampler's
// filter centre (80 host frames), the downsampler's (80 model frames, that is
// ceil(80 * r / 48000) host frames) and the prime frames. At 44100 Hz the
// downsampler's share is 73.5 frames, so the true group delay is 154.5
// frames and 155 is its ceiling; at 88200 and 96000 Hz it is exact (229,
// 241); at 48000 Hz both resamplers are the identity and the delay is 0.
std::uint64_t rate_conversion_latency_frames(bool upsampler_identity, bool downsampler_identity, std::uint32_t rate_hz,
                                             std::size_t prime_frames) noexcept;

// A zeroed f32 buffer that owns its frames (no storage for 0 frames).
struct ZeroedScratch {
    std::unique_ptr<float[]> data;
    std::size_t frames = 0;

    std::span<float> span() noexcept { return {data.get(), frames}; }
    std::span<const float> span() const noexcept { return {data.get(), frames}; }
};
struct ScratchAllocationFailed {
    std::size_t frames = 0;
    bool operator==(const ScratchAllocationFailed&) const = default;
};
std::expected<ZeroedScratch, ScratchAllocationFailed> prepare_zeroed_scratch(std::size_t frames);

template <NativeRateModel Model>
class PreparedMonoModelRateAdapter {
public:
    using Lane = PreparedMonoLane<Model>;
    using Error = RateAdapterProcessError;

    // The checks in order: mono host format, a 48 kHz model, a supported
    // geometry; then both resamplers, the lane, the scratch buffers and the
    // FIFO, primed with prime_frames zeros. The model is consumed (dropped on
    // failure).
    static std::expected<PreparedMonoModelRateAdapter, RateAdapterPrepareError> prepare(
        orvel_core::AudioSpec host_format, Model model) {
        using Kind = RateAdapterPrepareError::Kind;
        if (host_format.lanes() != 1) return std::unexpected(RateAdapterPrepareError{Kind::NotMono});
        if (model.native_rate_hz() != static_cast<double>(k_model_rate_hz)) {
            return std::unexpected(RateAdapterPrepareError{Kind::ModelRateNot48000});
        }
        const auto geometry = rate_adapter_geometry(host_format.sample_rate_hz(), host_format.max_block_frames());
        const auto lane_format = orvel_core::AudioSpec::create(k_model_rate_hz, k_model_piece_frames, 1);
        if (!geometry || !lane_format) return std::unexpected(RateAdapterPrepareError{Kind::UnsupportedGeometry});

        const std::uint32_t rate = host_format.sample_rate_hz();
        auto up = PreparedMonoResampler::prepare(rate, k_model_rate_hz, host_format.max_block_frames());
        if (!up) return std::unexpected(RateAdapterPrepareError{Kind::Upsampler, up.error()});
        auto down = PreparedMonoResampler::prepare(k_model_rate_hz, rate, geometry->model_chunk_limit);
        if (!down) return std::unexpected(RateAdapterPrepareError{Kind::Downsampler, down.error()});
        auto lane = Lane::create(*lane_format, std::move(model));
        if (!lane) {
            return std::unexpected(RateAdapterPrepareError{
                lane.error() == MonoLaneError::NotMono ? Kind::NotMono : Kind::ModelRateNot48000});
        }
        auto model_scratch = prepare_zeroed_scratch(geometry->model_block_capacity);
        if (!model_scratch) {
            return std::unexpected(
                RateAdapterPrepareError{Kind::ModelScratchAllocation, {}, geometry->model_block_capacity});
        }
        auto output_scratch = prepare_zeroed_scratch(geometry->output_scratch_capacity);
        if (!output_scratch) {
            return std::unexpected(
                RateAdapterPrepareError{Kind::OutputScratchAllocation, {}, geometry->output_scratch_capacity});
        }
        auto fifo = PreparedMonoFifo::prepare(geometry->output_fifo_capacity);
        if (!fifo) {
            return std::unexpected(
                RateAdapterPrepareError{Kind::OutputFifoAllocation, {}, 0, geometry->output_fifo_capacity});
        }
        if (geometry->prime_frames > fifo->capacity()) {
            return std::unexpected(RateAdapterPrepareError{Kind::UnsupportedGeometry});
        }
        fifo->clear_and_queue_zeros(geometry->prime_frames);
        return PreparedMonoModelRateAdapter(host_format, *geometry, std::move(*up), std::move(*down), std::move(*lane),
                                            std::move(*model_scratch), std::move(*output_scratch), std::move(*fifo));
    }

    PreparedMonoModelRateAdapter(PreparedMonoModelRateAdapter&&) noexcept = default;
    PreparedMonoModelRateAdapter& operator=(PreparedMonoModelRateAdapter&&) noexcept = default;

    // In place; n frames in, n frames out. Every failure zeroes the block.
    std::expected<std::size_t, Error> process_in_place(std::span<float> samples) noexcept {
        const std::size_t n = samples.size();
        if (n == 0) return 0;
        if (status_ != RateAdapterStatus::Healthy) {
            silence(samples);
            return std::unexpected(Error::faulted(status_));
        }
        if (n > host_spec_.max_block_frames()) {
            return fail(samples, Error::input_too_long(n, host_spec_.max_block_frames()));
        }
        if (const auto incoherent = check_coherence()) return fail(samples, *incoherent);
        const auto plan = plan_block(n);
        if (!plan) return fail(samples, plan.error());

        const auto up = upsampler_.process(samples, model_scratch_.span());
        if (!up) return fail(samples, Error::upsampler(up.error()));
        if (*up != plan->model_frames) return fail(samples, incoherent_resampler(true));

        const std::size_t fill_before = output_fifo_.fill();
        const std::uint64_t nonfinite_before = downsampler_.nonfinite_input_count();
        std::size_t written = 0;
        const std::size_t pieces[2] = {plan->first_piece, plan->second_piece};
        std::size_t offset = 0;
        for (const std::size_t length : pieces) {
            if (length == 0) continue;
            const auto piece = model_scratch_.span().subspan(offset, length);
            offset += length;
            lane_.process_block(piece);
            const MonoLaneFault fault = lane_.worst_fault();
            if (fault == MonoLaneFault::BlockTooLong || fault == MonoLaneFault::NonFiniteInput) {
                return fail(samples, Error::lane(fault));
            }
            const auto down = downsampler_.process(piece, output_scratch_.span());
            if (!down) return fail(samples, Error::downsampler(down.error()));
            if (downsampler_.nonfinite_input_count() != nonfinite_before) {
                return fail(samples, incoherent_resampler(false));
            }
            const auto wrote = output_fifo_.try_write_exact(output_scratch_.span().first(*down));
            if (!wrote) return fail(samples, Error::fifo_write(wrote.error()));
            written += *down;
        }
        if (written != plan->output_frames || output_fifo_.fill() != fill_before + plan->output_frames) {
            return fail(samples, incoherent_resampler(false));
        }

        if (lane_.worst_fault() == MonoLaneFault::NonFiniteOutput) {
            const auto discarded = output_fifo_.try_discard_exact(n);
            if (!discarded) return fail(samples, Error::fifo_read(discarded.error()));
            silence(samples);
        } else {
            const auto read = output_fifo_.try_read_exact(samples);
            if (!read) return fail(samples, Error::fifo_read(read.error()));
        }

        host_input_total_ = plan->host_input_total;
        model_total_ = plan->model_total;
        host_output_total_ = plan->host_output_total;
        expected_fill_ = output_fifo_.fill();
        piece_count_ = (plan->first_piece > 0 ? 1u : 0u) + (plan->second_piece > 0 ? 1u : 0u);
        first_piece_ = plan->first_piece;
        second_piece_ = plan->second_piece;
        largest_piece_ = std::max({largest_piece_, plan->first_piece, plan->second_piece});
        return n;
    }

    void process_block(std::span<float> samples) noexcept { (void)process_in_place(samples); }

    // Back to the prepared start; returns the new status (Healthy, or
    // IncoherentState when the FIFO could not be primed).
    RateAdapterStatus reset() noexcept {
        upsampler_.reset();
        downsampler_.reset();
        lane_.reset();
        host_input_total_ = 0;
        model_total_ = 0;
        host_output_total_ = 0;
        piece_count_ = 0;
        first_piece_ = 0;
        second_piece_ = 0;
        largest_piece_ = 0;
        if (prime_frames_ > 2 || prime_frames_ > output_fifo_.capacity()) {
            status_ = RateAdapterStatus::IncoherentState;
            return status_;
        }
        output_fifo_.clear_and_queue_zeros(prime_frames_);
        expected_fill_ = prime_frames_;
        status_ = RateAdapterStatus::Healthy;
        return status_;
    }

    // Refused unless host rate, lanes, maximum block, prime frames, FIFO
    // capacity and chunk limit are equal; then the upsampler, the lane, the
    // downsampler and the FIFO copy in that order (a refusal stops the copy
    // there), and on success the timeline records follow.
    orvel_core::StateCopy copy_processing_state_from(const PreparedMonoModelRateAdapter& other) noexcept {
        using orvel_core::StateCopy;
        if (host_spec_ != other.host_spec_ || prime_frames_ != other.prime_frames_ ||
            output_fifo_capacity_ != other.output_fifo_capacity_ || model_chunk_limit_ != other.model_chunk_limit_) {
            return StateCopy::Refused;
        }
        if (upsampler_.copy_state_from(other.upsampler_) == StateCopy::Refused) return StateCopy::Refused;
        if (lane_.copy_processing_state_from(other.lane_) == StateCopy::Refused) return StateCopy::Refused;
        if (downsampler_.copy_state_from(other.downsampler_) == StateCopy::Refused) return StateCopy::Refused;
        if (output_fifo_.copy_state_from(other.output_fifo_) == StateCopy::Refused) return StateCopy::Refused;
        host_input_total_ = other.host_input_total_;
        model_total_ = other.model_total_;
        host_output_total_ = other.host_output_total_;
        status_ = other.status_;
        expected_fill_ = other.expected_fill_;
        piece_count_ = other.piece_count_;
        first_piece_ = other.first_piece_;
        second_piece_ = other.second_piece_;
        largest_piece_ = other.largest_piece_;
        return StateCopy::Copied;
    }

    // The delay in host frames (see rate_conversion_latency_frames above).
    std::uint64_t latency_frames() const noexcept {
        return rate_conversion_latency_frames(upsampler_.direction() == ResampleDirection::Identity48000,
                                              downsampler_.direction() == ResampleDirection::Identity48000,
                                              host_spec_.sample_rate_hz(), prime_frames_);
    }

    const orvel_core::AudioSpec& host_format() const noexcept { return host_spec_; }
    RateAdapterStatus status() const noexcept { return status_; }
    RateAdapterGeometry geometry() const noexcept {
        return {prime_frames_, model_block_capacity_, model_chunk_limit_, output_scratch_capacity_,
                output_fifo_capacity_};
    }
    u128 host_input_total() const noexcept { return host_input_total_; }
    u128 model_total() const noexcept { return model_total_; }
    u128 host_output_total() const noexcept { return host_output_total_; }
    std::size_t piece_count() const noexcept { return piece_count_; }
    std::size_t first_piece() const noexcept { return first_piece_; }
    std::size_t second_piece() const noexcept { return second_piece_; }
    std::size_t largest_piece() const noexcept { return largest_piece_; }
    const Lane& lane() const noexcept { return lane_; }
    const PreparedMonoResampler& upsampler() const noexcept { return upsampler_; }
    const PreparedMonoResampler& downsampler() const noexcept { return downsampler_; }
    const PreparedMonoFifo& output_fifo() const noexcept { return output_fifo_; }

private:
    struct BlockPlan {
        u128 host_input_total;
        u128 model_total;
        u128 host_output_total;
        std::size_t model_frames;
        std::size_t output_frames;
        std::size_t first_piece;
        std::size_t second_piece;
    };

    PreparedMonoModelRateAdapter(orvel_core::AudioSpec host_format, const RateAdapterGeometry& geometry,
                                 PreparedMonoResampler up, PreparedMonoResampler down, Lane lane,
                                 ZeroedScratch model_scratch, ZeroedScratch output_scratch,
                                 PreparedMonoFifo fifo) noexcept
        : output_fifo_(std::move(fifo)),
          upsampler_(std::move(up)),
          downsampler_(std::move(down)),
          host_spec_(host_format),
          lane_(std::move(lane)),
          model_scratch_(std::move(model_scratch)),
          output_scratch_(std::move(output_scratch)),
          prime_frames_(geometry.prime_frames),
          model_block_capacity_(geometry.model_block_capacity),
          model_chunk_limit_(geometry.model_chunk_limit),
          output_scratch_capacity_(geometry.output_scratch_capacity),
          output_fifo_capacity_(geometry.output_fifo_capacity),
          expected_fill_(geometry.prime_frames) {}

    static void silence(std::span<float> samples) noexcept {
        for (float& x : samples) x = 0.0f;
    }

    std::unexpected<Error> fail(std::span<float> samples, const Error& error) noexcept {
        silence(samples);
        if (const auto status = status_for(error.kind)) status_ = *status;
        return std::unexpected(error);
    }

    static Error incoherent_resampler(bool upsampler) noexcept {
        const ResamplerProcessError e{ResamplerProcessError::Kind::IncoherentState};
        return upsampler ? Error::upsampler(e) : Error::downsampler(e);
    }

    u128 rate() const noexcept { return host_spec_.sample_rate_hz(); }

    // floor(frames * numerator / denominator), or nullopt on overflow.
    static std::optional<u128> scaled(u128 frames, u128 numerator, u128 denominator) noexcept {
        const auto product = checked_mul(frames, numerator);
        if (!product) return std::nullopt;
        return *product / denominator;
    }

    bool resampler_matches(const PreparedMonoResampler& r, std::uint32_t in, std::uint32_t out, std::size_t max_in,
                           std::size_t max_out) const noexcept {
        return r.input_rate_hz() == in && r.output_rate_hz() == out && r.max_input_frames() == max_in &&
               r.max_output_frames() == max_out && !r.drained();
    }

    bool pieces_consistent() const noexcept {
        switch (piece_count_) {
            case 0: return first_piece_ == 0 && second_piece_ == 0;
            case 1: return first_piece_ > 0 && second_piece_ == 0;
            case 2: return first_piece_ > 0 && second_piece_ > 0;
            default: return false;
        }
    }

    // The stored state against the rules it must satisfy.
    std::optional<Error> check_coherence() const noexcept {
        const Error incoherent = Error::of(Error::Kind::IncoherentState);
        const std::uint32_t r = host_spec_.sample_rate_hz();
        const auto geometry_now = rate_adapter_geometry(r, host_spec_.max_block_frames());
        if (!geometry_now || *geometry_now != geometry()) return incoherent;
        if (!resampler_matches(upsampler_, r, k_model_rate_hz, host_spec_.max_block_frames(), model_block_capacity_) ||
            !resampler_matches(downsampler_, k_model_rate_hz, r, model_chunk_limit_, output_scratch_capacity_)) {
            return incoherent;
        }
        const orvel_core::AudioSpec& lane_format = lane_.format();
        if (lane_format.sample_rate_hz() != k_model_rate_hz || lane_format.max_block_frames() != k_model_piece_frames ||
            lane_format.lanes() != 1) {
            return incoherent;
        }
        const MonoLaneFault fault = lane_.worst_fault();
        if (fault == MonoLaneFault::BlockTooLong || fault == MonoLaneFault::NonFiniteInput) return incoherent;
        const auto model_expected = scaled(host_input_total_, k_model_rate_hz, rate());
        const auto output_expected = scaled(model_total_, rate(), k_model_rate_hz);
        if (!model_expected || !output_expected) return Error::of(Error::Kind::TimelineOverflow);
        if (*model_expected != model_total_ || *output_expected != host_output_total_) return incoherent;
        const auto queued = checked_add(prime_frames_, host_output_total_);
        if (!queued) return Error::of(Error::Kind::TimelineOverflow);
        if (*queued < host_input_total_ || *queued - host_input_total_ != output_fifo_.fill() ||
            output_fifo_.fill() != expected_fill_ || output_fifo_.capacity() != output_fifo_capacity_) {
            return incoherent;
        }
        if (!pieces_consistent() || model_scratch_.frames != model_block_capacity_ ||
            output_scratch_.frames != output_scratch_capacity_) {
            return incoherent;
        }
        return std::nullopt;
    }

    // The block's model frames, output frames and pieces, from the totals.
    std::expected<BlockPlan, Error> plan_block(std::size_t n) const noexcept {
        const Error incoherent = Error::of(Error::Kind::IncoherentState);
        const auto input_total = checked_add(host_input_total_, n);
        if (!input_total) return std::unexpected(Error::of(Error::Kind::TimelineOverflow));
        const auto model_total = scaled(*input_total, k_model_rate_hz, rate());
        if (!model_total) return std::unexpected(Error::of(Error::Kind::TimelineOverflow));
        const auto output_total = scaled(*model_total, rate(), k_model_rate_hz);
        if (!output_total) return std::unexpected(Error::of(Error::Kind::TimelineOverflow));
        if (*model_total < model_total_ || *output_total < host_output_total_) return std::unexpected(incoherent);
        const u128 m = *model_total - model_total_;
        const u128 o = *output_total - host_output_total_;
        if (m > model_block_capacity_) return std::unexpected(incoherent);
        const u128 fill_after = output_fifo_.fill() + o;
        if (fill_after > output_fifo_capacity_ || fill_after < n) return std::unexpected(incoherent);
        const std::size_t model_frames = static_cast<std::size_t>(m);
        const std::size_t first = std::min(model_frames, k_model_piece_frames);
        const std::size_t second = model_frames - first;
        if (second > k_model_piece_frames || first > model_chunk_limit_ || second > model_chunk_limit_) {
            return std::unexpected(incoherent);
        }
        return BlockPlan{*input_total, *model_total, *output_total, model_frames, static_cast<std::size_t>(o),
                         first,        second};
    }

    PreparedMonoFifo output_fifo_;
    PreparedMonoResampler upsampler_;
    PreparedMonoResampler downsampler_;
    orvel_core::AudioSpec host_spec_;
    u128 host_input_total_ = 0;
    u128 model_total_ = 0;
    u128 host_output_total_ = 0;
    std::size_t first_piece_ = 0;
    std::size_t second_piece_ = 0;
    Lane lane_;
    ZeroedScratch model_scratch_;
    ZeroedScratch output_scratch_;
    std::size_t prime_frames_;
    std::size_t model_block_capacity_;
    std::size_t model_chunk_limit_;
    std::size_t output_scratch_capacity_;
    std::size_t output_fifo_capacity_;
    std::size_t expected_fill_;
    std::size_t piece_count_ = 0;
    std::size_t largest_piece_ = 0;
    RateAdapterStatus status_ = RateAdapterStatus::Healthy;
};

}  // namespace orvel_resample
