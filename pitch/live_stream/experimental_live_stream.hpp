#pragma once

// The live pitch-shift stream: a mono signal moved by a whole number of
// semitones at a fixed latency. It keeps the last N input samples; every hop
// samples it analyses that frame, moves its spectrum by the pitch ratio
// (peak-locked regions plus a sinusoid model of the strongest partials) and
// overlap-adds the resynthesised last g samples into a small output queue.
//
// Prepare steps allocate everything; reset, process, drain and state copy
// never allocate, lock or throw.

#include <array>
#include <complex>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "pitch/live_stream/experimental_live_config.hpp"
#include "pitch/live_stream/experimental_live_errors.hpp"
#include "pitch/live_stream/live_schedule.hpp"
#include "pitch/live_stream/live_storage.hpp"
#include "platform/fft/real_fft.hpp"

namespace experimental_live {

namespace components {
class WindowComponents;
}

namespace testing {
struct LiveStreamAccess;
}

// The steps of one frame's work, in the order they run. Idle: no frame is
// under way; Finished: the steps are done and the frame awaits its
// finalisation (the overlap-add into the output), which the next frame start
// performs. The analysis runs in three steps (windowing and transform; the
// magnitudes, peaks and selection; the peaks' frequencies and phase offsets,
// in two calls of half the peaks each),
// the fit starts (Fit) and then runs each Gauss-Newton step's columns a
// group of components at a time (FitColumns) and its solve (FitStages), then
// its checks (FitStages), so does the fit on the recent samples (RecentFit, then
// RecentFitStages: the correlation, the Gram matrix, the solve, the
// decision), the model spectrum is built in stages of a quarter of the
// components each (Model) before the move, and the resynthesis ends with the
// overlap-add of the frame (OverlapAdd).
enum class FrameStep : std::uint8_t {
    Idle,
    Analysis,
    Peaks,
    Phases,
    Fit,
    FitColumns,
    FitStages,
    RecentFit,
    RecentFitStages,
    Model,
    Move,
    Resynthesis,
    OverlapAdd,
    Finished
};

// A component a frame's fit modelled: the bin of its peak, its fitted
// frequency and the amplitude it played.
struct FittedPartial {
    std::uint64_t bin = 0;
    double frequency = 0.0;
    std::complex<double> amplitude{};
    // How many frames in a row the fit has held this component.
    std::uint64_t frames = 0;
};

class ExperimentalLiveStream {
public:
    // Components of the sinusoid model a frame can select.
    static constexpr std::size_t k_max_selected_peaks = 12;
    static constexpr std::size_t k_selection_capacity = 24;
    // How much more a peak that continues a modelled partial weighs in the
    // selection than its magnitude.
    static constexpr double k_held_component_weight = 3.0;
    // How far from its peak's bin a fitted partial lies, at most, when it
    // models that peak's partial rather than a neighbour's skirt.
    static constexpr double k_own_partial_bins = 0.75;

    // prepare_with_hop_offset(config, 0).
    static std::expected<ExperimentalLiveStream, ExperimentalLivePrepareError> prepare(
        const ExperimentalLiveConfig& config);

    // Prepares a stream whose frame starts lie (hop_offset mod hop) samples later
    // than those of a stream prepared with offset 0: its output equals that of a
    // stream fed that many leading zeros first. The configuration is taken as
    // valid (it comes from ExperimentalLiveConfig::create). The only error is
    // Stream(StorageUnavailable { requested_samples }).
    static std::expected<ExperimentalLiveStream, ExperimentalLivePrepareError> prepare_with_hop_offset(
        const ExperimentalLiveConfig& config, std::uint64_t hop_offset);

    ExperimentalLiveStream(ExperimentalLiveStream&&) noexcept;
    ExperimentalLiveStream& operator=(ExperimentalLiveStream&&) noexcept;
    ExperimentalLiveStream(const ExperimentalLiveStream&) = delete;
    ExperimentalLiveStream& operator=(const ExperimentalLiveStream&) = delete;
    ~ExperimentalLiveStream();

    // Back to the prepared start (the hop epoch is kept).
    void reset() noexcept;

    // One output sample per input sample. Refuses, before consuming anything
    // and without changing anything, in this order: StreamDrained,
    // InputBlockTooLarge, OutputLengthMismatch, NonFiniteInput. input and output
    // may be the same samples (in-place processing).
    std::expected<void, CapoStreamProcessError> process(std::span<const float> input, std::span<float> output) noexcept;

    // process() as the second channel of a stereo pair whose first channel,
    // `leader`, processed the same samples just before (the same
    // configuration and hop epoch): where a peak of a frame is, in the
    // leader's same frame, a peak at the same bin with nearly the same
    // frequency and magnitude (both channels hold the same partial), the move
    // and the oscillators take the leader's phase offset for it instead of
    // this stream's own. The output phase of the partial then differs between
    // the channels by just what their inputs' phases differ, where two
    // offsets accumulated apart would turn any difference of the channels'
    // histories (hiss, an onset seen in one channel only) into a lasting
    // phase split. Frames the leader has not reached yet keep their own
    // offsets.
    std::expected<void, CapoStreamProcessError> process_following(const ExperimentalLiveStream& leader,
                                                                  std::span<const float> input,
                                                                  std::span<float> output) noexcept;

    // Flushes the stream: writes drain_frames() samples (the queued output, then
    // the response to zeros) and returns that count; 0 when already drained.
    // After a drain, process fails with StreamDrained until reset.
    std::expected<std::uint64_t, CapoStreamProcessError> drain(std::span<float> output) noexcept;

    // Takes over the running state of a stream prepared from an equal
    // configuration (same shift) and the same hop epoch; refuses with no change.
    std::expected<void, ExperimentalLiveStateCopyError> copy_processing_state_from(
        const ExperimentalLiveStream& source) noexcept;

    // Energy-weighted mean age, in frames, of the samples one frame analyses.
    double analysis_energy_age_frames() const noexcept;

    // Writes the configured shift; the next frame start latches it.
    void set_configured_shift(std::int8_t shift) noexcept { config_.set_shift(shift); }

    const ExperimentalLiveConfig& config() const noexcept { return config_; }
    std::uint64_t latency_frames() const noexcept { return config_.latency_frames(); }
    std::uint64_t drain_frames() const noexcept { return config_.drain_frames(); }
    std::uint64_t hop_epoch() const noexcept { return prime_samples_; }
    std::int8_t latched_shift() const noexcept { return latched_shift_; }
    bool drained() const noexcept { return drained_; }

private:
    friend struct testing::LiveStreamAccess;
    using Complex32 = std::complex<float>;

    ExperimentalLiveStream(const ExperimentalLiveConfig& config, std::uint64_t hop_offset,
                           platform::RealFft32 forward_fft, platform::RealFft32 inverse_fft);

    std::expected<void, CapoStreamPrepareError> obtain_tables() noexcept;
    std::expected<void, CapoStreamPrepareError> obtain_buffers() noexcept;
    void fill_tables() noexcept;
    void fill_skirt_bound() noexcept;
    void set_start_state() noexcept;

    void prime_epoch() noexcept;
    float pop_output() noexcept;
    void ingest(float sample) noexcept;
    void start_frame() noexcept;
    void schedule_next_step() noexcept;
    void finalize_frame() noexcept;
    void run_frame_step() noexcept;

    void analysis_step() noexcept;
    void peaks_step() noexcept;
    void phases_step() noexcept;
    void transform_frame() noexcept;
    void fit_frame_offset(std::span<const float> source, std::uint64_t oldest) noexcept;
    void fill_offset_fit() noexcept;
    void fill_offset_spectra() noexcept;
    void keep_previous_phase_offsets() noexcept;
    void find_peaks() noexcept;
    std::uint64_t add_hidden_peaks(std::uint64_t strict_count, double floor_level) noexcept;
    const FittedPartial* previous_component_at(bool continued, std::uint64_t bin) const noexcept;
    void select_strongest_peaks() noexcept;
    double selection_level(std::uint64_t i) const noexcept;
    bool continues_component(std::uint64_t k, std::uint64_t bins) const noexcept;
    bool modelled_partial(const FittedPartial& p, double floor_level) const noexcept;
    void measure_phase_advances(double alpha) noexcept;
    void phase_offsets_of_peaks(std::uint64_t first, std::uint64_t end, double alpha) noexcept;
    double peak_frequency(std::uint64_t i, double alpha) const noexcept;
    bool peak_onset(std::uint64_t i) const noexcept;
    bool match_previous_peak(std::uint64_t k, std::uint64_t& cursor, std::uint64_t& matched_bin) const noexcept;
    void wrap_phase_offsets() noexcept;
    std::uint64_t settled_component_frames() const noexcept;
    void drop_duplicate_starts() noexcept;
    bool same_start(std::uint64_t a, std::uint64_t b, std::uint64_t settled) const noexcept;
    void fit_step() noexcept;
    void fit_columns_step() noexcept;
    void fit_stage_step() noexcept;
    void keep_fitted_phases() noexcept;
    void recent_fit_step() noexcept;
    void recent_fit_stage_step() noexcept;
    void finish_recent_fit() noexcept;
    void turn_peaks() noexcept;
    bool awaiting_leader() const noexcept;
    void follow_leader_phases() noexcept;
    void publish_peak_phases() noexcept;
    void model_step() noexcept;
    void move_step() noexcept;
    void move_spill(std::uint64_t first, std::uint64_t end) noexcept;
    void fill_spill_transform() noexcept;
    void resynthesis_step() noexcept;
    void overlap_add_step() noexcept;
    void keep_as_previous_frame() noexcept;
    void inverse_transform_shifted_frame() noexcept;
    void overlap_add_frame(bool bank) noexcept;
    void add_frame_offset(double* sum, const double* weights, std::uint64_t from, std::uint64_t count) const noexcept;
    void move_bins(std::uint64_t start, std::uint64_t end, double delta, float cos_phi, float sin_phi,
                   const double* model_re, const double* model_im) noexcept;
    void peak_region(std::uint64_t peak_index, std::uint64_t& lo, std::uint64_t& hi) const noexcept;
    std::span<const float> frame_source() const noexcept;
    std::uint64_t frame_source_oldest() const noexcept;
    void copy_ring_to_snapshot(std::uint64_t first, std::uint64_t count) noexcept;

    ExperimentalLiveConfig config_;
    platform::RealFft32 forward_fft_;
    platform::RealFft32 inverse_fft_;
    std::unique_ptr<components::WindowComponents> components_;

    // Windows and tables.
    LiveStorage<float> analysis_window_;
    LiveStorage<double> synthesis_window_;
    LiveStorage<double> overlap_weights_;
    LiveStorage<Complex32> reference_rotation_;
    LiveStorage<float> offset_weights_;
    // The half spectra of the analysis window times v^j, j = 0, 1, 2, one
    // after the other (K bins each).
    LiveStorage<Complex32> offset_spectra_;
    // The window's transform W(j / 32) referred to the centre, for |j| up to
    // 32 k_spill_table_bins, at index j + 32 k_spill_table_bins.
    static constexpr std::uint64_t k_spill_table_bins = 24;
    LiveStorage<Complex32> spill_transform_;
    // The fit of an offset c0 + c1 v + c2 v^2, v = (i - offset_centre_) / N,
    // to the frame's samples under the weights offset_weights_ (a four-term
    // Blackman-Harris window over the frame, centred on it): the inverse of
    // the fit's Gram matrix.
    static constexpr std::size_t k_offset_terms = 3;
    double offset_centre_ = 0.0;
    double offset_inverse_gram_[k_offset_terms * k_offset_terms] = {};

    // Running buffers.
    LiveStorage<float> input_ring_;
    LiveStorage<double> ola_sum_;
    LiveStorage<double> ola_weight_;
    LiveStorage<float> output_fifo_;
    // With a shift, the frame's spectrum less its fitted offset's.
    LiveStorage<Complex32> spectrum_;
    LiveStorage<Complex32> shifted_spectrum_;
    LiveStorage<float> frame_scratch_;
    LiveStorage<Complex32> previous_spectrum_;
    LiveStorage<double> magnitudes_;
    LiveStorage<double> previous_magnitudes_;
    LiveStorage<double> bin_frequencies_;
    LiveStorage<double> phase_offsets_;
    LiveStorage<double> previous_phase_offsets_;
    // The phase at the window centre of the modelled component at each peak
    // of the newest frame (NaN at peaks no accepted fit modelled). Only the
    // previous frame's peaks are read, and every peak is written each frame.
    LiveStorage<double> component_phases_;
    LiveStorage<std::uint64_t> peaks_;
    LiveStorage<std::uint64_t> previous_peaks_;
    // Per peak: the analysis step's arguments and results of atan2 (then the
    // wrapped phase advance), and the sine and cosine of each peak's phase
    // offset for the move step, all evaluated in batches.
    LiveStorage<double> peak_turn_y_;
    LiveStorage<double> peak_turn_x_;
    LiveStorage<double> peak_turns_;
    LiveStorage<double> move_sin_;
    LiveStorage<double> move_cos_;
    // The final phase offsets of the peaks of the last two frames, with their
    // frequencies and magnitudes, in bin order, for a stereo follower
    // (process_following): frame f's at half f mod 2 (k entries each).
    struct PublishedPeak {
        std::uint64_t bin = 0;
        double frequency = 0.0;
        double magnitude = 0.0;
        double offset = 0.0;
    };
    struct PublishedFrame {
        std::uint64_t serial = ~std::uint64_t{0};
        std::uint64_t count = 0;
        std::int8_t latched_shift = 0;
    };
    LiveStorage<PublishedPeak> published_peaks_;
    std::array<PublishedFrame, 2> published_frames_{};
    // The leader of the process_following call under way (else none).
    const ExperimentalLiveStream* leader_ = nullptr;
    // In the amortised mode, the frame as it was at its start, at the ring's
    // places (the first hop samples are taken at the frame start, the rest by
    // the analysis).
    LiveStorage<float> snapshot_;

    // Scalar state.
    std::uint64_t prime_samples_ = 0;
    // Frames started since the last reset.
    std::uint64_t frame_serial_ = 0;
    std::uint64_t ring_write_index_ = 0;
    std::uint64_t samples_since_frame_ = 0;
    std::uint64_t ola_read_index_ = 0;
    std::uint64_t warmup_frames_left_ = 0;
    std::uint64_t fifo_read_index_ = 0;
    std::uint64_t fifo_write_index_ = 0;
    std::uint64_t fifo_count_ = 0;
    std::uint64_t previous_peak_count_ = 0;
    std::uint64_t snapshot_write_index_ = 0;
    std::uint64_t peak_count_ = 0;
    std::uint64_t selected_count_ = 0;
    std::uint64_t move_peak_index_ = 0;
    std::uint64_t move_bin_cursor_ = 0;
    // Where the frame's work stands and what its steps weigh.
    LiveSchedule schedule_;
    // The sample since the frame start from which the next step is due.
    std::uint64_t next_step_sample_ = 0;
    std::array<double, k_selection_capacity> selected_frequencies_{};
    std::array<double, k_selection_capacity> selected_phases_{};
    // The component phase its match held in the previous frame, by selected
    // peak (NaN without one).
    std::array<double, k_selection_capacity> selected_previous_phases_{};
    // The spectral fit's phase of each selected peak's component.
    std::array<double, k_selection_capacity> selected_fit_phases_{};
    // The amplitude its match's component played in the previous frame, by
    // selected peak (NaN without one); and the previous frame's components,
    // in bin order.
    std::array<std::complex<double>, k_selection_capacity> selected_previous_amplitudes_{};
    // How many frames in a row the fit has held its match's component, by
    // selected peak (0 without one).
    std::array<std::uint64_t, k_selection_capacity> selected_previous_frames_{};
    // The bin of its match's component, by selected peak (meaningful where
    // selected_previous_frames_ is not 0).
    std::array<std::uint64_t, k_selection_capacity> selected_previous_bins_{};
    std::array<FittedPartial, k_selection_capacity> previous_components_{};
    std::uint64_t previous_component_count_ = 0;
    std::array<std::uint64_t, k_selection_capacity> selected_peaks_{};
    // The most a single steady partial leaves d bins from the bin where it
    // peaks, over that peak's magnitude, for d = 0 .. k_skirt_reach (from
    // the analysis window's transform); and the hidden peaks of the frame
    // being analysed (at most k_max_hidden_peaks).
    static constexpr std::uint64_t k_skirt_reach = 8;
    static constexpr std::size_t k_max_hidden_peaks = 64;
    std::array<double, k_skirt_reach + 1> skirt_bound_{};
    // |W(0)|: the magnitude a component of amplitude A peaks at is |A| times it.
    double window_gain_ = 0.0;
    std::array<std::uint64_t, k_max_hidden_peaks> hidden_peaks_{};
    bool drained_ = false;
    FrameStep frame_step_ = FrameStep::Idle;
    std::int8_t latched_shift_ = 0;
    // The offset fitted to the frame and whether it was (with a shift): the
    // overlap-add puts it back unshifted.
    double frame_offset_[k_offset_terms] = {};
    bool frame_offset_taken_ = false;
};

}  // namespace experimental_live
