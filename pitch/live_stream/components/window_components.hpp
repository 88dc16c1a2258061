#pragma once

// The live stream's sinusoid model. The strongest peaks of an analysis frame
// are modelled as stationary real sinusoids seen through the stream's analysis
// window. The window's transform W is tabulated 32 times finer than the bin
// spacing once, at construction, so the model spectrum of any component can be
// evaluated cheaply at every bin. The model is fitted to a frame's spectrum
// (`fit`), refined on the most recent input samples (`fit_recent`), turned into
// a half spectrum that the stream subtracts before it moves the frame
// (`ensure_model`), and played back at a new pitch by a bank of complex
// oscillators (`prepare_synthesis`, `next_sample`).
//
// A component of frequency nu (in bins of the N-point transform) and complex
// amplitude A, referred to the window centre e, is the real sinusoid
//     x[n] = 2 Re(A e^(i 2 pi nu (n - e) / N)),
// whose centre-referred spectrum at bin k is A W(k - nu) + conj(A) W(k + nu).
//
// Construction is the only operation that allocates; everything else is
// noexcept and allocation-free, for use on the audio thread.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace experimental_live::components {

class WindowComponents;
struct ColumnTaps;
struct ColumnBand;

// Frequency-offset resolution of the tabulated window transform (entries per bin).
inline constexpr std::size_t k_table_oversampling = 32;
// Largest number of components one model holds.
inline constexpr std::size_t k_max_components = 24;
// Parameters of the spectral fit: real part, imaginary part and frequency per component.
inline constexpr std::size_t k_max_fit_parameters = 3 * k_max_components;

// Value and derivative (per bin of frequency) of the interpolated window transform.
struct ValueSlope {
    std::complex<double> value;
    std::complex<double> slope;
};

// Four-tap Catmull-Rom interpolation of the tabulated transform at a fixed
// fractional frequency offset. Evaluated at bin k it reads the four table
// entries at offsets[j] + k of the real and of the imaginary table.
struct Image {
    std::uint64_t offsets[4] = {0, 0, 0, 0};
    double value_weights[4] = {0.0, 0.0, 0.0, 0.0};
    double slope_weights[4] = {0.0, 0.0, 0.0, 0.0};

    // W and dW/df at (bin + frequency32 / 32) for the image's frequency32.
    // `bin` must lie in 0..=N/2 of the model's window (fatal otherwise).
    ValueSlope value_slope(const WindowComponents& table, std::uint64_t bin) const noexcept;
};

// Parts of the samples the staged recent fit correlates one at a time.
inline constexpr std::uint64_t k_recent_correlation_parts = 4;

// Pairs (c, d), d >= c, of components.
inline constexpr std::size_t k_max_component_pairs = k_max_components * (k_max_components + 1) / 2;

// Work space of recent_gram_matrix.
struct RecentGramWork {
    double diff[k_max_component_pairs];                // wrapped w_c - w_d
    double sum[k_max_component_pairs];                 // wrapped w_c + w_d
    double sine_arguments[4 * k_max_component_pairs];  // L diff / 2, diff / 2, L sum / 2, sum / 2
    double sines[4 * k_max_component_pairs];
    double turn_arguments[2 * k_max_component_pairs];  // tc diff, tc sum
    double turn_sin[2 * k_max_component_pairs];
    double turn_cos[2 * k_max_component_pairs];
};

// The Gram matrix of the basis 2 cos(w_c t), -2 sin(w_c t) (c < n) over the
// `span` samples t = tc - (span - 1) / 2 .. tc + (span - 1) / 2, in closed
// form through Dirichlet kernels, into g (2n x 2n, row stride 2n, both
// triangles). The sines and cosines of every pair are evaluated together in
// vector batches.
void recent_gram_matrix(const double* omega, std::size_t n, double span, double tc, double* g,
                        RecentGramWork& work) noexcept;

class WindowComponents {
public:
    // Tabulates the transform of `window` (length N, a power of two of at least
    // 2) with phases referred to sample `centre`, and allocates every work
    // array. A window length that is not a power of two, or memory that cannot
    // be obtained, is fatal.
    static WindowComponents create(std::span<const float> window, std::uint64_t centre);

    WindowComponents(WindowComponents&&) noexcept;
    WindowComponents& operator=(WindowComponents&&) noexcept;
    WindowComponents(const WindowComponents&) = delete;
    WindowComponents& operator=(const WindowComponents&) = delete;
    ~WindowComponents();

    // Taps for a frequency offset given in 1/32 bin: image(-32 nu) evaluates
    // W(k - nu), image(+32 nu) evaluates W(k + nu) at every bin k in 0..K-1.
    Image image(double frequency32) const noexcept;

    // Real part of the inner product of two complex vectors held as separate
    // real and imaginary parts: sum of a_re[i] b_re[i] + a_im[i] b_im[i]. The
    // four spans must have equal lengths (fatal otherwise). The summation order
    // is unspecified.
    static double dot(std::span<const double> a_re, std::span<const double> a_im, std::span<const double> b_re,
                      std::span<const double> b_im) noexcept;

    // Damped Gauss-Newton fit of amplitude and frequency of min(count, 24)
    // components to the frame's spectrum (at least K bins) referred to the
    // centre by `reference` (at least K entries). The coarse frequencies (bins,
    // ascending, at least min(count, 24) of them) are the starting point.
    // Each component's columns reach only the bins where the window's
    // sidelobe bound times its level in the spectrum stays above -60 dB of
    // the strongest component's level; beyond them its share of the fit's
    // model is left out.
    // Returns true when the fit is accepted; on refusal component_count() is 0.
    bool fit(std::span<const std::complex<float>> spectrum, std::span<const std::complex<float>> reference,
             std::span<const double> coarse_frequencies, std::size_t count) noexcept;

    // The same fit in stages, for an owner that spreads its cost over several
    // calls: begin_fit takes the arguments of fit and prepares it (the
    // spectrum and reference are not read afterwards); each continue_fit runs
    // the next stage: each of the k_gauss_newton_steps Gauss-Newton steps in
    // two (its columns and residual, then its solve and update), then the
    // final checks. The stages run exactly the operations of fit, in the
    // same order.
    enum class FitProgress : std::uint8_t { Running, Accepted, Refused };
    static constexpr int k_gauss_newton_steps = 4;
    static constexpr int k_fit_stages_before_checks = 2 * k_gauss_newton_steps;
    void begin_fit(std::span<const std::complex<float>> spectrum, std::span<const std::complex<float>> reference,
                   std::span<const double> coarse_frequencies, std::size_t count) noexcept;
    // Refused (component_count() 0) when no fit is under way.
    FitProgress continue_fit() noexcept;
    bool fit_in_progress() const noexcept { return fit_stage_ != k_fit_idle; }
    // A step's columns in parts, for an owner that spreads them further: when
    // the next stage is a step's columns, builds those of the components up
    // to (not including) `end` (at most component_count()) that are not built
    // yet, one component after the other in their order; the part that
    // builds the last component's columns (or continue_fit, which completes
    // the columns under way) also forms the residual and ends the stage.
    // Otherwise the same as continue_fit.
    FitProgress continue_fit_columns_through(std::size_t end) noexcept;
    // Components whose columns the step's columns under way has built (0
    // when none is under way).
    std::size_t fit_columns_built() const noexcept { return fit_column_cursor_; }

    // Refines the amplitudes (frequencies fixed) on the last `length` samples of
    // `ring` (N samples, oldest at write_index), referred to sample `centre`.
    // `length` must not exceed K and `ring` must hold N samples (fatal
    // otherwise). Returns true when accepted; on refusal component_count() is 0.
    bool fit_recent(std::span<const float> ring, std::uint64_t write_index, std::uint64_t centre,
                    std::uint64_t length) noexcept;

    // The same refinement in stages, for an owner that spreads its cost over
    // several calls: begin_recent_fit takes the arguments of fit_recent and
    // takes the samples and the buffer's peak level (the ring is not read
    // afterwards); each continue_recent_fit runs the next stage (the
    // correlation with the components over each of k_recent_correlation_parts
    // parts of the samples, their Gram matrix, the solve, then the decision).
    // The stages run exactly the operations of fit_recent, in the
    // same order. Starting either fit ends the other's stages under way.
    void begin_recent_fit(std::span<const float> ring, std::uint64_t write_index, std::uint64_t centre,
                          std::uint64_t length) noexcept;
    // Refused (component_count() 0) when no recent fit is under way.
    FitProgress continue_recent_fit() noexcept;
    bool recent_fit_in_progress() const noexcept { return recent_stage_ != RecentStage::Idle; }

    // Makes model_re()/model_im() the half spectrum of the current components;
    // recomputes only when the components changed since the last call. The
    // model is built from single-precision copies of the tables, to within
    // single-precision rounding of the double-precision formula, and leaves
    // out a component's share at the bins where both of its images stay below
    // 1e-5 (-100 dB) of the strongest component's peak |A| |W(0)|: the window's
    // sidelobes fall about 12 dB per octave, so a component's share reaches a
    // few hundred bins either side of it.
    void ensure_model() noexcept;

    // The same build in stages, for an owner that spreads its cost over
    // several calls: adds the shares of the components up to (not including)
    // `end` (at most component_count()) that are not added yet, one component
    // after the other in their order, so that each bin receives exactly the
    // additions of ensure_model in the same order. The first stage clears the
    // model; the stage that adds the last component (or ensure_model, which
    // completes a build under way) finishes it. Does nothing when the model is
    // built.
    void build_model_through(std::size_t end) noexcept;
    // Components whose shares a build under way has added (0 when none is).
    std::size_t model_components_added() const noexcept { return model_cursor_ == k_model_idle ? 0 : model_cursor_; }

    // Sets the oscillator of each component c below min(component_count(),
    // phases.size()) to play ratio times its frequency, starting start_offset
    // samples from the centre with its centre phase advanced by phases[c].
    void prepare_synthesis(double start_offset, double ratio, std::span<const double> phases) noexcept;

    // The oscillator bank's next sample (sum of 2 Re(A_c osc_c)); then advances it.
    double next_sample() noexcept;
    // The next `count` samples (at most the half spectrum's K), exactly what
    // `count` calls of next_sample() return, in a buffer valid until the next
    // call.
    std::span<const double> next_samples(std::size_t count) noexcept;

    // The fitted frequencies of the current components (component_count() entries).
    std::span<const double> refined_frequencies() const noexcept;

    // Takes over another model's components (frequencies, amplitudes, count),
    // its fit under way, if any (so that continue_fit resumes it there), and
    // its recent fit under way, if any (so that continue_recent_fit resumes it
    // there), and its model build under way, if any (so that
    // build_model_through resumes it there); a built model spectrum is rebuilt
    // at the next ensure_model().
    // Both models must have the same window length (fatal otherwise).
    void copy_components_from(const WindowComponents& source) noexcept;

    // Installs components directly (for an owner that restores a known model).
    // Refused, changing nothing, when the spans differ in length, hold more
    // than 24 entries, or a frequency is not finite.
    bool set_components(std::span<const double> frequencies, std::span<const std::complex<double>> amplitudes) noexcept;

    std::size_t component_count() const noexcept { return component_count_; }
    std::span<const std::complex<double>> amplitudes() const noexcept { return {amplitudes_, component_count_}; }
    // Replaces component c's amplitude (c below component_count()); the model
    // is built anew.
    void set_amplitude(std::size_t c, std::complex<double> amplitude) noexcept {
        amplitudes_[c] = amplitude;
        invalidate_model();
    }
    bool model_built() const noexcept { return model_built_; }

    std::uint64_t window_length() const noexcept { return window_length_; }
    std::uint64_t bin_count() const noexcept { return bin_count_; }
    std::uint64_t table_stride() const noexcept { return table_stride_; }

    // The tabulated transform: entry p*u + k holds W(k + p/32), u = table_stride().
    std::span<const double> transform_re() const noexcept;
    std::span<const double> transform_im() const noexcept;

    // The model half spectrum (K bins) as of the last ensure_model().
    std::span<const double> model_re() const noexcept;
    std::span<const double> model_im() const noexcept;

    // The bins the last fit used, ascending.
    std::span<const std::uint64_t> active_bins() const noexcept;

private:
    struct Storage;
    WindowComponents() noexcept;
    void add_model_from_full_table(const Image& negative, const Image& positive, double a, double b, std::size_t first,
                                   std::size_t count) noexcept;

    // The steps of fit (window_fit.cpp).
    bool refuse_fit() noexcept;
    void start_from_coarse_frequencies(std::span<const double> coarse_frequencies) noexcept;
    void refer_to_centre(std::span<const std::complex<float>> spectrum,
                         std::span<const std::complex<float>> reference) noexcept;
    void select_active_bins() noexcept;
    void measure_fit_reach() noexcept;
    ColumnBand fit_band(std::size_t component) const noexcept;
    void place_taps() noexcept;
    ColumnTaps column_taps(std::size_t component) const noexcept;
    void add_component_columns(std::size_t component, bool amplitude_columns_in_place = false) noexcept;
    void add_component_columns_without_amplitude(std::size_t component) noexcept;
    void start_columns() noexcept;
    void build_columns(int iteration, std::size_t end) noexcept;
    void finish_columns(int iteration) noexcept;
    bool solve_gauss_newton_step(int iteration) noexcept;
    void copy_fit_in_progress_from(const WindowComponents& source) noexcept;

    // The stages of fit_recent (window_recent_fit.cpp).
    bool correlate_with_components() noexcept;
    void recent_normal_equations() noexcept;
    void remove_constant_and_slope(double* gram, std::size_t n, double span, double tc) noexcept;
    bool solve_recent_normal_equations() noexcept;
    bool accept_recent_amplitudes() noexcept;
    void copy_recent_fit_in_progress_from(const WindowComponents& source) noexcept;
    void copy_model_from(const WindowComponents& source) noexcept;
    void add_component_to_model(std::size_t component) noexcept;
    std::pair<std::int64_t, std::int64_t> model_band(std::size_t component) const noexcept;
    std::pair<std::int64_t, std::int64_t> model_band(std::size_t component, double strongest) const noexcept;
    double strongest_amplitude() const noexcept;
    // The components changed: the model is to be built anew.
    void invalidate_model() noexcept {
        model_built_ = false;
        model_cursor_ = k_model_idle;
    }
    void apply_damped_step() noexcept;
    bool frequencies_in_order() const noexcept;
    bool fits_better_than_no_model() noexcept;

    std::uint64_t window_length_ = 0;
    std::uint64_t bin_count_ = 0;
    std::uint64_t table_stride_ = 0;
    std::size_t component_count_ = 0;
    std::size_t active_count_ = 0;
    bool model_built_ = false;
    // The components a model build under way has added, or idle when none is.
    static constexpr std::size_t k_model_idle = ~std::size_t{0};
    std::size_t model_cursor_ = k_model_idle;

    // The staged fit: the next stage of the Gauss-Newton steps (2 i: the
    // columns of step i, 2 i + 1: its solve), then the final checks, or
    // idle; and the frequencies the first step started from.
    static constexpr int k_fit_checks = k_fit_stages_before_checks;
    static constexpr int k_fit_idle = k_fit_checks + 1;
    int fit_stage_ = k_fit_idle;
    std::size_t fit_column_cursor_ = 0;  // components whose columns the stage under way has built
    double fit_first_frequencies_[k_max_components] = {};
    // How many bins either side of each component its columns reach in the
    // fit under way (see measure_fit_reach).
    std::int64_t fit_reach_[k_max_components] = {};

    // The staged recent fit: its next stage, or idle; and what its stages
    // share (the normal equations travel in the storage's normal matrix,
    // projection and solution, the samples in its recent samples).
    enum class RecentStage : std::uint8_t { Correlation, Gram, Solve, Decision, Idle };
    RecentStage recent_stage_ = RecentStage::Idle;
    std::uint64_t recent_part_ = 0;  // parts of the samples correlated
    std::uint64_t recent_length_ = 0;
    double recent_span_ = 0.0;
    double recent_t0_ = 0.0;
    double recent_peak_ = 0.0;
    // The samples' sum and their first moment about the span's middle: the
    // recent fit takes a constant and a slope beside the components.
    double recent_sum_ = 0.0;
    double recent_moment_ = 0.0;
    double recent_omega_[k_max_components] = {};

    double frequencies_[k_max_components] = {};
    std::complex<double> amplitudes_[k_max_components] = {};
    std::complex<double> saved_amplitudes_[k_max_components] = {};
    std::complex<double> oscillators_[k_max_components] = {};
    std::complex<double> rotators_[k_max_components] = {};
    Image taps_[2 * k_max_components] = {};

    // Tables and work arrays (aligned, allocated once by create).
    Storage* storage_ = nullptr;
};

}  // namespace experimental_live::components
