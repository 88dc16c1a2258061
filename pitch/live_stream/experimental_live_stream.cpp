#include "pitch/live_stream/experimental_live_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "pitch/live_stream/components/window_components.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace experimental_live {

namespace {

using Complex32 = std::complex<float>;
constexpr double k_two_pi = 2.0 * std::numbers::pi;

// Unfused single-precision complex product (re = ac - bd, im = ad + bc).
inline Complex32 multiply(Complex32 x, Complex32 y) noexcept {
    const float a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return {a * c - b * d, a * d + b * c};
}

inline Complex32 conjugate(Complex32 x) noexcept { return {x.real(), -x.imag()}; }

// Maps a finite x into [-pi, pi); a non-finite x is returned unchanged.
inline double wrap_phase(double x) noexcept {
    if (!std::isfinite(x)) return x;
    double r = std::fmod(x, k_two_pi);
    if (r < 0.0) r += k_two_pi;
    if (r >= std::numbers::pi) r -= k_two_pi;
    return r;
}

// x limited to [lo, hi]; a NaN x stays NaN.
inline double limit(double x, double lo, double hi) noexcept {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// A step remains to be run.
inline bool step_in_flight(FrameStep step) noexcept { return step != FrameStep::Idle && step != FrameStep::Finished; }

// ---------------------------------------------------------------------------
// Moving the bins of a peak region

// The bins of one chunk of a run, prepared element by element: the rotated
// residual z, the landing bin floor(b + delta), the fraction t above it, and
// the two weights 1 - t and t as used (with whether each is non-zero).
constexpr std::uint64_t k_move_chunk = 64;
struct MoveChunk {
    float z_re[k_move_chunk];
    float z_im[k_move_chunk];
    double landing[k_move_chunk];
    double fraction[k_move_chunk];
    float low_weight[k_move_chunk];
    float high_weight[k_move_chunk];
    std::uint32_t low_used[k_move_chunk];  // all ones when the weight is non-zero, else 0
    std::uint32_t high_used[k_move_chunk];
};

// The element-wise part of moving the bins first..first+count: each bin referred
// to the window centre, less the model, turned by the peak's phase offset; and
// where bin + delta lands. The complex products are those of multiply().
// Returns whether the chunk lands evenly: bin first + i at floor(first + delta) + i.
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
bool prepare_moves(const float* __restrict spectrum, const float* __restrict reference,
                   const double* __restrict model_re, const double* __restrict model_im, std::uint64_t first,
                   int count, double delta, float cos_phi, float sin_phi, MoveChunk& chunk) noexcept {
    float* __restrict z_re = chunk.z_re;
    float* __restrict z_im = chunk.z_im;
    double* __restrict landing = chunk.landing;
    double* __restrict fraction = chunk.fraction;
    float* __restrict low_weight = chunk.low_weight;
    float* __restrict high_weight = chunk.high_weight;
    std::uint32_t* __restrict low_used = chunk.low_used;
    std::uint32_t* __restrict high_used = chunk.high_used;
    const float* s = spectrum + 2 * first;
    const float* r = reference + 2 * first;
    const double* mr = model_re + first;
    const double* mi = model_im + first;
    const double first_bin = static_cast<double>(first);
    const double first_landing = std::floor(first_bin + delta);
    for (int i = 0; i < count; ++i) {
        const float a = s[2 * i], b = s[2 * i + 1], c = r[2 * i], d = r[2 * i + 1];
        const float referred_re = a * c - b * d, referred_im = a * d + b * c;
        const float x = referred_re - static_cast<float>(mr[i]);
        const float y = referred_im - static_cast<float>(mi[i]);
        z_re[i] = x * cos_phi - y * sin_phi;
        z_im[i] = x * sin_phi + y * cos_phi;
    }
    for (int i = 0; i < count; ++i) {
        const double position = (first_bin + static_cast<double>(i)) + delta;
        const double at = std::floor(position);
        landing[i] = at;
        fraction[i] = position - at;
    }
    int uneven = 0;
    for (int i = 0; i < count; ++i) {
        const double t = fraction[i];
        low_weight[i] = static_cast<float>(1.0 - t);
        high_weight[i] = static_cast<float>(t);
        low_used[i] = 1.0 - t != 0.0 ? ~std::uint32_t{0} : 0;
        high_used[i] = t != 0.0 ? ~std::uint32_t{0} : 0;
        uneven |= landing[i] - first_landing != static_cast<double>(i) ? 1 : 0;
    }
    return uneven == 0;
}

// The moves of a chunk whose bin i lands at target i (counted from the chunk's
// first landing bin) with weight 1 - t and at i + 1 with weight t, all targets
// inside 0..N/2. Target u first receives bin u - 1's share, then bin u's
// share, just as when the bins are moved one after the other. A zero weight
// adds nothing (not even a signed zero).
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
void add_regular_moves(const MoveChunk& chunk, int count, const float* __restrict reference,
                       float* __restrict shifted) noexcept {
    const float* __restrict z_re = chunk.z_re;
    const float* __restrict z_im = chunk.z_im;
    const float* __restrict low_weight = chunk.low_weight;
    const float* __restrict high_weight = chunk.high_weight;
    const std::uint32_t* __restrict low_used = chunk.low_used;
    const std::uint32_t* __restrict high_used = chunk.high_used;
    // moved = z * conj(r), then its share: shifted + moved * w, kept only when
    // the weight is used (chosen bit by bit, without a branch).
    auto pick = [](float sum, float kept, std::uint32_t used) {
        return std::bit_cast<float>((std::bit_cast<std::uint32_t>(sum) & used) |
                                    (std::bit_cast<std::uint32_t>(kept) & ~used));
    };
    auto add = [pick](float& re, float& im, float zr, float zi, float rr, float ri, float w, std::uint32_t used) {
        const float moved_re = zr * rr - zi * -ri, moved_im = zr * -ri + zi * rr;
        const float sum_re = re + moved_re * w, sum_im = im + moved_im * w;
        re = pick(sum_re, re, used);
        im = pick(sum_im, im, used);
    };
    {
        float re = shifted[0], im = shifted[1];
        add(re, im, z_re[0], z_im[0], reference[0], reference[1], low_weight[0], low_used[0]);
        shifted[0] = re;
        shifted[1] = im;
    }
    for (int u = 1; u < count; ++u) {
        float re = shifted[2 * u], im = shifted[2 * u + 1];
        const float rr = reference[2 * u], ri = reference[2 * u + 1];
        add(re, im, z_re[u - 1], z_im[u - 1], rr, ri, high_weight[u - 1], high_used[u - 1]);
        add(re, im, z_re[u], z_im[u], rr, ri, low_weight[u], low_used[u]);
        shifted[2 * u] = re;
        shifted[2 * u + 1] = im;
    }
    {
        float re = shifted[2 * count], im = shifted[2 * count + 1];
        add(re, im, z_re[count - 1], z_im[count - 1], reference[2 * count], reference[2 * count + 1],
            high_weight[count - 1], high_used[count - 1]);
        shifted[2 * count] = re;
        shifted[2 * count + 1] = im;
    }
}

// frame[i] = source[i] * window[i].
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
void apply_window(const float* __restrict source, const float* __restrict window, float* __restrict frame,
                  std::uint64_t count) noexcept {
    for (std::uint64_t i = 0; i < count; ++i) frame[i] = source[i] * window[i];
}

// The magnitudes (in double) of `bins` interleaved complex values, and their
// largest and smallest value apart from NaNs, folded into largest / smallest.
// Magnitudes are never negative and never -0, so per-lane extremes combine to
// the same values as one pass in order.
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
void measure_magnitudes(const float* __restrict spectrum, double* __restrict magnitudes, std::uint64_t bins,
                        double& largest, double& smallest) noexcept {
    for (std::uint64_t k = 0; k < bins; ++k) {
        const double re = static_cast<double>(spectrum[2 * k]);
        const double im = static_cast<double>(spectrum[2 * k + 1]);
        magnitudes[k] = std::sqrt(re * re + im * im);
    }
    constexpr std::uint64_t lanes = 8;
    double high[lanes], low[lanes];
    for (std::uint64_t j = 0; j < lanes; ++j) {
        high[j] = largest;
        low[j] = smallest;
    }
    std::uint64_t k = 0;
    for (; k + lanes <= bins; k += lanes) {
        for (std::uint64_t j = 0; j < lanes; ++j) {
            const double m = magnitudes[k + j];
            high[j] = m > high[j] ? m : high[j];
            low[j] = m < low[j] ? m : low[j];
        }
    }
    for (; k < bins; ++k) {
        const double m = magnitudes[k];
        high[0] = m > high[0] ? m : high[0];
        low[0] = m < low[0] ? m : low[0];
    }
    for (std::uint64_t j = 0; j < lanes; ++j) {
        largest = high[j] > largest ? high[j] : largest;
        smallest = low[j] < smallest ? low[j] : smallest;
    }
}

// sum[l] += window[l] * frame[l] / scale.
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
void overlap_add(const double* __restrict window, const float* __restrict frame, double scale,
                 double* __restrict sum, std::uint64_t count) noexcept {
    for (std::uint64_t l = 0; l < count; ++l) sum[l] += window[l] * static_cast<double>(frame[l]) / scale;
}

// weight[l] += window[l].
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
void add_weights(const double* __restrict window, double* __restrict weight, std::uint64_t count) noexcept {
    for (std::uint64_t l = 0; l < count; ++l) weight[l] += window[l];
}

}  // namespace

// ---------------------------------------------------------------------------
// Preparation

std::expected<ExperimentalLiveStream, ExperimentalLivePrepareError> ExperimentalLiveStream::prepare(
    const ExperimentalLiveConfig& config) {
    return prepare_with_hop_offset(config, 0);
}

std::expected<ExperimentalLiveStream, ExperimentalLivePrepareError> ExperimentalLiveStream::prepare_with_hop_offset(
    const ExperimentalLiveConfig& config, std::uint64_t hop_offset) {
    const std::uint64_t n = config.analysis_frames();
    auto forward = platform::RealFft32::plan(n);
    if (!forward) platform::fatal("live stream forward FFT plan", platform::to_string(forward.error()));
    auto inverse = platform::RealFft32::plan(n);
    if (!inverse) platform::fatal("live stream inverse FFT plan", platform::to_string(inverse.error()));

    ExperimentalLiveStream stream(config, hop_offset, std::move(*forward), std::move(*inverse));
    if (auto tables = stream.obtain_tables(); !tables) {
        return std::unexpected(ExperimentalLivePrepareError::from_stream(tables.error()));
    }
    stream.fill_tables();
    // The model's tables come from the ordinary allocator: running out of memory here ends the program.
    try {
        stream.components_ = std::make_unique<components::WindowComponents>(
            components::WindowComponents::create(stream.analysis_window_.span(), config.window_centre()));
    } catch (const std::bad_alloc&) {
        platform::fatal("live stream window components storage", platform::to_text(config.analysis_frames()));
    }
    if (auto buffers = stream.obtain_buffers(); !buffers) {
        return std::unexpected(ExperimentalLivePrepareError::from_stream(buffers.error()));
    }
    stream.set_start_state();
    stream.prime_epoch();
    return stream;
}

ExperimentalLiveStream::ExperimentalLiveStream(const ExperimentalLiveConfig& config, std::uint64_t hop_offset,
                                               platform::RealFft32 forward_fft,
                                               platform::RealFft32 inverse_fft)
    : config_(config),
      forward_fft_(std::move(forward_fft)),
      inverse_fft_(std::move(inverse_fft)),
      prime_samples_(hop_offset % config.hop_frames()) {}

ExperimentalLiveStream::ExperimentalLiveStream(ExperimentalLiveStream&&) noexcept = default;
ExperimentalLiveStream& ExperimentalLiveStream::operator=(ExperimentalLiveStream&&) noexcept = default;
ExperimentalLiveStream::~ExperimentalLiveStream() = default;

namespace {
template <typename T>
bool obtain(LiveStorage<T>& slot, std::size_t count, CapoStreamPrepareError& error) noexcept {
    auto storage = LiveStorage<T>::obtain(count);
    if (!storage) {
        error = storage.error();
        return false;
    }
    slot = std::move(*storage);
    return true;
}
}  // namespace

std::expected<void, CapoStreamPrepareError> ExperimentalLiveStream::obtain_tables() noexcept {
    const std::size_t n = config_.analysis_frames();
    const std::size_t g = config_.synthesis_frames();
    const std::size_t k = config_.half_spectrum_bins();
    CapoStreamPrepareError error{};
    const bool ok = obtain(analysis_window_, n, error) && obtain(synthesis_window_, g, error) &&
                    obtain(hann_window_, g, error) && obtain(reference_rotation_, k, error);
    if (!ok) return std::unexpected(error);
    return {};
}

std::expected<void, CapoStreamPrepareError> ExperimentalLiveStream::obtain_buffers() noexcept {
    const std::size_t n = config_.analysis_frames();
    const std::size_t g = config_.synthesis_frames();
    const std::size_t hop = config_.hop_frames();
    const std::size_t k = config_.half_spectrum_bins();
    CapoStreamPrepareError error{};
    // The frame is real on both sides of the transforms: the windowed analysis
    // frame and the resynthesised frame pass through frame_scratch (N samples).
    // The transforms produce and take only the bins 0..N/2 of the spectra; the
    // spectra keep N entries, and the bins above N/2 stay 0.
    const bool ok = obtain(input_ring_, n, error) && obtain(ola_sum_, g, error) && obtain(ola_weight_, g, error) &&
                    obtain(output_fifo_, hop, error) && obtain(spectrum_, n, error) &&
                    obtain(shifted_spectrum_, n, error) && obtain(frame_scratch_, n, error) &&
                    obtain(previous_spectrum_, k, error) && obtain(magnitudes_, k, error) &&
                    obtain(previous_magnitudes_, k, error) && obtain(bin_frequencies_, k, error) &&
                    obtain(phase_offsets_, k, error) && obtain(previous_phase_offsets_, k, error) &&
                    obtain(peaks_, k, error) && obtain(previous_peaks_, k, error) &&
                    (!config_.amortize_frame_work() || obtain(snapshot_, n, error)) &&
                    // Work arrays of the batched per-peak trigonometry.
                    obtain(peak_turn_y_, k, error) && obtain(peak_turn_x_, k, error) &&
                    obtain(peak_turns_, k, error) && obtain(move_sin_, k, error) && obtain(move_cos_, k, error);
    if (!ok) return std::unexpected(error);
    return {};
}

void ExperimentalLiveStream::fill_tables() noexcept {
    const std::uint64_t n = config_.analysis_frames();
    const std::uint64_t g = config_.synthesis_frames();
    const std::uint64_t e = config_.window_centre();
    const std::uint64_t k_bins = config_.half_spectrum_bins();
    const double pi = std::numbers::pi;
    for (std::uint64_t i = 0; i < n; ++i) {
        double w;
        if (i < e) {
            const double s = std::sin((pi / 2.0) * static_cast<double>(i) / static_cast<double>(e));
            w = s * s;
        } else {
            w = std::cos(pi * static_cast<double>(i - e) / static_cast<double>(g));
        }
        analysis_window_[i] = static_cast<float>(w);
    }
    for (std::uint64_t l = 0; l < g; ++l) {
        const double h = 0.5 - 0.5 * std::cos(k_two_pi * static_cast<double>(l) / static_cast<double>(g));
        hann_window_[l] = h;
        synthesis_window_[l] = h / static_cast<double>(analysis_window_[n - g + l]);
    }
    for (std::uint64_t k = 0; k < k_bins; ++k) {
        const double angle = k_two_pi * static_cast<double>(k) * static_cast<double>(e) / static_cast<double>(n);
        reference_rotation_[k] = Complex32(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
}

void ExperimentalLiveStream::set_start_state() noexcept {
    ring_write_index_ = config_.analysis_frames() - config_.hop_frames();
    samples_since_frame_ = 0;
    ola_read_index_ = 0;
    warmup_frames_left_ = config_.warmup_frames();
    fifo_read_index_ = 0;
    fifo_write_index_ = 0;
    fifo_count_ = 0;
    previous_peak_count_ = 0;
    snapshot_write_index_ = 0;
    peak_count_ = 0;
    selected_count_ = 0;
    progress_ = 0;
    move_peak_index_ = 0;
    move_bin_cursor_ = 0;
    drained_ = false;
    frame_step_ = FrameStep::Idle;
    latched_shift_ = config_.shift();
}

void ExperimentalLiveStream::reset() noexcept {
    input_ring_.fill(0.0f);
    ola_sum_.fill(0.0);
    ola_weight_.fill(0.0);
    output_fifo_.fill(0.0f);
    spectrum_.fill(Complex32{});
    shifted_spectrum_.fill(Complex32{});
    frame_scratch_.fill(0.0f);
    previous_spectrum_.fill(Complex32{});
    magnitudes_.fill(0.0);
    previous_magnitudes_.fill(0.0);
    bin_frequencies_.fill(0.0);
    phase_offsets_.fill(0.0);
    previous_phase_offsets_.fill(0.0);
    peaks_.fill(0);
    previous_peaks_.fill(0);
    snapshot_.fill(0.0f);
    set_start_state();
    prime_epoch();
}

// ---------------------------------------------------------------------------
// Sample flow

void ExperimentalLiveStream::prime_epoch() noexcept {
    for (std::uint64_t i = 0; i < prime_samples_; ++i) {
        (void)pop_output();
        ingest(0.0f);
    }
}

float ExperimentalLiveStream::pop_output() noexcept {
    if (fifo_count_ == 0) return 0.0f;
    const float v = output_fifo_[fifo_read_index_];
    fifo_read_index_ = fifo_read_index_ + 1 == config_.hop_frames() ? 0 : fifo_read_index_ + 1;
    --fifo_count_;
    return v;
}

std::expected<void, CapoStreamProcessError> ExperimentalLiveStream::process(std::span<const float> input,
                                                                            std::span<float> output) noexcept {
    if (drained_) return std::unexpected(CapoStreamProcessError::stream_drained());
    if (input.size() > config_.max_block_frames()) {
        return std::unexpected(CapoStreamProcessError::input_block_too_large(input.size(), config_.max_block_frames()));
    }
    if (output.size() != input.size()) {
        return std::unexpected(CapoStreamProcessError::output_length_mismatch(input.size(), output.size()));
    }
    for (std::size_t j = 0; j < input.size(); ++j) {
        if (!std::isfinite(input[j])) return std::unexpected(CapoStreamProcessError::non_finite_input(j));
    }
    for (std::size_t j = 0; j < input.size(); ++j) {
        const float x = input[j];  // read before the write: input and output may alias
        output[j] = pop_output();
        ingest(x);
    }
    return {};
}

std::expected<std::uint64_t, CapoStreamProcessError> ExperimentalLiveStream::drain(std::span<float> output) noexcept {
    if (drained_) return 0;
    const std::uint64_t required = config_.drain_frames();
    if (output.size() < required) {
        return std::unexpected(CapoStreamProcessError::drain_output_too_small(required, output.size()));
    }
    for (std::uint64_t j = 0; j < required; ++j) {
        output[j] = pop_output();
        ingest(0.0f);
    }
    drained_ = true;
    return required;
}

void ExperimentalLiveStream::ingest(float sample) noexcept {
    input_ring_[ring_write_index_] = sample;
    ring_write_index_ = (ring_write_index_ + 1) & (config_.analysis_frames() - 1);
    samples_since_frame_ += 1;
    if (samples_since_frame_ == config_.hop_frames()) {
        samples_since_frame_ = 0;
        start_frame();
        return;
    }
    if (config_.amortize_frame_work()) {
        while (step_in_flight(frame_step_) && next_step_due()) run_frame_step();
    }
}

// The units of the next step (of its next call, for the fit's stages and the move).
std::uint64_t ExperimentalLiveStream::next_step_units() const noexcept {
    switch (frame_step_) {
        case FrameStep::Analysis: return k_work_after_analysis_transform;
        case FrameStep::Peaks: return k_work_after_peaks - k_work_after_analysis_transform;
        case FrameStep::Phases: return k_work_after_analysis - k_work_after_peaks;
        case FrameStep::Fit: return k_work_after_fit_start - k_work_after_analysis;
        case FrameStep::FitStages:
            return progress_ + k_work_fit_checks >= k_work_after_fit ? k_work_fit_checks : k_work_per_fit_stage;
        case FrameStep::RecentFit: return k_work_after_recent_fit - k_work_after_fit;
        case FrameStep::Model: return k_work_per_model_stage;
        case FrameStep::Move: return k_work_per_move_call;
        case FrameStep::Resynthesis: return k_work_after_resynthesis - k_work_after_move;
        case FrameStep::OverlapAdd: return k_work_per_frame - k_work_after_resynthesis;
        case FrameStep::Idle:
        case FrameStep::Finished: break;
    }
    return 0;
}

// Whether the next step is due samples_since_frame_ (1..hop - 1) samples
// after the frame start. The frame's work is spread evenly from the frame
// start to the frame's last sample: a step is due once the share of the work
// the samples so far stand for reaches a quarter of the way into the step's
// units, three quarters in a staggered stream. In small host calls no call
// then carries much more than its share, and the heavy steps of a plain and a
// staggered stream fed alike fall half a step apart.
bool ExperimentalLiveStream::next_step_due() const noexcept {
    const std::uint64_t span = config_.hop_frames() - 1;
    if (span == 0) return true;
    const std::uint64_t quarters = config_.staggered() ? 3 : 1;
    // progress + units * quarters / 4 < k_work_per_frame * samples / span, in whole numbers.
    return (4 * progress_ + quarters * next_step_units()) * span < 4 * k_work_per_frame * samples_since_frame_;
}

void ExperimentalLiveStream::start_frame() noexcept {
    if (!config_.amortize_frame_work()) {
        latched_shift_ = config_.shift();
        frame_step_ = FrameStep::Analysis;
        progress_ = 0;
        move_peak_index_ = 0;
        move_bin_cursor_ = 0;
        while (step_in_flight(frame_step_)) run_frame_step();
        finalize_frame();
        return;
    }
    while (step_in_flight(frame_step_)) run_frame_step();
    if (frame_step_ == FrameStep::Finished) finalize_frame();
    latched_shift_ = config_.shift();
    // The frame's oldest hop samples go to the snapshot now: the ring
    // overwrites them during the hop. The rest stays in the ring until the next
    // frame start, and the analysis copies it there.
    snapshot_write_index_ = ring_write_index_;
    copy_ring_to_snapshot(0, config_.hop_frames());
    frame_step_ = FrameStep::Analysis;
    progress_ = 0;
    move_peak_index_ = 0;
    move_bin_cursor_ = 0;
}

void ExperimentalLiveStream::finalize_frame() noexcept {
    const std::uint64_t g = config_.synthesis_frames();
    const std::uint64_t hop = config_.hop_frames();
    for (std::uint64_t k = 0; k < hop; ++k) {
        std::uint64_t slot = ola_read_index_ + k;
        if (slot >= g) slot -= g;
        if (warmup_frames_left_ == 0) {
            float v = static_cast<float>(ola_sum_[slot] / ola_weight_[slot]);
            if (!std::isfinite(v)) v = 0.0f;
            output_fifo_[fifo_write_index_] = v;
            fifo_write_index_ = fifo_write_index_ + 1 == hop ? 0 : fifo_write_index_ + 1;
            fifo_count_ += 1;
        }
        ola_sum_[slot] = 0.0;
        ola_weight_[slot] = 0.0;
    }
    if (warmup_frames_left_ > 0) --warmup_frames_left_;
    ola_read_index_ = (ola_read_index_ + hop) % g;
    frame_step_ = FrameStep::Idle;
}

// ---------------------------------------------------------------------------
// State copy and queries

std::expected<void, ExperimentalLiveStateCopyError> ExperimentalLiveStream::copy_processing_state_from(
    const ExperimentalLiveStream& source) noexcept {
    const ExperimentalLiveConfig& a = config_;
    const ExperimentalLiveConfig& b = source.config_;
    if (a.sample_rate_hz() != b.sample_rate_hz() || a.amortize_frame_work() != b.amortize_frame_work() ||
        a.max_block_frames() != b.max_block_frames() || a.shift() != b.shift() ||
        a.analysis_frames() != b.analysis_frames() || a.synthesis_frames() != b.synthesis_frames() ||
        a.hop_frames() != b.hop_frames()) {
        return std::unexpected(ExperimentalLiveStateCopyError::ConfigurationMismatch);
    }
    if (prime_samples_ != source.prime_samples_) {
        return std::unexpected(ExperimentalLiveStateCopyError::HopEpochMismatch);
    }
    if (&source == this) return {};

    input_ring_.copy_from(source.input_ring_);
    ring_write_index_ = source.ring_write_index_;
    samples_since_frame_ = source.samples_since_frame_;
    ola_sum_.copy_from(source.ola_sum_);
    ola_weight_.copy_from(source.ola_weight_);
    ola_read_index_ = source.ola_read_index_;
    warmup_frames_left_ = source.warmup_frames_left_;
    output_fifo_.copy_from(source.output_fifo_);
    fifo_read_index_ = source.fifo_read_index_;
    fifo_write_index_ = source.fifo_write_index_;
    fifo_count_ = source.fifo_count_;
    previous_spectrum_.copy_from(source.previous_spectrum_);
    previous_magnitudes_.copy_from(source.previous_magnitudes_);
    phase_offsets_.copy_from(source.phase_offsets_);
    previous_peaks_.copy_from(source.previous_peaks_);
    previous_peak_count_ = source.previous_peak_count_;
    drained_ = source.drained_;

    if (config_.amortize_frame_work()) {
        snapshot_.copy_from(source.snapshot_);
        latched_shift_ = source.latched_shift_;
        frame_step_ = source.frame_step_;
        snapshot_write_index_ = source.snapshot_write_index_;
        // Between the resynthesis and the overlap-add the frame waits in the scratch.
        if (frame_step_ == FrameStep::OverlapAdd) frame_scratch_.copy_from(source.frame_scratch_);
        peak_count_ = source.peak_count_;
        selected_count_ = source.selected_count_;
        progress_ = source.progress_;
        move_peak_index_ = source.move_peak_index_;
        move_bin_cursor_ = source.move_bin_cursor_;
        spectrum_.copy_from(source.spectrum_);
        shifted_spectrum_.copy_from(source.shifted_spectrum_);
        magnitudes_.copy_from(source.magnitudes_);
        bin_frequencies_.copy_from(source.bin_frequencies_);
        previous_phase_offsets_.copy_from(source.previous_phase_offsets_);
        peaks_.copy_from(source.peaks_);
        move_sin_.copy_from(source.move_sin_);
        move_cos_.copy_from(source.move_cos_);
        selected_frequencies_ = source.selected_frequencies_;
        selected_phases_ = source.selected_phases_;
        selected_peaks_ = source.selected_peaks_;
        components_->copy_components_from(*source.components_);
    }
    return {};
}

double ExperimentalLiveStream::analysis_energy_age_frames() const noexcept {
    const std::uint64_t n = analysis_window_.size();
    double weighted = 0.0;
    double energy = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double w = static_cast<double>(analysis_window_[i]);
        const double w2 = w * w;
        weighted += w2 * static_cast<double>(n - 1 - i);
        energy += w2;
    }
    return weighted / energy;
}

// ---------------------------------------------------------------------------
// Frame steps

void ExperimentalLiveStream::run_frame_step() noexcept {
    switch (frame_step_) {
        case FrameStep::Analysis: analysis_step(); break;
        case FrameStep::Peaks: peaks_step(); break;
        case FrameStep::Phases: phases_step(); break;
        case FrameStep::Fit: fit_step(); break;
        case FrameStep::FitStages: fit_stage_step(); break;
        case FrameStep::RecentFit: recent_fit_step(); break;
        case FrameStep::Model: model_step(); break;
        case FrameStep::Move: move_step(); break;
        case FrameStep::Resynthesis: resynthesis_step(); break;
        case FrameStep::OverlapAdd: overlap_add_step(); break;
        case FrameStep::Idle:
        case FrameStep::Finished: break;
    }
}

std::span<const float> ExperimentalLiveStream::frame_source() const noexcept {
    return config_.amortize_frame_work() ? snapshot_.span() : input_ring_.span();
}

std::uint64_t ExperimentalLiveStream::frame_source_oldest() const noexcept {
    return config_.amortize_frame_work() ? snapshot_write_index_ : ring_write_index_;
}

// The frame's samples first..first+count (counted from its oldest) from the
// ring into the snapshot, at their places in the ring.
void ExperimentalLiveStream::copy_ring_to_snapshot(std::uint64_t first, std::uint64_t count) noexcept {
    const std::uint64_t frames = config_.analysis_frames();
    std::uint64_t at = (snapshot_write_index_ + first) & (frames - 1);
    while (count > 0) {
        const std::uint64_t run = std::min(count, frames - at);
        std::copy_n(input_ring_.data() + at, run, snapshot_.data() + at);
        count -= run;
        at = 0;
    }
}

void ExperimentalLiveStream::peak_region(std::uint64_t peak_index, std::uint64_t& lo,
                                         std::uint64_t& hi) const noexcept {
    const std::uint64_t k = peaks_[peak_index];
    lo = peak_index == 0 ? 0 : (peaks_[peak_index - 1] + k + 1) / 2;
    hi = peak_index + 1 == peak_count_ ? config_.half_spectrum_bins() : (k + peaks_[peak_index + 1] + 1) / 2;
}

// The analysis of a frame, in three steps: its spectrum; its peaks and the
// strongest of them for the fit; per peak the frequency and the phase offset
// the move applies.
void ExperimentalLiveStream::analysis_step() noexcept {
    if (config_.amortize_frame_work()) {
        const std::uint64_t hop = config_.hop_frames();
        copy_ring_to_snapshot(hop, config_.analysis_frames() - hop);
    }
    transform_frame();
    frame_step_ = FrameStep::Peaks;
    progress_ = k_work_after_analysis_transform;
}

void ExperimentalLiveStream::peaks_step() noexcept {
    keep_previous_phase_offsets();
    find_peaks();
    // The shifted spectrum starts empty (the bins above N/2 always are).
    std::fill_n(shifted_spectrum_.data(), config_.half_spectrum_bins(), Complex32{});
    select_strongest_peaks();
    frame_step_ = FrameStep::Phases;
    progress_ = k_work_after_peaks;
}

void ExperimentalLiveStream::phases_step() noexcept {
    const double alpha =
        k_two_pi * static_cast<double>(config_.hop_frames()) / static_cast<double>(config_.analysis_frames());
    const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);
    measure_phase_advances(alpha);
    std::uint64_t cursor = 0;
    std::uint64_t next_selected = 0;
    for (std::uint64_t i = 0; i < peak_count_; ++i) {
        const std::uint64_t k = peaks_[i];
        const double frequency = peak_frequency(i, alpha);
        bin_frequencies_[k] = frequency;
        const bool onset = peak_onset(i);
        std::uint64_t matched_bin = 0;
        const bool matched = match_previous_peak(k, cursor, matched_bin);

        // The phase offset before wrapping (0 wraps to itself); the advance
        // measured for this peak is no longer needed.
        double offset = 0.0;
        if (latched_shift_ != 0 && !onset && matched) {
            offset = alpha * frequency * (ratio - 1.0) + previous_phase_offsets_[matched_bin];
        }
        peak_turns_[i] = offset;

        if (next_selected < selected_count_ && selected_peaks_[next_selected] == i) {
            selected_frequencies_[next_selected] = frequency;
            ++next_selected;
        }
    }
    wrap_phase_offsets();

    frame_step_ = FrameStep::Fit;
    progress_ = k_work_after_analysis;
}

// Windows the frame, oldest sample first, and transforms it. The frame is
// real, so only the bins 0..N/2 are computed: the others are their conjugates
// and nothing reads them. The oldest sample sits at `oldest` of the ring: the
// frame is the ring's tail followed by its head.
void ExperimentalLiveStream::transform_frame() noexcept {
    const std::uint64_t frames = config_.analysis_frames();
    const std::span<const float> source = frame_source();
    const std::uint64_t oldest = frame_source_oldest() & (frames - 1);
    const std::uint64_t tail = frames - oldest;
    apply_window(source.data() + oldest, analysis_window_.data(), frame_scratch_.data(), tail);
    apply_window(source.data(), analysis_window_.data() + tail, frame_scratch_.data() + tail, frames - tail);
    forward_fft_.forward(frame_scratch_.span(), spectrum_.span().first(config_.half_spectrum_bins()));
}

// The offsets of the previous frame. Only those at its peaks are ever read (a
// match is always a previous peak).
void ExperimentalLiveStream::keep_previous_phase_offsets() noexcept {
    for (std::uint64_t i = 0; i < previous_peak_count_; ++i) {
        const std::uint64_t at = previous_peaks_[i];
        previous_phase_offsets_[at] = phase_offsets_[at];
    }
}

// The magnitudes and the peaks: local maxima above 2 % of the largest
// magnitude (NaNs aside); a flat spectrum has none.
void ExperimentalLiveStream::find_peaks() noexcept {
    const std::uint64_t frames = config_.analysis_frames();
    double largest = 0.0;
    double smallest = std::numeric_limits<double>::infinity();
    measure_magnitudes(reinterpret_cast<const float*>(spectrum_.data()), magnitudes_.data(),
                       config_.half_spectrum_bins(), largest, smallest);
    std::uint64_t count = 0;
    if (!(smallest > 0.999999 * largest)) {
        const double floor_level = 0.02 * largest;
        const double* const magnitudes = magnitudes_.data();
        std::uint64_t* const peaks = peaks_.data();
        for (std::uint64_t k = 1; k + 1 < frames / 2; ++k) {
            // Without a branch: the slot past the last peak is written and
            // taken only when k is a peak.
            const double m = magnitudes[k];
            const bool peak = (m > floor_level) & (m > magnitudes[k - 1]) & (m >= magnitudes[k + 1]);
            peaks[count] = k;
            count += peak ? 1 : 0;
        }
    }
    peak_count_ = count;
}

// The strongest peaks (at most k_max_selected_peaks), listed in bin order.
void ExperimentalLiveStream::select_strongest_peaks() noexcept {
    const std::uint64_t count = std::min<std::uint64_t>(peak_count_, k_max_selected_peaks);
    for (std::uint64_t s = 0; s < count; ++s) selected_peaks_[s] = s;
    for (std::uint64_t j = k_max_selected_peaks; j < peak_count_; ++j) {
        std::uint64_t weakest = 0;
        for (std::uint64_t s = 1; s < count; ++s) {
            if (magnitudes_[peaks_[selected_peaks_[s]]] < magnitudes_[peaks_[selected_peaks_[weakest]]]) weakest = s;
        }
        if (magnitudes_[peaks_[j]] > magnitudes_[peaks_[selected_peaks_[weakest]]]) selected_peaks_[weakest] = j;
    }
    std::sort(selected_peaks_.begin(), selected_peaks_.begin() + static_cast<std::ptrdiff_t>(count));
    selected_count_ = count;
}

// The phase advance of every peak since the previous frame, in batches, into
// peak_turns_: the angle of x_k conj(p_k), then its excess over the bin's own
// advance k alpha, wrapped. Peaks without a previous value are computed too
// and not used.
void ExperimentalLiveStream::measure_phase_advances(double alpha) noexcept {
    double* const turn_y = peak_turn_y_.data();
    double* const turn_x = peak_turn_x_.data();
    double* const turns = peak_turns_.data();
    for (std::uint64_t i = 0; i < peak_count_; ++i) {
        const std::uint64_t k = peaks_[i];
        const Complex32 xk = spectrum_[k];
        const Complex32 pk = previous_spectrum_[k];
        const double xr = xk.real(), xi = xk.imag(), pr = pk.real(), pi = pk.imag();
        turn_y[i] = xi * pr - xr * pi;
        turn_x[i] = xr * pr + xi * pi;
    }
    platform::batch_math::atan2(turn_y, turn_x, turns, peak_count_);
    for (std::uint64_t i = 0; i < peak_count_; ++i) turns[i] = turns[i] - static_cast<double>(peaks_[i]) * alpha;
    platform::batch_math::wrap_phase(turns, turns, peak_count_);
}

// The instantaneous frequency of peak i in bins, within 0.9 of its bin: from
// its phase advance, or, where the previous frame had no energy at the bin,
// from the parabola through the magnitudes around it.
double ExperimentalLiveStream::peak_frequency(std::uint64_t i, double alpha) const noexcept {
    const std::uint64_t k = peaks_[i];
    const Complex32 pk = previous_spectrum_[k];
    double frequency;
    const float previous_power = pk.real() * pk.real() + pk.imag() * pk.imag();
    if (previous_power <= 1.1754944e-38f) {
        const double below = magnitudes_[k - 1], at = magnitudes_[k], above = magnitudes_[k + 1];
        frequency = static_cast<double>(k) + limit(0.5 * (below - above) / (below - 2.0 * at + above), -0.5, 0.5);
    } else {
        frequency = static_cast<double>(k) + peak_turns_[i] / alpha;
    }
    return limit(frequency, static_cast<double>(k) - 0.9, static_cast<double>(k) + 0.9);
}

// An onset at peak i: its region holds more than three times the magnitude
// it held in the previous frame.
bool ExperimentalLiveStream::peak_onset(std::uint64_t i) const noexcept {
    std::uint64_t lo = 0, hi = 0;
    peak_region(i, lo, hi);
    double energy = 0.0, previous_energy = 0.0;
    for (std::uint64_t b = lo; b < hi; ++b) {
        energy += magnitudes_[b];
        previous_energy += previous_magnitudes_[b];
    }
    return energy > 3.0 * previous_energy;
}

// The previous frame's peak within 2 bins of bin k, the nearer of the two
// around k (the lower one on a tie). `cursor` walks the previous peaks
// upwards as the peaks of this frame are visited in bin order.
bool ExperimentalLiveStream::match_previous_peak(std::uint64_t k, std::uint64_t& cursor,
                                                 std::uint64_t& matched_bin) const noexcept {
    if (previous_peak_count_ == 0) return false;
    std::uint64_t j = cursor + 1;
    while (j < previous_peak_count_ && previous_peaks_[j] <= k) ++j;
    cursor = j - 1;
    auto distance = [k](std::uint64_t b) { return b > k ? b - k : k - b; };
    const std::uint64_t first = previous_peaks_[cursor];
    const bool first_ok = distance(first) <= 2;
    const bool has_second = cursor + 1 < previous_peak_count_;
    const std::uint64_t second = has_second ? previous_peaks_[cursor + 1] : 0;
    const bool second_ok = has_second && distance(second) <= 2;
    if (first_ok && !(second_ok && distance(second) < distance(first))) {
        matched_bin = first;
        return true;
    }
    if (second_ok) {
        matched_bin = second;
        return true;
    }
    return false;
}

// The phase offsets of the peaks (in peak_turns_), wrapped in one batch, at
// their bins and for the selected peaks.
void ExperimentalLiveStream::wrap_phase_offsets() noexcept {
    platform::batch_math::wrap_phase(peak_turns_.data(), peak_turns_.data(), peak_count_);
    for (std::uint64_t i = 0; i < peak_count_; ++i) phase_offsets_[peaks_[i]] = peak_turns_[i];
    for (std::uint64_t s = 0; s < selected_count_; ++s) selected_phases_[s] = peak_turns_[selected_peaks_[s]];
}

void ExperimentalLiveStream::fit_step() noexcept {
    if (selected_count_ > 0 && latched_shift_ != 0) {
        components_->begin_fit(spectrum_.span(), reference_rotation_.span(),
                               std::span<const double>(selected_frequencies_).first(selected_count_), selected_count_);
        frame_step_ = FrameStep::FitStages;
        progress_ = k_work_after_fit_start;
        return;
    }
    frame_step_ = FrameStep::RecentFit;
    progress_ = k_work_after_fit;
}

// One stage of the fit per call: its cost spreads over the calls of the hop.
void ExperimentalLiveStream::fit_stage_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    const FitProgress fit = components_->continue_fit();
    if (fit == FitProgress::Running) {
        progress_ = std::min(progress_ + k_work_per_fit_stage, k_work_after_fit - 1);
        return;
    }
    if (fit == FitProgress::Refused) selected_count_ = 0;
    frame_step_ = FrameStep::RecentFit;
    progress_ = k_work_after_fit;
}

void ExperimentalLiveStream::recent_fit_step() noexcept {
    if (selected_count_ > 0 && latched_shift_ != 0) {
        const std::uint64_t n = config_.analysis_frames();
        const std::uint64_t length = std::min(2 * config_.synthesis_frames(), n / 2);
        const bool accepted =
            components_->fit_recent(frame_source(), frame_source_oldest(), config_.window_centre(), length);
        if (accepted) {
            const double alpha = k_two_pi * static_cast<double>(config_.hop_frames()) / static_cast<double>(n);
            const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);
            const std::span<const double> refined = components_->refined_frequencies();
            for (std::uint64_t s = 0; s < selected_count_ && s < refined.size(); ++s) {
                const double nu = refined[s];
                selected_phases_[s] =
                    wrap_phase(selected_phases_[s] + (ratio - 1.0) * alpha * (nu - selected_frequencies_[s]));
                const std::uint64_t k = peaks_[selected_peaks_[s]];
                phase_offsets_[k] = selected_phases_[s];
                bin_frequencies_[k] = nu;
            }
        } else {
            selected_count_ = 0;
        }
    }
    // The move step turns each peak's bins by the peak's phase offset: the
    // sines and cosines of all of them in one batch.
    const std::uint64_t turning = latched_shift_ != 0 ? peak_count_ : 0;
    for (std::uint64_t i = 0; i < turning; ++i) peak_turns_[i] = phase_offsets_[peaks_[i]];
    platform::batch_math::sin_cos(peak_turns_.data(), move_sin_.data(), move_cos_.data(), turning);
    frame_step_ = FrameStep::Model;
    progress_ = k_work_after_recent_fit;
}

// The model spectrum the move subtracts, built in stages of its own (the
// move's calls then find it ready): stage s adds the shares of the
// components up to (s + 1) / k_model_stages of them. Without a shift or
// peaks the move needs no model and the stages are skipped.
void ExperimentalLiveStream::model_step() noexcept {
    const bool active = latched_shift_ != 0 && peak_count_ > 0;
    const std::uint64_t stage = (progress_ - k_work_after_recent_fit) / k_work_per_model_stage;
    if (active && stage + 1 < k_model_stages) {
        components_->build_model_through((stage + 1) * components_->component_count() / k_model_stages);
        progress_ += k_work_per_model_stage;
        return;
    }
    if (active) components_->ensure_model();
    frame_step_ = FrameStep::Move;
    progress_ = k_work_after_model;
}

void ExperimentalLiveStream::move_bins(std::uint64_t start, std::uint64_t end, double delta, float cos_phi,
                                       float sin_phi, const double* model_re, const double* model_im) noexcept {
    const std::int64_t half = static_cast<std::int64_t>(config_.analysis_frames() / 2);
    const Complex32* const reference = reference_rotation_.data();
    Complex32* const shifted = shifted_spectrum_.data();
    // A run is taken in chunks: the element-wise work of a chunk (rotated
    // residuals, landing bins and weights) is done first for all its bins, then
    // the moves add into the shifted spectrum in bin order. Every target
    // receives the same additions in the same order as one bin after the other.
    const float* const spectrum_floats = reinterpret_cast<const float*>(spectrum_.data());
    const float* const reference_floats = reinterpret_cast<const float*>(reference);
    float* const shifted_floats = reinterpret_cast<float*>(shifted);
    MoveChunk chunk;
    for (std::uint64_t first = start; first < end; first += k_move_chunk) {
        const int count = static_cast<int>(std::min<std::uint64_t>(k_move_chunk, end - first));
        const bool even = prepare_moves(spectrum_floats, reference_floats, model_re, model_im, first, count, delta,
                                        cos_phi, sin_phi, chunk);
        // Normally bin b lands at b + d for one whole number d over the chunk,
        // with both of its targets inside 0..N/2: the targets of consecutive
        // bins then interleave regularly and are updated element-wise.
        const double lowest = chunk.landing[0];
        if (even && std::isfinite(lowest) && lowest >= 0.0 &&
            lowest + static_cast<double>(count) <= static_cast<double>(half)) {
            const std::uint64_t target = static_cast<std::uint64_t>(lowest);
            add_regular_moves(chunk, count, reference_floats + 2 * target, shifted_floats + 2 * target);
            continue;
        }
        // Anything else (targets folded back at bin 0 or dropped beyond N/2,
        // uneven landings, non-finite positions) bin by bin. The target last
        // added to is held in a register and written back when another comes.
        std::uint64_t held_at = 0;
        float held_re = 0.0f, held_im = 0.0f;
        bool holding = false;
        for (int i = 0; i < count; ++i) {
            const Complex32 z(chunk.z_re[i], chunk.z_im[i]);
            const std::int64_t b0 = platform::saturating_cast<std::int64_t>(chunk.landing[i]);
            const double t = chunk.fraction[i];
            const std::int64_t targets[2] = {b0, b0 == std::numeric_limits<std::int64_t>::max() ? b0 : b0 + 1};
            const double weights[2] = {1.0 - t, t};
            for (int j = 0; j < 2; ++j) {
                const std::int64_t c = targets[j];
                if (weights[j] == 0.0) continue;
                if (c > half || c < -half) continue;
                const std::uint64_t at = static_cast<std::uint64_t>(c < 0 ? -c : c);
                const Complex32 zc = c >= 0 ? z : conjugate(z);
                const Complex32 moved = multiply(zc, conjugate(reference[at]));
                const float w = static_cast<float>(weights[j]);
                if (!holding || at != held_at) {
                    if (holding) shifted[held_at] = Complex32(held_re, held_im);
                    held_at = at;
                    held_re = shifted[at].real();
                    held_im = shifted[at].imag();
                    holding = true;
                }
                held_re = held_re + moved.real() * w;
                held_im = held_im + moved.imag() * w;
            }
        }
        if (holding) shifted[held_at] = Complex32(held_re, held_im);
    }
}

void ExperimentalLiveStream::move_step() noexcept {
    const std::uint64_t k_bins = config_.half_spectrum_bins();
    const std::uint64_t budget_per_call = (k_bins + 14) / 15;
    const std::uint64_t active = latched_shift_ != 0 ? peak_count_ : 0;
    if (active > 0) components_->ensure_model();
    const std::span<const double> model_re = components_->model_re();
    const std::span<const double> model_im = components_->model_im();
    if (active > 0 && (model_re.size() < k_bins || model_im.size() < k_bins)) {
        platform::fatal("window model spectrum covers the half spectrum", platform::to_text(model_re.size()));
    }
    const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);

    std::uint64_t budget = budget_per_call;
    while (budget > 0 && move_peak_index_ < active) {
        const std::uint64_t k = peaks_[move_peak_index_];
        std::uint64_t lo = 0, hi = 0;
        peak_region(move_peak_index_, lo, hi);
        const double delta = (ratio - 1.0) * bin_frequencies_[k];
        const double phi = phase_offsets_[k];
        // A peak without a carried phase turns by nothing: cos(0) = 1 and
        // sin(+-0) = +-0 exactly, with no need to ask the library.
        const float cos_phi = phi == 0.0 ? 1.0f : static_cast<float>(move_cos_[move_peak_index_]);
        const float sin_phi = phi == 0.0 ? static_cast<float>(phi) : static_cast<float>(move_sin_[move_peak_index_]);
        const std::uint64_t start = std::max(move_bin_cursor_, lo);
        const std::uint64_t end = std::min(hi, start + budget);
        move_bins(start, end, delta, cos_phi, sin_phi, model_re.data(), model_im.data());
        move_bin_cursor_ = end;
        budget -= end - start;
        if (end == hi) ++move_peak_index_;
    }

    if (move_peak_index_ < active) {
        progress_ = std::min<std::uint64_t>(progress_ + k_work_per_move_call, k_work_move_limit);
    } else {
        frame_step_ = FrameStep::Resynthesis;
        progress_ = k_work_after_move;
    }
}

void ExperimentalLiveStream::resynthesis_step() noexcept {
    // Without peaks or shift the frame passes unchanged (the bins above N/2
    // are 0 in both spectra).
    if (peak_count_ == 0 || latched_shift_ == 0)
        std::copy_n(spectrum_.data(), config_.half_spectrum_bins(), shifted_spectrum_.data());
    keep_as_previous_frame();
    inverse_transform_shifted_frame();
    frame_step_ = FrameStep::OverlapAdd;
    progress_ = k_work_after_resynthesis;
}

void ExperimentalLiveStream::overlap_add_step() noexcept {
    // The modelled partials play at the shifted frequencies.
    const bool bank = selected_count_ > 0 && latched_shift_ != 0;
    if (bank && components_->component_count() > 0) {
        const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);
        components_->prepare_synthesis(-static_cast<double>(config_.synthesis_frames()) / 2.0, ratio,
                                       std::span<const double>(selected_phases_).first(selected_count_));
    }
    overlap_add_frame(bank);

    frame_step_ = FrameStep::Finished;
    progress_ = k_work_per_frame;
}

void ExperimentalLiveStream::keep_as_previous_frame() noexcept {
    const std::uint64_t k_bins = config_.half_spectrum_bins();
    std::copy_n(spectrum_.data(), k_bins, previous_spectrum_.data());
    std::copy_n(magnitudes_.data(), k_bins, previous_magnitudes_.data());
    std::copy_n(peaks_.data(), peak_count_, previous_peaks_.data());
    previous_peak_count_ = peak_count_;
}

// The frame is resynthesised as a real signal: bins 0 and N/2 lose their
// imaginary parts and the bins above N/2 are taken as the conjugates of those
// below, which is what the real inverse transform (unscaled) assumes of the
// bins 0..N/2 it is given.
void ExperimentalLiveStream::inverse_transform_shifted_frame() noexcept {
    const std::uint64_t n = config_.analysis_frames();
    shifted_spectrum_[0] = Complex32(shifted_spectrum_[0].real(), 0.0f);
    shifted_spectrum_[n / 2] = Complex32(shifted_spectrum_[n / 2].real(), 0.0f);
    inverse_fft_.inverse(shifted_spectrum_.span().first(config_.half_spectrum_bins()), frame_scratch_.span());
}

// Overlap-adds the last g samples with their Hann weights, and the oscillator
// bank's samples when it plays. The ring of sums is taken as its two
// contiguous runs, from the read position to its end and then from its start.
void ExperimentalLiveStream::overlap_add_frame(bool bank) noexcept {
    const std::uint64_t n = config_.analysis_frames();
    const std::uint64_t g = config_.synthesis_frames();
    const double n_real = static_cast<double>(n);
    const float* const frame = frame_scratch_.data() + (n - g);
    const std::uint64_t first_run = g - ola_read_index_;
    struct Run {
        std::uint64_t from, count, slot;  // frame samples from..from+count go to slots slot..
    };
    const Run runs[2] = {{0, first_run, ola_read_index_}, {first_run, g - first_run, 0}};
    for (const Run& run : runs) {
        const std::uint64_t from = run.from, count = run.count;
        double* const sum = ola_sum_.data() + run.slot;
        const double* const synthesis = synthesis_window_.data() + from;
        const double* const hann = hann_window_.data() + from;
        if (bank) {
            // The oscillator bank's samples, in order.
            const std::span<const double> bank_samples = components_->next_samples(count);
            for (std::uint64_t i = 0; i < count; ++i) {
                double v = synthesis[i] * static_cast<double>(frame[from + i]) / n_real;
                v += hann[i] * bank_samples[i];
                sum[i] += v;
            }
        } else {
            overlap_add(synthesis, frame + from, n_real, sum, count);
        }
        add_weights(hann, ola_weight_.data() + run.slot, count);
    }
}

}  // namespace experimental_live
