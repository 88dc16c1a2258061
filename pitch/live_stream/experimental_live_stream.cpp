#include "pitch/live_stream/experimental_live_stream.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "platform/batch_math.hpp"
#include "platform/fatal.hpp"
#include "platform/portable_math.hpp"
#include "platform/text_form.hpp"

namespace experimental_live {

namespace {

// A step remains to be run.
inline bool step_in_flight(FrameStep step) noexcept { return step != FrameStep::Idle && step != FrameStep::Finished; }

// Sine and cosine of one angle through the platform's own kernels: the
// tables below then have the same bits on every platform (the C runtimes'
// sin and cos differ in their last bits).
double sine(double x) noexcept {
    double s = 0.0;
    platform::batch_math::sin(&x, &s, 1);
    return s;
}

double cosine(double x) noexcept {
    double s = 0.0, c = 0.0;
    platform::batch_math::sin_cos(&x, &s, &c, 1);
    return c;
}

// Where a frame's overlap-add weights peak, as a share of its last g samples.
constexpr double k_overlap_weight_peak = 0.25;

// The overlap-add weight of sample l of a frame's last g samples: 0 at l = 0,
// rising as sin^2 to 1 at k_overlap_weight_peak g, then falling as cos^2 to 0
// at g. Each output sample is the weighted mean of what the g / hop frames
// covering it resynthesised there. A frame's resynthesis is the less
// faithful the later the sample (towards the frame's end the analysis window
// falls to 0, and what the moved regions misplace gathers there), so the
// weights lean on each frame's earlier samples while still spreading over all
// g of them. On a steady tone whose partials lie closer together than the
// regions resolve, about a third less energy then lands away from its
// partials than with Hann weights. The price is a little more pre-echo in the
// last two milliseconds before an attack: the frames that have seen it weigh
// more there.
double overlap_weight(std::uint64_t l, std::uint64_t g) noexcept {
    const double pi = std::numbers::pi;
    const double at = static_cast<double>(l);
    const double peak = k_overlap_weight_peak * static_cast<double>(g);
    if (at < peak) {
        const double s = sine((pi / 2.0) * at / peak);
        return s * s;
    }
    const double c = cosine((pi / 2.0) * (at - peak) / (static_cast<double>(g) - peak));
    return c * c;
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
    stream.fill_offset_spectra();
    stream.fill_spill_transform();
    stream.set_start_state();
    stream.prime_epoch();
    return stream;
}

ExperimentalLiveStream::ExperimentalLiveStream(const ExperimentalLiveConfig& config, std::uint64_t hop_offset,
                                               platform::RealFft32 forward_fft, platform::RealFft32 inverse_fft)
    : config_(config),
      forward_fft_(std::move(forward_fft)),
      inverse_fft_(std::move(inverse_fft)),
      prime_samples_(hop_offset % config.hop_frames()),
      schedule_(config.analysis_frames()) {}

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
                    obtain(overlap_weights_, g, error) && obtain(reference_rotation_, k, error) &&
                    obtain(offset_weights_, n, error) && obtain(offset_spectra_, 3 * k, error) &&
                    obtain(spill_transform_, 64 * k_spill_table_bins + 1, error);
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
    const bool ok =
        obtain(input_ring_, n, error) && obtain(ola_sum_, g, error) && obtain(ola_weight_, g, error) &&
        obtain(output_fifo_, hop, error) && obtain(spectrum_, n, error) && obtain(shifted_spectrum_, n, error) &&
        obtain(frame_scratch_, n, error) && obtain(previous_spectrum_, n, error) && obtain(magnitudes_, k, error) &&
        obtain(previous_magnitudes_, k, error) && obtain(bin_frequencies_, k, error) &&
        obtain(phase_offsets_, k, error) && obtain(previous_phase_offsets_, k, error) &&
        obtain(component_phases_, k, error) && obtain(peaks_, k, error) && obtain(previous_peaks_, k, error) &&
        (!config_.amortize_frame_work() || obtain(snapshot_, n, error)) &&
        // Work arrays of the batched per-peak trigonometry.
        obtain(peak_turn_y_, k, error) && obtain(peak_turn_x_, k, error) && obtain(peak_turns_, k, error) &&
        obtain(move_sin_, k, error) && obtain(move_cos_, k, error) && obtain(published_peaks_, 2 * k, error);
    if (!ok) return std::unexpected(error);
    return {};
}

// The skirt of a steady partial through the analysis window: for each
// distance d from the bin where it peaks (the partial lies within half a bin
// of it), the largest |W(d - f)| / |W(-f)| over offsets f in [-1/2, 1/2],
// with W the window's transform (its magnitude is even in the frequency).
// About two hundred transforms of N samples, once per stream: their sines and
// cosines come from the platform's vector kernels a block at a time (the
// scalar library's, one call per sample, made this table a large share of
// preparing a stream, several times larger under the Windows runtime), and
// have the same bits on every platform.
void ExperimentalLiveStream::fill_skirt_bound() noexcept {
    const std::uint64_t n = config_.analysis_frames();
    auto transform_magnitude = [&](double bins) {
        constexpr std::size_t k_block = 256;
        double angle[k_block], sin_block[k_block], cos_block[k_block];
        double re = 0.0, im = 0.0;
        const double step = k_two_pi * bins / static_cast<double>(n);
        for (std::uint64_t first = 0; first < n; first += k_block) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(k_block, n - first));
            for (std::size_t j = 0; j < count; ++j) angle[j] = step * static_cast<double>(first + j);
            platform::batch_math::sin_cos(angle, sin_block, cos_block, count);
            for (std::size_t j = 0; j < count; ++j) {
                const double w = static_cast<double>(analysis_window_[first + j]);
                re += w * cos_block[j];
                im -= w * sin_block[j];
            }
        }
        return platform::portable_math::hypot(re, im);
    };
    constexpr int offsets = 10;
    double centre[offsets + 1];
    for (int o = 0; o <= offsets; ++o) centre[o] = transform_magnitude(0.5 * o / offsets);
    window_gain_ = centre[0];
    for (std::uint64_t d = 0; d <= k_skirt_reach; ++d) {
        double bound = 0.0;
        for (int o = -offsets; o <= offsets; ++o) {
            const double f = 0.5 * o / offsets;
            bound = std::max(bound, transform_magnitude(static_cast<double>(d) - f) / centre[o < 0 ? -o : o]);
        }
        skirt_bound_[d] = bound;
    }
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
            const double s = sine((pi / 2.0) * static_cast<double>(i) / static_cast<double>(e));
            w = s * s;
        } else {
            w = cosine(pi * static_cast<double>(i - e) / static_cast<double>(g));
        }
        analysis_window_[i] = static_cast<float>(w);
    }
    fill_offset_fit();
    for (std::uint64_t l = 0; l < g; ++l) {
        const double weight = overlap_weight(l, g);
        overlap_weights_[l] = weight;
        synthesis_window_[l] = weight / static_cast<double>(analysis_window_[n - g + l]);
    }
    fill_skirt_bound();
    for (std::uint64_t k = 0; k < k_bins; ++k) {
        const double angle = k_two_pi * static_cast<double>(k) * static_cast<double>(e) / static_cast<double>(n);
        double s = 0.0, c = 0.0;
        platform::batch_math::sin_cos(&angle, &s, &c, 1);
        reference_rotation_[k] = Complex32(static_cast<float>(c), static_cast<float>(s));
    }
}

// The offset fit's weights and the inverse of its Gram matrix: the sums of
// q v^(j + k) over the frame, inverted by Gauss-Jordan elimination.
void ExperimentalLiveStream::fill_offset_fit() noexcept {
    const std::uint64_t n = config_.analysis_frames();
    const double step = k_two_pi / static_cast<double>(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = step * static_cast<double>(i);
        offset_weights_[i] =
            static_cast<float>(0.35875 - 0.48829 * cosine(x) + 0.14128 * cosine(2.0 * x) - 0.01168 * cosine(3.0 * x));
    }
    offset_centre_ = static_cast<double>(n) / 2.0;
    constexpr std::size_t m = k_offset_terms;
    double moments[2 * m - 1] = {};
    for (std::uint64_t i = 0; i < n; ++i) {
        const double v = (static_cast<double>(i) - offset_centre_) / static_cast<double>(n);
        double power = static_cast<double>(offset_weights_[i]);
        for (double& moment : moments) {
            moment += power;
            power *= v;
        }
    }
    double gram[m][2 * m] = {};
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t j = 0; j < m; ++j) gram[r][j] = moments[r + j];
        gram[r][m + r] = 1.0;
    }
    for (std::size_t p = 0; p < m; ++p) {
        const double pivot = gram[p][p];
        for (double& x : gram[p]) x /= pivot;
        for (std::size_t r = 0; r < m; ++r) {
            if (r == p) continue;
            const double factor = gram[r][p];
            for (std::size_t j = 0; j < 2 * m; ++j) gram[r][j] -= factor * gram[p][j];
        }
    }
    for (std::size_t r = 0; r < m; ++r)
        for (std::size_t j = 0; j < m; ++j) offset_inverse_gram_[r * m + j] = gram[r][m + j];
}

// The spectra of the analysis window times v^j, through the frame scratch.
void ExperimentalLiveStream::fill_offset_spectra() noexcept {
    const std::uint64_t n = config_.analysis_frames();
    const std::uint64_t k_bins = config_.half_spectrum_bins();
    for (std::size_t j = 0; j < k_offset_terms; ++j) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const double v = (static_cast<double>(i) - offset_centre_) / static_cast<double>(n);
            double power = 1.0;  // v^j, each product rounded once
            for (std::size_t p = 0; p < j; ++p) power *= v;
            frame_scratch_[i] = static_cast<float>(static_cast<double>(analysis_window_[i]) * power);
        }
        forward_fft_.forward(frame_scratch_.span(), offset_spectra_.span().subspan(j * k_bins, k_bins));
    }
    frame_scratch_.fill(0.0f);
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
    previous_component_count_ = 0;
    snapshot_write_index_ = 0;
    peak_count_ = 0;
    selected_count_ = 0;
    move_peak_index_ = 0;
    move_bin_cursor_ = 0;
    schedule_.reset();
    next_step_sample_ = 0;
    frame_serial_ = 0;
    published_frames_ = {};
    drained_ = false;
    frame_step_ = FrameStep::Idle;
    latched_shift_ = config_.shift();
    std::fill(std::begin(frame_offset_), std::end(frame_offset_), 0.0);
    frame_offset_taken_ = false;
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
    component_phases_.fill(0.0);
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

std::expected<void, CapoStreamProcessError> ExperimentalLiveStream::process_following(
    const ExperimentalLiveStream& leader, std::span<const float> input, std::span<float> output) noexcept {
    const bool alike = &leader != this && leader.config_.analysis_frames() == config_.analysis_frames() &&
                       leader.config_.hop_frames() == config_.hop_frames() && leader.prime_samples_ == prime_samples_;
    leader_ = alike ? &leader : nullptr;
    auto processed = process(input, output);
    leader_ = nullptr;
    return processed;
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
        while (step_in_flight(frame_step_) && samples_since_frame_ >= next_step_sample_ && !awaiting_leader())
            run_frame_step();
    }
}

// The sample since the frame start from which the next step is due. Only a
// step changes it, so each sample just compares its count with the sample
// found once per step.
void ExperimentalLiveStream::schedule_next_step() noexcept {
    next_step_sample_ = schedule_.due_sample(config_.hop_frames(), config_.staggered());
}

void ExperimentalLiveStream::start_frame() noexcept {
    if (!config_.amortize_frame_work()) {
        ++frame_serial_;
        latched_shift_ = config_.shift();
        move_peak_index_ = 0;
        move_bin_cursor_ = 0;
        schedule_.reset();
        frame_step_ = schedule_.frame_step();
        while (step_in_flight(frame_step_)) run_frame_step();
        finalize_frame();
        return;
    }
    while (step_in_flight(frame_step_)) run_frame_step();
    if (frame_step_ == FrameStep::Finished) finalize_frame();
    ++frame_serial_;
    latched_shift_ = config_.shift();
    // The frame's oldest hop samples go to the snapshot now: the ring
    // overwrites them during the hop. The rest stays in the ring until the next
    // frame start, and the analysis copies it there.
    snapshot_write_index_ = ring_write_index_;
    copy_ring_to_snapshot(0, config_.hop_frames());
    move_peak_index_ = 0;
    move_bin_cursor_ = 0;
    // Until the peaks are found and the fit starts, the previous frame's peak
    // count and fit weigh this frame's steps.
    schedule_.start_frame();
    schedule_.weigh_peaks(peak_count_, latched_shift_ != 0);
    frame_step_ = schedule_.frame_step();
    schedule_next_step();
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
    component_phases_.copy_from(source.component_phases_);
    previous_peaks_.copy_from(source.previous_peaks_);
    previous_peak_count_ = source.previous_peak_count_;
    previous_components_ = source.previous_components_;
    previous_component_count_ = source.previous_component_count_;
    frame_serial_ = source.frame_serial_;
    drained_ = source.drained_;

    if (config_.amortize_frame_work()) {
        snapshot_.copy_from(source.snapshot_);
        latched_shift_ = source.latched_shift_;
        frame_step_ = source.frame_step_;
        snapshot_write_index_ = source.snapshot_write_index_;
        // Between the resynthesis and the overlap-add the frame waits in the scratch.
        if (frame_step_ == FrameStep::OverlapAdd) frame_scratch_.copy_from(source.frame_scratch_);
        // From the analysis to the overlap-add the frame's offset waits to be put back.
        std::copy(std::begin(source.frame_offset_), std::end(source.frame_offset_), frame_offset_);
        frame_offset_taken_ = source.frame_offset_taken_;
        // Between the phases' two calls the upper half's advances wait in the peaks' turns.
        if (frame_step_ == FrameStep::Phases) peak_turns_.copy_from(source.peak_turns_);
        peak_count_ = source.peak_count_;
        selected_count_ = source.selected_count_;
        move_peak_index_ = source.move_peak_index_;
        move_bin_cursor_ = source.move_bin_cursor_;
        schedule_ = source.schedule_;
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
        selected_previous_phases_ = source.selected_previous_phases_;
        selected_fit_phases_ = source.selected_fit_phases_;
        selected_previous_amplitudes_ = source.selected_previous_amplitudes_;
        selected_previous_frames_ = source.selected_previous_frames_;
        selected_previous_bins_ = source.selected_previous_bins_;
        selected_peaks_ = source.selected_peaks_;
        components_->copy_components_from(*source.components_);
        // The receiver's own staggering decides when the next step is due.
        schedule_next_step();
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
        case FrameStep::FitColumns: fit_columns_step(); break;
        case FrameStep::FitStages: fit_stage_step(); break;
        case FrameStep::RecentFit: recent_fit_step(); break;
        case FrameStep::RecentFitStages: recent_fit_stage_step(); break;
        case FrameStep::Model: model_step(); break;
        case FrameStep::Move: move_step(); break;
        case FrameStep::Resynthesis: resynthesis_step(); break;
        case FrameStep::OverlapAdd: overlap_add_step(); break;
        case FrameStep::Idle:
        case FrameStep::Finished: break;
    }
    // The step has reported to the schedule, which names the next one.
    if (step_in_flight(frame_step_)) frame_step_ = schedule_.frame_step();
    if (config_.amortize_frame_work()) schedule_next_step();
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

// The bins peak i moves: from halfway between it and the peak below it (or
// 0 Hz, for the lowest peak) up to halfway between it and the peak above it
// (or the top bin, for the highest peak). The bins under the lowest peak's
// region lie nearer 0 Hz than any peak: the move leaves them in place.
void ExperimentalLiveStream::peak_region(std::uint64_t peak_index, std::uint64_t& lo,
                                         std::uint64_t& hi) const noexcept {
    const std::uint64_t k = peaks_[peak_index];
    lo = ((peak_index == 0 ? 0 : peaks_[peak_index - 1]) + k + 1) / 2;
    hi = peak_index + 1 == peak_count_ ? config_.half_spectrum_bins() : (k + peaks_[peak_index + 1] + 1) / 2;
}

}  // namespace experimental_live
