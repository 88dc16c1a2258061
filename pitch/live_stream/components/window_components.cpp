#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/model_kernels.hpp"
#include "platform/aligned_buffer.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/fft/complex_fft.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {

template <typename T>
using AlignedArray = platform::AlignedBuffer<T>;

namespace {

// Storage of the tables and the fits; a failure stops the program.
template <typename T>
AlignedArray<T> storage(std::size_t count) {
    AlignedArray<T> array = AlignedArray<T>::allocate(count);
    if (count != 0 && array.data() == nullptr)
        platform::fatal("window component storage unavailable", platform::to_text(count));
    return array;
}

constexpr double k_two_pi = 2.0 * std::numbers::pi;
// Bins always fitted (the lowest ones), and the half-width of the bins
// around each component.
constexpr std::size_t k_low_bins = 8;
constexpr std::int64_t k_bins_around_component = 8;
// Every column of the fit starts on a 64-byte boundary.
constexpr std::size_t k_column_alignment = 8;
// Columns orthogonalised together (a few kilobytes each).
constexpr std::size_t k_block_columns = k_max_block_columns;

std::size_t round_up(std::size_t value, std::size_t multiple) noexcept {
    return (value + multiple - 1) / multiple * multiple;
}

// Whole offsets the single-precision copy of the table holds beyond 0 and N/2.
constexpr std::int64_t k_folded_margin = 2;

// round(x) half away from zero, limited to 0..limit; NaN gives 0.
std::int64_t rounded_bin(double x, std::int64_t limit) noexcept {
    if (!(x > 0.0)) return 0;  // also NaN
    const double r = std::round(x);
    if (r >= static_cast<double>(limit)) return limit;
    return static_cast<std::int64_t>(r);
}

double clamp_step(double x, double limit) noexcept {
    // x is finite here (a non-finite step refuses the fit before any update).
    if (x < -limit) return -limit;
    if (x > limit) return limit;
    return x;
}

struct Evaluated {
    double vr, vi, sr, si;
};

// Value and slope of one image at bin k, in tap order 0..3.
[[gnu::always_inline]] inline Evaluated evaluate(const Image& image, const double* table_re,
                                                 const double* table_im, std::uint64_t k) noexcept {
    const double* r0 = table_re + image.offsets[0] + k;
    const double* r1 = table_re + image.offsets[1] + k;
    const double* r2 = table_re + image.offsets[2] + k;
    const double* r3 = table_re + image.offsets[3] + k;
    const double* i0 = table_im + image.offsets[0] + k;
    const double* i1 = table_im + image.offsets[1] + k;
    const double* i2 = table_im + image.offsets[2] + k;
    const double* i3 = table_im + image.offsets[3] + k;
    const double* c = image.value_weights;
    const double* s = image.slope_weights;
    return {c[0] * *r0 + c[1] * *r1 + c[2] * *r2 + c[3] * *r3,
            c[0] * *i0 + c[1] * *i1 + c[2] * *i2 + c[3] * *i3,
            s[0] * *r0 + s[1] * *r1 + s[2] * *r2 + s[3] * *r3,
            s[0] * *i0 + s[1] * *i1 + s[2] * *i2 + s[3] * *i3};
}

// The phasors of every component advanced together over the recent samples.
// Each component runs exactly its own sequence of products and sums (the
// lanes never mix), so the sums equal those of one component at a time; the
// components only share the loop so that their multiplication chains overlap.
constexpr std::size_t k_recent_lanes = 8;
struct RecentPhasors {
    alignas(64) double phase_re[k_max_components];
    alignas(64) double phase_im[k_max_components];
    alignas(64) double step_re[k_max_components];
    alignas(64) double step_im[k_max_components];
    alignas(64) double sum_cos[k_max_components];
    alignas(64) double sum_sin[k_max_components];
};
static_assert(k_max_components == 3 * k_recent_lanes);

using RecentLanes [[gnu::vector_size(k_recent_lanes * sizeof(double))]] = double;

template <std::size_t G>
[[gnu::always_inline]] inline void correlate_groups(RecentPhasors& bank, const double* samples,
                                                    std::uint64_t length) noexcept {
    RecentLanes ph_re[G], ph_im[G], st_re[G], st_im[G], sc[G], ss[G];
    for (std::size_t g = 0; g < G; ++g) {
        std::memcpy(&ph_re[g], bank.phase_re + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&ph_im[g], bank.phase_im + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&st_re[g], bank.step_re + g * k_recent_lanes, sizeof(RecentLanes));
        std::memcpy(&st_im[g], bank.step_im + g * k_recent_lanes, sizeof(RecentLanes));
        sc[g] = RecentLanes{};
        ss[g] = RecentLanes{};
    }
    for (std::uint64_t i = 0; i < length; ++i) {
        const double x = samples[i];
        for (std::size_t g = 0; g < G; ++g) {
            sc[g] += x * ph_re[g];
            ss[g] += x * ph_im[g];
            const RecentLanes next_re = ph_re[g] * st_re[g] - ph_im[g] * st_im[g];
            const RecentLanes next_im = ph_re[g] * st_im[g] + ph_im[g] * st_re[g];
            ph_re[g] = next_re;
            ph_im[g] = next_im;
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        std::memcpy(bank.sum_cos + g * k_recent_lanes, &sc[g], sizeof(RecentLanes));
        std::memcpy(bank.sum_sin + g * k_recent_lanes, &ss[g], sizeof(RecentLanes));
    }
}

// lanes is a multiple of k_recent_lanes up to k_max_components; lanes beyond
// the components hold zero phasors and stay zero.
QUORL_TARGET_CLONES("avx512f", "avx2", "default") void correlate_recent(
    RecentPhasors& bank, const double* samples, std::uint64_t length, std::size_t lanes) noexcept {
    switch (lanes / k_recent_lanes) {
        case 1: correlate_groups<1>(bank, samples, length); break;
        case 2: correlate_groups<2>(bank, samples, length); break;
        case 3: correlate_groups<3>(bank, samples, length); break;
        default: break;
    }
}

}  // namespace

// The tables an instance reads and never writes after they are built.
struct TransformTables {
    AlignedArray<double> transform_re, transform_im;  // 32 u each
    // The tables' offsets -2 .. N/2 + 2 rounded to nearest single precision,
    // read by ensure_model only: the model is only ever used in single
    // precision, and every other offset it needs is a conjugate of one of
    // these (see model_kernels.hpp). Row p holds W(c + p/32) for c in
    // -2 .. N/2 + 2 at p * folded_stride + c + 2: about 0.5 MB at N = 4096,
    // small enough to stay in the second-level cache between frames.
    std::size_t folded_stride = 0;
    AlignedArray<float> folded_re, folded_im;  // 32 * folded_stride each
    bool transform_finite = false;  // no table entry is infinite or NaN
};

struct WindowComponents::Storage {
    const FitKernels* kernels = nullptr;
    const ModelKernels* model_kernels = nullptr;

    // The tabulated transform, shared by every instance built from the same
    // window and centre (see shared_tables).
    std::shared_ptr<const TransformTables> tables;
    AlignedArray<double> target_re, target_im;        // K: the centre-referred half spectrum
    AlignedArray<std::uint8_t> bin_mask;              // K
    AlignedArray<std::uint64_t> active_bins;          // K
    // The active bins as runs of consecutive bins.
    struct Run {
        std::size_t first_bin, first_index, length;
    };
    Run runs[k_max_components + 1] = {};
    std::size_t run_count = 0;
    // The fit's columns over the active bins, column j at j * column_stride.
    std::size_t column_capacity = 0;
    std::size_t column_stride = 0;
    AlignedArray<double> jacobian_re, jacobian_im;      // 72 * column_capacity
    AlignedArray<double> residual_re, residual_im;      // column_capacity
    AlignedArray<double> active_target_re, active_target_im;  // column_capacity
    AlignedArray<double> active_model_re, active_model_im;    // column_capacity
    // A copy of the first step's amplitude columns, where the fit's columns
    // hold them: the second step starts from the same frequencies (the first
    // cannot move them) and so has the same amplitude columns. The second
    // step swaps this array in as its columns.
    AlignedArray<double> first_columns_re, first_columns_im;  // 72 * column_capacity
    AlignedArray<double> normal_matrix;                 // 72 * 72
    AlignedArray<double> projection, solution;          // 72 each
    AlignedArray<std::uint8_t> zero_column;             // 72: column known to be exactly zero
    double initial_norm[k_max_fit_parameters] = {};     // column norms before orthogonalisation
    double pending[k_max_fit_parameters] = {};          // coefficient against the last source
    std::size_t sources[k_max_fit_parameters] = {};     // unit columns so far, ascending
    AlignedArray<double> recent_samples;                // K
    RecentGramWork gram_work;                           // fit_recent's pairs of components
    AlignedArray<double> bank_samples;                  // K: next_samples' output
    AlignedArray<double> model_re, model_im;            // K
};

// ---------------------------------------------------------------------------
// Construction and ownership

namespace {

// Builds the tables of a window with centre e: W(m / 32) for m in 0..32N is
// the transform of the zero-padded window, rotated so that phases refer to
// the centre.
std::shared_ptr<const TransformTables> build_tables(std::span<const float> window, std::uint64_t centre,
                                                    std::size_t u) {
    const std::size_t n = window.size();
    auto tables = std::make_shared<TransformTables>();
    TransformTables& t = *tables;
    const std::size_t long_length = k_table_oversampling * n;
    auto plan = platform::ComplexFft64::plan(long_length);
    if (!plan) platform::fatal("window component transform unavailable", platform::to_string(plan.error()));
    std::vector<std::complex<double>> buffer(long_length);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = {static_cast<double>(window[i]), 0.0};
    plan->forward(buffer, buffer);
    const std::uint64_t centre_mod = centre % long_length;
    for (std::size_t m = 0; m < long_length; ++m) {
        // The rotation angle reduced exactly in integers: 2 pi (m e mod 32N) / 32N.
        const std::uint64_t turn =
            static_cast<std::uint64_t>((static_cast<unsigned __int128>(m) * centre_mod) % long_length);
        const double angle = k_two_pi * static_cast<double>(turn) / static_cast<double>(long_length);
        const double c = std::cos(angle), sn = std::sin(angle);
        const double re = buffer[m].real(), im = buffer[m].imag();
        buffer[m] = {re * c - im * sn, re * sn + im * c};
    }

    t.transform_re = storage<double>(k_table_oversampling * u);
    t.transform_im = storage<double>(k_table_oversampling * u);
    for (std::size_t p = 0; p < k_table_oversampling; ++p) {
        for (std::size_t k = 0; k < u; ++k) {
            const auto& value = buffer[(p + k_table_oversampling * k) % long_length];
            t.transform_re[p * u + k] = value.real();
            t.transform_im[p * u + k] = value.imag();
        }
    }
    const auto half = static_cast<std::int64_t>(n / 2);
    t.folded_stride = static_cast<std::size_t>(half + 2 * k_folded_margin + 1);
    t.folded_re = storage<float>(k_table_oversampling * t.folded_stride);
    t.folded_im = storage<float>(k_table_oversampling * t.folded_stride);
    for (std::size_t p = 0; p < k_table_oversampling; ++p) {
        for (std::int64_t c = -k_folded_margin; c <= half + k_folded_margin; ++c) {
            // W is periodic in N: offset c is table column c mod N.
            const auto column = static_cast<std::size_t>((c % static_cast<std::int64_t>(n) + static_cast<std::int64_t>(n)) %
                                                         static_cast<std::int64_t>(n));
            const std::size_t at = p * t.folded_stride + static_cast<std::size_t>(c + k_folded_margin);
            t.folded_re[at] = static_cast<float>(t.transform_re[p * u + column]);
            t.folded_im[at] = static_cast<float>(t.transform_im[p * u + column]);
        }
    }

    t.transform_finite = true;
    for (std::size_t i = 0; i < k_table_oversampling * u; ++i)
        if (!std::isfinite(t.transform_re[i]) || !std::isfinite(t.transform_im[i])) t.transform_finite = false;

    return tables;
}

// Every instance built from the same window and centre shares one set of
// tables: the stereo transposer's two streams, and the plug-in's instances at
// one rate. That halves their memory, and the second stream of a pair finds
// the rows the first has just read still in the cache. Instances are built
// off the audio thread, so a lock here is harmless; the registry only holds
// weak references, the tables go with their last instance.
std::shared_ptr<const TransformTables> shared_tables(std::span<const float> window, std::uint64_t centre,
                                                     std::size_t u) {
    struct Entry {
        std::vector<float> window;
        std::uint64_t centre;
        std::weak_ptr<const TransformTables> tables;
    };
    static std::mutex mutex;
    static std::vector<Entry> entries;
    const std::lock_guard lock(mutex);
    std::erase_if(entries, [](const Entry& e) { return e.tables.expired(); });
    for (const Entry& e : entries) {
        if (e.centre != centre || e.window.size() != window.size()) continue;
        // Bit patterns, so that -0 and NaN windows match only themselves.
        if (std::memcmp(e.window.data(), window.data(), window.size() * sizeof(float)) != 0) continue;
        if (auto tables = e.tables.lock()) return tables;
    }
    auto tables = build_tables(window, centre, u);
    entries.push_back({std::vector<float>(window.begin(), window.end()), centre, tables});
    return tables;
}

}  // namespace

WindowComponents::WindowComponents() noexcept = default;

WindowComponents::WindowComponents(WindowComponents&& other) noexcept { *this = std::move(other); }

WindowComponents& WindowComponents::operator=(WindowComponents&& other) noexcept {
    if (this == &other) return *this;
    window_length_ = other.window_length_;
    bin_count_ = other.bin_count_;
    table_stride_ = other.table_stride_;
    component_count_ = other.component_count_;
    active_count_ = other.active_count_;
    model_built_ = other.model_built_;
    std::copy(std::begin(other.frequencies_), std::end(other.frequencies_), frequencies_);
    std::copy(std::begin(other.amplitudes_), std::end(other.amplitudes_), amplitudes_);
    std::copy(std::begin(other.saved_amplitudes_), std::end(other.saved_amplitudes_),
              saved_amplitudes_);
    std::copy(std::begin(other.oscillators_), std::end(other.oscillators_), oscillators_);
    std::copy(std::begin(other.rotators_), std::end(other.rotators_), rotators_);
    std::copy(std::begin(other.taps_), std::end(other.taps_), taps_);
    std::swap(storage_, other.storage_);
    return *this;
}

WindowComponents::~WindowComponents() { delete storage_; }

WindowComponents WindowComponents::create(std::span<const float> window, std::uint64_t centre) {
    const std::size_t n = window.size();
    if (n < 2 || (n & (n - 1)) != 0)
        platform::fatal("window component length must be a power of two", platform::to_text(n));

    WindowComponents out;
    out.window_length_ = n;
    out.bin_count_ = n / 2 + 1;
    out.table_stride_ = 3 * n / 2 + 2;
    out.storage_ = new (std::nothrow) Storage{};
    if (out.storage_ == nullptr) platform::fatal("window component storage unavailable");
    Storage& s = *out.storage_;
    s.kernels = &best_fit_kernels();
    s.model_kernels = &best_model_kernels();

    s.tables = shared_tables(window, centre, out.table_stride_);

    const std::size_t bins = out.bin_count_;
    s.target_re = storage<double>(bins);
    s.target_im = storage<double>(bins);
    s.bin_mask = storage<std::uint8_t>(bins);
    s.active_bins = storage<std::uint64_t>(bins);
    // At most the low bins plus 17 per component take part in a fit.
    const std::size_t most_active =
        std::min<std::size_t>(bins, k_low_bins + (2 * k_bins_around_component + 1) * k_max_components);
    s.column_capacity = round_up(most_active, k_column_alignment);
    s.jacobian_re = storage<double>(k_max_fit_parameters * s.column_capacity);
    s.jacobian_im = storage<double>(k_max_fit_parameters * s.column_capacity);
    s.residual_re = storage<double>(s.column_capacity);
    s.residual_im = storage<double>(s.column_capacity);
    s.active_target_re = storage<double>(s.column_capacity);
    s.active_target_im = storage<double>(s.column_capacity);
    s.active_model_re = storage<double>(s.column_capacity);
    s.active_model_im = storage<double>(s.column_capacity);
    s.first_columns_re = storage<double>(k_max_fit_parameters * s.column_capacity);
    s.first_columns_im = storage<double>(k_max_fit_parameters * s.column_capacity);
    s.normal_matrix = storage<double>(k_max_fit_parameters * k_max_fit_parameters);
    s.projection = storage<double>(k_max_fit_parameters);
    s.solution = storage<double>(k_max_fit_parameters);
    s.zero_column = storage<std::uint8_t>(k_max_fit_parameters);
    s.recent_samples = storage<double>(bins);
    s.bank_samples = storage<double>(bins);
    s.model_re = storage<double>(bins);
    s.model_im = storage<double>(bins);
    out.component_count_ = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Taps

Image WindowComponents::image(double frequency32) const noexcept {
    Image out;
    const std::int64_t d = platform::saturating_floor<std::int64_t>(frequency32);
    const double f = frequency32 - std::floor(frequency32);
    const auto mask = static_cast<__int128>(window_length_ - 1);
    for (int j = 0; j < 4; ++j) {
        // Wide enough that a saturated floor cannot overflow.
        const __int128 q = static_cast<__int128>(d) - 1 + j;
        const auto phase = static_cast<std::uint64_t>(q & 31);
        const auto whole = static_cast<std::uint64_t>((q >> 5) & mask);
        out.offsets[j] = phase * table_stride_ + whole;
    }
    const double f2 = f * f;
    const double f3 = f2 * f;
    out.value_weights[0] = -0.5 * f + f2 - 0.5 * f3;
    out.value_weights[1] = 1.0 - 2.5 * f2 + 1.5 * f3;
    out.value_weights[2] = 0.5 * f + 2.0 * f2 - 1.5 * f3;
    out.value_weights[3] = -0.5 * f2 + 0.5 * f3;
    out.slope_weights[0] = 32.0 * (-0.5 + 2.0 * f - 1.5 * f2);
    out.slope_weights[1] = 32.0 * (-5.0 * f + 4.5 * f2);
    out.slope_weights[2] = 32.0 * (0.5 + 4.0 * f - 4.5 * f2);
    out.slope_weights[3] = 32.0 * (-f + 1.5 * f2);
    return out;
}

ValueSlope Image::value_slope(const WindowComponents& table, std::uint64_t bin) const noexcept {
    if (bin >= table.bin_count()) platform::fatal("window transform bin out of range", platform::to_text(bin));
    const Evaluated e = evaluate(*this, table.transform_re().data(), table.transform_im().data(), bin);
    return {{e.vr, e.vi}, {e.sr, e.si}};
}

double WindowComponents::dot(std::span<const double> a_re, std::span<const double> a_im,
                             std::span<const double> b_re, std::span<const double> b_im) noexcept {
    const std::size_t n = a_re.size();
    if (a_im.size() != n || b_re.size() != n || b_im.size() != n)
        platform::fatal("dot of vectors of different lengths", platform::to_text(n));
    return best_fit_kernels().dot(a_re.data(), a_im.data(), b_re.data(), b_im.data(), n);
}

// ---------------------------------------------------------------------------
// Model spectrum

// How one image of a component reads the single-precision copy of the table
// over the bins: its taps are the grid points q_j = d - 1 + j (in 1/32 bin),
// at bin k the offsets (q_j + 32 k) / 32. Within the copy's offsets that is
// the row q_j mod 32 read forwards; below them, by W(-f) = conj W(f), the
// conjugate of row (-q_j) mod 32 read backwards from offset floor(-q_j / 32);
// above them, by periodicity as well, the same backwards from N plus that.
// Each of the three readings serves an interval of bins.
namespace {

struct FoldedImage {
    enum Mode { Forwards, BelowZero, AboveHalf, Count };
    std::int64_t first[Count], last[Count];  // bins each reading serves (inclusive)
    std::int64_t d;
};

FoldedImage fold_image(double frequency32, std::int64_t length) noexcept {
    FoldedImage out;
    const std::int64_t d = platform::saturating_floor<std::int64_t>(frequency32);
    out.d = d;
    const std::int64_t half = length / 2;
    const std::int64_t m = k_folded_margin;
    // Far outside any frequency a fit accepts: no reading serves, and the
    // model falls back to the full table.
    const std::int64_t limit = std::int64_t{1} << 40;
    if (d < -limit || d > limit) {
        for (int mode = 0; mode < FoldedImage::Count; ++mode) {
            out.first[mode] = 1;
            out.last[mode] = 0;
        }
        return out;
    }
    // Arithmetic shifts: floor division by 32.
    const std::int64_t forwards_low = (d - 1) >> 5, forwards_high = (d + 2) >> 5;
    const std::int64_t mirrored_high = (1 - d) >> 5, mirrored_low = (-d - 2) >> 5;
    out.first[FoldedImage::Forwards] = -m - forwards_low;
    out.last[FoldedImage::Forwards] = half + m - forwards_high;
    out.first[FoldedImage::BelowZero] = mirrored_high - half - m;
    out.last[FoldedImage::BelowZero] = mirrored_low + m;
    out.first[FoldedImage::AboveHalf] = length + mirrored_high - half - m;
    out.last[FoldedImage::AboveHalf] = length + mirrored_low + m;
    return out;
}

// The reading that serves bin k longest, and the first bin after it; Count
// when none serves k (then the end is the next bin any reading serves).
std::pair<int, std::int64_t> reading_at(const FoldedImage& image, std::int64_t k, std::int64_t end) noexcept {
    int best = FoldedImage::Count;
    std::int64_t best_end = k;
    for (int mode = 0; mode < FoldedImage::Count; ++mode) {
        if (image.first[mode] <= k && k <= image.last[mode] && image.last[mode] + 1 > best_end) {
            best = mode;
            best_end = image.last[mode] + 1;
        }
    }
    if (best != FoldedImage::Count) return {best, std::min(best_end, end)};
    std::int64_t next = end;
    for (int mode = 0; mode < FoldedImage::Count; ++mode)
        if (image.first[mode] > k && image.first[mode] <= image.last[mode]) next = std::min(next, image.first[mode]);
    return {FoldedImage::Count, next};
}

}  // namespace

void WindowComponents::ensure_model() noexcept {
    if (model_built_) return;
    model_built_ = true;
    Storage& s = *storage_;
    const std::size_t bins = bin_count_;
    std::fill_n(s.model_re.data(), bins, 0.0);
    std::fill_n(s.model_im.data(), bins, 0.0);
    const auto length = static_cast<std::int64_t>(window_length_);
    const auto end = static_cast<std::int64_t>(bins);
    for (std::size_t c = 0; c < component_count_; ++c) {
        taps_[c] = image(-32.0 * frequencies_[c]);
        taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
        const Image* images[2] = {&taps_[c], &taps_[k_max_components + c]};
        const FoldedImage folded[2] = {fold_image(-32.0 * frequencies_[c], length),
                                       fold_image(32.0 * frequencies_[c], length)};
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        std::int64_t k = 0;
        while (k < end) {
            const auto [negative_mode, negative_end] = reading_at(folded[0], k, end);
            const auto [positive_mode, positive_end] = reading_at(folded[1], k, end);
            const std::int64_t piece_end = std::min(negative_end, positive_end);
            const auto first = static_cast<std::size_t>(k);
            const auto count = static_cast<std::size_t>(piece_end - k);
            if (negative_mode == FoldedImage::Count || positive_mode == FoldedImage::Count) {
                add_model_from_full_table(*images[0], *images[1], a, b, first, count);
            } else {
                ModelImage model_images[2];
                const int modes[2] = {negative_mode, positive_mode};
                for (int side = 0; side < 2; ++side) {
                    ModelImage& mi = model_images[side];
                    const std::int64_t d = folded[side].d;
                    for (int j = 0; j < 4; ++j) {
                        const std::int64_t q = d - 1 + j;
                        std::int64_t row = 0, column = 0;
                        switch (modes[side]) {
                            case FoldedImage::Forwards: row = q & 31; column = (q >> 5) + k; break;
                            case FoldedImage::BelowZero: row = (-q) & 31; column = ((-q) >> 5) - k; break;
                            default: row = (-q) & 31; column = length + ((-q) >> 5) - k; break;
                        }
                        const std::size_t at = static_cast<std::size_t>(row) * s.tables->folded_stride +
                                               static_cast<std::size_t>(column + k_folded_margin);
                        mi.re[j] = s.tables->folded_re.data() + at;
                        mi.im[j] = s.tables->folded_im.data() + at;
                        mi.weights[j] = images[side]->value_weights[j];
                    }
                    mi.mirrored = modes[side] != FoldedImage::Forwards;
                }
                s.model_kernels->add_component_model(s.model_re.data() + first, s.model_im.data() + first,
                                                     model_images[0], model_images[1], a, b, count);
            }
            k = piece_end;
        }
    }
}

// The model update of the kernels at bins first .. first + count - 1, read
// from the full table (entries rounded to single precision as the copy
// rounds them): for frequencies no fit accepts, which the copy does not reach.
void WindowComponents::add_model_from_full_table(const Image& negative, const Image& positive, double a, double b,
                                                 std::size_t first, std::size_t count) noexcept {
    Storage& s = *storage_;
    const float fa = static_cast<float>(a), fb = static_cast<float>(b);
    for (std::size_t k = first; k < first + count; ++k) {
        float values[2][2];
        const Image* images[2] = {&negative, &positive};
        for (int side = 0; side < 2; ++side) {
            const Image& im = *images[side];
            float w[4];
            for (int j = 0; j < 4; ++j) w[j] = static_cast<float>(im.value_weights[j]);
            float t_re[4], t_im[4];
            for (int j = 0; j < 4; ++j) {
                t_re[j] = static_cast<float>(s.tables->transform_re[im.offsets[j] + k]);
                t_im[j] = static_cast<float>(s.tables->transform_im[im.offsets[j] + k]);
            }
            values[side][0] = w[0] * t_re[0] + w[1] * t_re[1] + w[2] * t_re[2] + w[3] * t_re[3];
            values[side][1] = w[0] * t_im[0] + w[1] * t_im[1] + w[2] * t_im[2] + w[3] * t_im[3];
        }
        const float u = values[0][0], wi = values[0][1], v = values[1][0], x = values[1][1];
        s.model_re[k] += static_cast<double>(fa * (u + v) - fb * (wi - x));
        s.model_im[k] += static_cast<double>(fb * (u - v) + fa * (wi + x));
    }
}

// ---------------------------------------------------------------------------
// Spectral fit

bool WindowComponents::fit(std::span<const std::complex<float>> spectrum,
                           std::span<const std::complex<float>> reference,
                           std::span<const double> coarse_frequencies, std::size_t count) noexcept {
    const std::size_t bins = bin_count_;
    if (spectrum.size() < bins) platform::fatal("fit spectrum shorter than the half spectrum", platform::to_text(spectrum.size()));
    if (reference.size() < bins) platform::fatal("fit reference shorter than the half spectrum", platform::to_text(reference.size()));
    const std::size_t n = std::min(count, k_max_components);
    if (coarse_frequencies.size() < n) platform::fatal("fewer coarse frequencies than components", platform::to_text(coarse_frequencies.size()));

    Storage& s = *storage_;
    const FitKernels& kern = *s.kernels;
    const double* table_re = s.tables->transform_re.data();
    const double* table_im = s.tables->transform_im.data();

    // 1. Start from the coarse frequencies with zero amplitudes.
    model_built_ = false;
    component_count_ = n;
    std::copy_n(coarse_frequencies.data(), n, frequencies_);
    std::fill(std::begin(amplitudes_), std::end(amplitudes_), std::complex<double>{});

    // 2. The frame referred to the centre (product in single precision).
    for (std::size_t k = 0; k < bins; ++k) {
        const float xr = spectrum[k].real(), xi = spectrum[k].imag();
        const float rr = reference[k].real(), ri = reference[k].imag();
        s.target_re[k] = static_cast<double>(xr * rr - xi * ri);
        s.target_im[k] = static_cast<double>(xr * ri + xi * rr);
    }

    // 3. Bins taking part: the lowest ones and those around each component.
    std::fill_n(s.bin_mask.data(), bins, std::uint8_t{0});
    const auto last_bin = static_cast<std::int64_t>(bins - 1);
    for (std::size_t k = 0; k < std::min(k_low_bins, bins); ++k) s.bin_mask[k] = 1;
    for (std::size_t c = 0; c < n; ++c) {
        const std::int64_t centre_bin = rounded_bin(frequencies_[c], last_bin + k_bins_around_component + 1);
        const std::int64_t lo = std::max<std::int64_t>(0, centre_bin - k_bins_around_component);
        const std::int64_t hi = std::min(last_bin, centre_bin + k_bins_around_component);
        for (std::int64_t k = lo; k <= hi; ++k) s.bin_mask[static_cast<std::size_t>(k)] = 1;
    }
    std::size_t m = 0;
    s.run_count = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        if (s.bin_mask[k] == 0) continue;
        if (m == 0 || s.active_bins[m - 1] + 1 != k) s.runs[s.run_count++] = {k, m, 0};
        ++s.runs[s.run_count - 1].length;
        s.active_bins[m++] = k;
    }
    active_count_ = m;

    // Columns are padded with zeros to a whole number of vectors; the kernels
    // then run over the padded length, where the zeros add nothing.
    const std::size_t stride = round_up(m, k_column_alignment);
    s.column_stride = stride;
    const std::size_t p = 3 * n;
    for (std::size_t i = 0; i < m; ++i) {
        s.active_target_re[i] = s.target_re[s.active_bins[i]];
        s.active_target_im[i] = s.target_im[s.active_bins[i]];
    }
    for (std::size_t i = m; i < stride; ++i) {
        s.active_target_re[i] = 0.0;
        s.active_target_im[i] = 0.0;
        s.residual_re[i] = 0.0;
        s.residual_im[i] = 0.0;
    }

    auto refuse = [this]() noexcept {
        component_count_ = 0;
        return false;
    };

    auto column_taps = [this, table_re, table_im](std::size_t c) noexcept {
        const Image& neg = taps_[c];
        const Image& pos = taps_[k_max_components + c];
        ColumnTaps ct{table_re, table_im, {}, {}, {}, {}, {}, {}};
        for (int j = 0; j < 4; ++j) {
            ct.negative_offsets[j] = neg.offsets[j];
            ct.negative_values[j] = neg.value_weights[j];
            ct.negative_slopes[j] = neg.slope_weights[j];
            ct.positive_offsets[j] = pos.offsets[j];
            ct.positive_values[j] = pos.value_weights[j];
            ct.positive_slopes[j] = pos.slope_weights[j];
        }
        return ct;
    };

    // Columns 3c, 3c + 1, 3c + 2 of component c and its share of the model,
    // from the taps of its current frequency.
    auto add_columns = [&s, this, &column_taps](std::size_t c, std::size_t stride) noexcept {
        const ColumnTaps ct = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        double* ar = s.jacobian_re.data() + (3 * c) * stride;
        double* ai = s.jacobian_im.data() + (3 * c) * stride;
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            s.kernels->component_columns(ct, run.first_bin, run.length, a, b, ar + i, ai + i,
                                         ar + stride + i, ai + stride + i, ar + 2 * stride + i,
                                         ai + 2 * stride + i, s.active_model_re.data() + i,
                                         s.active_model_im.data() + i);
        }
    };

    // The same for a component whose amplitude is zero, when its taps and the
    // table are finite: the frequency column is then zero (0 times a finite
    // slope) and the share of the model exactly nothing (the model, +0 here,
    // only ever gains signed zeros), so only the amplitude columns remain.
    auto add_columns_without_amplitude = [&s, &column_taps, &add_columns](std::size_t c, std::size_t m,
                                                                           std::size_t stride) noexcept {
        const ColumnTaps ct = column_taps(c);
        bool finite = s.tables->transform_finite;
        for (int j = 0; j < 4; ++j) {
            finite = finite && std::isfinite(ct.negative_values[j]) && std::isfinite(ct.negative_slopes[j]) &&
                     std::isfinite(ct.positive_values[j]) && std::isfinite(ct.positive_slopes[j]);
        }
        if (!finite) return add_columns(c, stride);
        double* ar = s.jacobian_re.data() + (3 * c) * stride;
        double* ai = s.jacobian_im.data() + (3 * c) * stride;
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            s.kernels->component_amplitude_columns(ct, run.first_bin, run.length, ar + i, ai + i,
                                                   ar + stride + i, ai + stride + i);
        }
        std::fill_n(ar + 2 * stride, m, 0.0);
        std::fill_n(ai + 2 * stride, m, 0.0);
    };

    // The same for a component whose amplitude columns are already in place
    // (unchanged taps): only the frequency column and the model share.
    auto add_frequency_column = [&s, this, &column_taps](std::size_t c, std::size_t stride) noexcept {
        const ColumnTaps ct = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        double* ar = s.jacobian_re.data() + (3 * c) * stride;
        double* ai = s.jacobian_im.data() + (3 * c) * stride;
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            s.kernels->component_frequency_column(ct, run.first_bin, run.length, a, b, ar + i, ai + i,
                                                  ar + stride + i, ai + stride + i, ar + 2 * stride + i,
                                                  ai + 2 * stride + i, s.active_model_re.data() + i,
                                                  s.active_model_im.data() + i);
        }
    };

    // The frequencies of the first step's taps.
    double first_frequencies[k_max_components] = {};

    double* const r_matrix = s.normal_matrix.data();
    const double half_length = static_cast<double>(window_length_) / 2.0;

    // 4. Four damped Gauss-Newton steps.
    for (int iteration = 0; iteration < 4; ++iteration) {
        if (iteration == 1) {
            // The first step's amplitude columns become this step's.
            s.jacobian_re.swap(s.first_columns_re);
            s.jacobian_im.swap(s.first_columns_im);
        }
        // 4.1 Taps at the current frequencies.
        for (std::size_t c = 0; c < n; ++c) {
            taps_[c] = image(-32.0 * frequencies_[c]);
            taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
        }
        for (std::size_t j = 0; j < p; ++j) {
            std::fill(s.jacobian_re.data() + j * stride + m, s.jacobian_re.data() + (j + 1) * stride, 0.0);
            std::fill(s.jacobian_im.data() + j * stride + m, s.jacobian_im.data() + (j + 1) * stride, 0.0);
        }
        // 4.2 Columns and model at the active bins.
        std::fill_n(s.active_model_re.data(), m, 0.0);
        std::fill_n(s.active_model_im.data(), m, 0.0);
        if (iteration == 0) {
            // Every amplitude is zero here.
            for (std::size_t c = 0; c < n; ++c) {
                add_columns_without_amplitude(c, m, stride);
                std::memcpy(s.first_columns_re.data() + 3 * c * stride, s.jacobian_re.data() + 3 * c * stride,
                            2 * stride * sizeof(double));
                std::memcpy(s.first_columns_im.data() + 3 * c * stride, s.jacobian_im.data() + 3 * c * stride,
                            2 * stride * sizeof(double));
            }
            std::copy_n(frequencies_, n, first_frequencies);
        } else if (iteration == 1) {
            // With zero amplitudes the first step held every frequency
            // column at zero: the frequencies moved only where they were
            // clamped into range.
            for (std::size_t c = 0; c < n; ++c) {
                if (std::memcmp(&frequencies_[c], &first_frequencies[c], sizeof(double)) != 0) {
                    add_columns(c, stride);
                    continue;
                }
                add_frequency_column(c, stride);
            }
        } else {
            for (std::size_t c = 0; c < n; ++c) add_columns(c, stride);
        }
        // 4.3 Residual.
        for (std::size_t i = 0; i < m; ++i) {
            s.residual_re[i] = s.active_target_re[i] - s.active_model_re[i];
            s.residual_im[i] = s.active_target_im[i] - s.active_model_im[i];
        }
        // 4.4 Modified Gram-Schmidt with one conditional second pass.
        //
        // Each column j is orthogonalised against the earlier unit columns
        // ("sources") in order, x_j -= dot(q_i, x_j) q_i, each update fused
        // with the inner product against the next source. The columns are
        // taken in blocks small enough to stay in the first-level cache: a
        // block is first caught up with every source found before it (each
        // source read once for the whole block, the block's columns updated
        // independently of each other), then finished column by column, each
        // new source being applied at once to the rest of the block. Every
        // column still sees exactly the sequence of updates that
        // column-by-column order gives it. Columns that are exactly zero (held
        // frequencies) and columns found dependent are not sources: their
        // coefficients and updates would all be zero.
        std::fill_n(r_matrix, p * p, 0.0);
        double* const xr_base = s.jacobian_re.data();
        double* const xi_base = s.jacobian_im.data();
        auto column_re = [xr_base, stride](std::size_t j) noexcept { return xr_base + j * stride; };
        auto column_im = [xi_base, stride](std::size_t j) noexcept { return xi_base + j * stride; };
        for (std::size_t j = 0; j < p; j += k_max_block_columns) {
            const std::size_t count = std::min(k_max_block_columns, p - j);
            const double* norm_re[k_max_block_columns];
            const double* norm_im[k_max_block_columns];
            for (std::size_t l = 0; l < count; ++l) {
                norm_re[l] = column_re(j + l);
                norm_im[l] = column_im(j + l);
            }
            kern.squared_norms(norm_re, norm_im, count, s.initial_norm + j, stride);
            for (std::size_t l = 0; l < count; ++l) s.initial_norm[j + l] = std::sqrt(s.initial_norm[j + l]);
        }
        for (std::size_t j = 0; j < p; ++j) {
            const double rho0 = s.initial_norm[j];
            s.zero_column[j] = 0;
            if (rho0 < 1e-12) {
                // Dependent before any work: an amplitude column refuses; a
                // frequency column is held still in this step.
                if (j % 3 != 2) return refuse();
                std::fill_n(column_re(j), stride, 0.0);
                std::fill_n(column_im(j), stride, 0.0);
                s.zero_column[j] = 1;
                r_matrix[j * p + j] = 1.0;
                s.projection[j] = 0.0;
            }
        }
        std::size_t source_count = 0;
        // The sources' columns in the order they were found, and the
        // coefficients a sweep records for each of them.
        const double* source_re[k_max_fit_parameters];
        const double* source_im[k_max_fit_parameters];
        double sweep_coefficients[k_max_fit_parameters * k_block_columns];
        for (std::size_t block = 0; block < p; block += k_block_columns) {
            const std::size_t block_end = std::min(p, block + k_block_columns);
            if (source_count > 0) {
                // Catch up with all sources but the last, whose update stays pending.
                std::size_t live[k_block_columns];
                double* live_re[k_block_columns];
                double* live_im[k_block_columns];
                double coefficients[k_block_columns];
                std::size_t live_count = 0;
                for (std::size_t k = block; k < block_end; ++k) {
                    if (s.zero_column[k] != 0) continue;
                    live[live_count] = k;
                    live_re[live_count] = column_re(k);
                    live_im[live_count] = column_im(k);
                    ++live_count;
                }
                kern.sweep_columns(live_re, live_im, live_count, source_re, source_im, source_count,
                                   sweep_coefficients, coefficients, stride);
                for (std::size_t t = 0; t + 1 < source_count; ++t) {
                    const std::size_t i = s.sources[t];
                    const double* recorded = sweep_coefficients + t * k_block_columns;
                    for (std::size_t l = 0; l < live_count; ++l) r_matrix[i * p + live[l]] += recorded[l];
                }
                for (std::size_t l = 0; l < live_count; ++l) s.pending[live[l]] = coefficients[l];
            }
            for (std::size_t j = block; j < block_end; ++j) {
                if (s.zero_column[j] != 0) continue;
                double* xr = column_re(j);
                double* xi = column_im(j);
                const double rho0 = s.initial_norm[j];
                // First pass: only the last source's update is still outstanding.
                double remaining_sq;
                if (source_count == 0) {
                    remaining_sq = kern.dot(xr, xi, xr, xi, stride);
                } else {
                    const std::size_t last = s.sources[source_count - 1];
                    r_matrix[last * p + j] += s.pending[j];
                    remaining_sq = kern.subtract_and_dot(xr, xi, column_re(last), column_im(last),
                                                         s.pending[j], xr, xi, stride);
                }
                // Second pass, column by column, when the first lost too much.
                const double remaining = std::sqrt(remaining_sq);
                if (source_count > 0 && (std::isnan(remaining) || remaining < 0.7071067811865476 * rho0)) {
                    double* const column_re_j[1] = {xr};
                    double* const column_im_j[1] = {xi};
                    double last_coefficient = 0.0;
                    kern.sweep_columns(column_re_j, column_im_j, 1, source_re, source_im, source_count,
                                       sweep_coefficients, &last_coefficient, stride);
                    for (std::size_t t = 0; t + 1 < source_count; ++t)
                        r_matrix[s.sources[t] * p + j] += sweep_coefficients[t * k_block_columns];
                    const std::size_t last = s.sources[source_count - 1];
                    r_matrix[last * p + j] += last_coefficient;
                    remaining_sq = kern.subtract_and_dot(xr, xi, column_re(last), column_im(last), last_coefficient,
                                                         xr, xi, stride);
                }
                const double rho = std::sqrt(remaining_sq);
                if (rho < 1e-5 * rho0) {
                    if (j % 3 != 2) return refuse();
                    std::fill_n(xr, stride, 0.0);
                    std::fill_n(xi, stride, 0.0);
                    s.zero_column[j] = 1;
                    r_matrix[j * p + j] = 1.0;
                    s.projection[j] = 0.0;
                    continue;
                }
                r_matrix[j * p + j] = rho;
                s.projection[j] = kern.divide_and_dot(xr, xi, rho, s.residual_re.data(), s.residual_im.data(), stride);
                // q_j is final: apply the previous source to the rest of the
                // block and take the coefficients against q_j.
                {
                    std::size_t rest[k_block_columns];
                    double* rest_re[k_block_columns];
                    double* rest_im[k_block_columns];
                    double coefficients[k_block_columns];
                    std::size_t rest_count = 0;
                    for (std::size_t k = j + 1; k < block_end; ++k) {
                        if (s.zero_column[k] != 0) continue;
                        rest[rest_count] = k;
                        rest_re[rest_count] = column_re(k);
                        rest_im[rest_count] = column_im(k);
                        coefficients[rest_count] = s.pending[k];
                        ++rest_count;
                    }
                    if (source_count == 0) {
                        kern.dot_columns(xr, xi, rest_re, rest_im, rest_count, coefficients, stride);
                    } else {
                        const std::size_t last = s.sources[source_count - 1];
                        for (std::size_t l = 0; l < rest_count; ++l) r_matrix[last * p + rest[l]] += coefficients[l];
                        kern.subtract_and_dot_columns(rest_re, rest_im, rest_count, column_re(last), column_im(last),
                                                      coefficients, xr, xi, coefficients, stride);
                    }
                    for (std::size_t l = 0; l < rest_count; ++l) s.pending[rest[l]] = coefficients[l];
                }
                source_re[source_count] = xr;
                source_im[source_count] = xi;
                s.sources[source_count++] = j;
            }
        }
        // 4.5 Back substitution.
        for (std::size_t jj = p; jj-- > 0;) {
            double sum = s.projection[jj];
            for (std::size_t k = jj + 1; k < p; ++k) sum -= r_matrix[jj * p + k] * s.solution[k];
            const double delta = sum / r_matrix[jj * p + jj];
            if (!std::isfinite(delta)) return refuse();
            s.solution[jj] = delta;
        }
        // 4.6 Damped update.
        for (std::size_t c = 0; c < n; ++c) {
            const double a = amplitudes_[c].real() + clamp_step(s.solution[3 * c], 0.1);
            const double b = amplitudes_[c].imag() + clamp_step(s.solution[3 * c + 1], 0.1);
            amplitudes_[c] = {a, b};
            const double moved = frequencies_[c] + clamp_step(s.solution[3 * c + 2], 0.2);
            frequencies_[c] = std::min(half_length - 0.25, std::max(0.25, moved));
        }
    }

    // 5. Frequencies in range and ascending by at least 1/8 bin.
    for (std::size_t c = 0; c < n; ++c) {
        const double nu = frequencies_[c];
        if (!std::isfinite(nu) || nu < 0.25 || nu > half_length - 0.25) return refuse();
        if (c > 0 && !(nu - frequencies_[c - 1] >= 0.125)) return refuse();
    }

    // 6. The final model must not fit worse than no model at all.
    for (std::size_t c = 0; c < n; ++c) {
        taps_[c] = image(-32.0 * frequencies_[c]);
        taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
    }
    std::fill_n(s.active_model_re.data(), m, 0.0);
    std::fill_n(s.active_model_im.data(), m, 0.0);
    for (std::size_t c = 0; c < n; ++c) {
        const ColumnTaps ct = column_taps(c);
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        for (std::size_t r = 0; r < s.run_count; ++r) {
            const auto& run = s.runs[r];
            const std::size_t i = run.first_index;
            kern.component_model(ct, run.first_bin, run.length, a, b, s.active_model_re.data() + i,
                                 s.active_model_im.data() + i);
        }
    }
    double error = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double tr = s.active_target_re[i], ti = s.active_target_im[i];
        const double er = tr - s.active_model_re[i], ei = ti - s.active_model_im[i];
        error += er * er + ei * ei;
        energy += tr * tr + ti * ti;
    }
    if (!std::isfinite(error) || error > 1.01 * energy + 1e-18) return refuse();
    return true;
}

// ---------------------------------------------------------------------------
// Time-domain refinement

void recent_gram_matrix(const double* omega, std::size_t n, double span, double tc, double* g,
                        RecentGramWork& work) noexcept {
    const std::size_t p = 2 * n;
    // Every pair's phase difference and sum, wrapped.
    std::size_t pairs = 0;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = c; d < n; ++d) {
            work.diff[pairs] = omega[c] - omega[d];
            work.sum[pairs] = omega[c] + omega[d];
            ++pairs;
        }
    }
    platform::batch_math::wrap_phase(work.diff, work.diff, pairs);
    platform::batch_math::wrap_phase(work.sum, work.sum, pairs);
    // The sines of the two Dirichlet kernels and the turns to the centre.
    double* const sine_of_diff_span = work.sine_arguments;
    double* const sine_of_half_diff = work.sine_arguments + pairs;
    double* const sine_of_sum_span = work.sine_arguments + 2 * pairs;
    double* const sine_of_half_sum = work.sine_arguments + 3 * pairs;
    for (std::size_t k = 0; k < pairs; ++k) {
        const double diff = work.diff[k], sum = work.sum[k];
        sine_of_diff_span[k] = span * diff / 2.0;
        sine_of_half_diff[k] = diff / 2.0;
        sine_of_sum_span[k] = span * sum / 2.0;
        sine_of_half_sum[k] = sum / 2.0;
        work.turn_arguments[k] = tc * diff;
        work.turn_arguments[pairs + k] = tc * sum;
    }
    platform::batch_math::sin(work.sine_arguments, work.sines, 4 * pairs);
    platform::batch_math::sin_cos(work.turn_arguments, work.turn_sin, work.turn_cos, 2 * pairs);

    // For c <= d, mirrored. sin(L x / 2) / sin(x / 2) is the sum over L
    // consecutive samples of e^(i x t) about their centre (L itself near x = 0).
    std::size_t k = 0;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = c; d < n; ++d, ++k) {
            const double dd = std::fabs(work.diff[k]) < 1e-8 ? span : work.sines[k] / work.sines[pairs + k];
            const double ds =
                std::fabs(work.sum[k]) < 1e-8 ? span : work.sines[2 * pairs + k] / work.sines[3 * pairs + k];
            const double cd = work.turn_cos[k], sd = work.turn_sin[k];
            const double cs = work.turn_cos[pairs + k], ss = work.turn_sin[pairs + k];
            const double rr = 2.0 * (dd * cd + ds * cs);
            const double ii = 2.0 * (dd * cd - ds * cs);
            const double ri = 2.0 * (dd * sd - ds * ss);
            const double ir = -2.0 * (dd * sd + ds * ss);
            g[(2 * c) * p + 2 * d] = rr;
            g[(2 * c + 1) * p + 2 * d + 1] = ii;
            g[(2 * c) * p + 2 * d + 1] = ri;
            g[(2 * c + 1) * p + 2 * d] = ir;
            g[(2 * d) * p + 2 * c] = rr;
            g[(2 * d + 1) * p + 2 * c + 1] = ii;
            g[(2 * d + 1) * p + 2 * c] = ri;
            g[(2 * d) * p + 2 * c + 1] = ir;
        }
    }
}

bool WindowComponents::fit_recent(std::span<const float> ring, std::uint64_t write_index,
                                  std::uint64_t centre, std::uint64_t length) noexcept {
    const std::uint64_t big_n = window_length_;
    if (ring.size() != big_n) platform::fatal("recent fit ring length differs from the window", platform::to_text(ring.size()));
    if (length > bin_count_) platform::fatal("recent fit length exceeds the half spectrum", platform::to_text(length));

    Storage& s = *storage_;
    model_built_ = false;
    const std::size_t n = component_count_;
    std::copy(std::begin(amplitudes_), std::end(amplitudes_), saved_amplitudes_);
    auto refuse = [this]() noexcept {
        component_count_ = 0;
        return false;
    };

    // Oldest first; sample i lies at t0 + i from the centre.
    const std::uint64_t mask = big_n - 1;
    for (std::uint64_t i = 0; i < length; ++i)
        s.recent_samples[i] = static_cast<double>(ring[(write_index + big_n + i - length) & mask]);
    const double span = static_cast<double>(length);
    const double t0 = static_cast<double>(big_n) - span - static_cast<double>(centre);
    const double tc = t0 + (span - 1.0) / 2.0;

    // Right-hand side: correlation with 2 cos(w t) and -2 sin(w t).
    const std::size_t p = 2 * n;
    double omega[k_max_components];
    RecentPhasors bank{};
    {
        // One batch: the steps w_c, then the starting phases w_c t0.
        double angles[2 * k_max_components], sines[2 * k_max_components], cosines[2 * k_max_components];
        for (std::size_t c = 0; c < n; ++c) {
            omega[c] = k_two_pi * frequencies_[c] / static_cast<double>(big_n);
            angles[c] = omega[c];
            angles[n + c] = omega[c] * t0;
        }
        platform::batch_math::sin_cos(angles, sines, cosines, 2 * n);
        for (std::size_t c = 0; c < n; ++c) {
            bank.step_re[c] = cosines[c];
            bank.step_im[c] = sines[c];
            bank.phase_re[c] = cosines[n + c];
            bank.phase_im[c] = sines[n + c];
        }
    }
    correlate_recent(bank, s.recent_samples.data(), length, round_up(n, k_recent_lanes));
    for (std::size_t c = 0; c < n; ++c) {
        s.projection[2 * c] = 2.0 * bank.sum_cos[c];
        s.projection[2 * c + 1] = -2.0 * bank.sum_sin[c];
    }

    double* g = s.normal_matrix.data();
    recent_gram_matrix(omega, n, span, tc, g, s.gram_work);

    // Ridge toward the spectral fit.
    const double lambda = 0.001 * span;
    for (std::size_t c = 0; c < n; ++c) {
        g[(2 * c) * p + 2 * c] += lambda;
        g[(2 * c + 1) * p + 2 * c + 1] += lambda;
        s.projection[2 * c] += lambda * saved_amplitudes_[c].real();
        s.projection[2 * c + 1] += lambda * saved_amplitudes_[c].imag();
    }

    // Cholesky factor, row by row, in place (lower triangle).
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            double sum = g[i * p + j];
            for (std::size_t k = 0; k < j; ++k) sum -= g[i * p + k] * g[j * p + k];
            g[i * p + j] = sum / g[j * p + j];
        }
        const double diagonal = g[i * p + i];
        double pivot = diagonal;
        for (std::size_t k = 0; k < i; ++k) pivot -= g[i * p + k] * g[i * p + k];
        if (!std::isfinite(pivot) || pivot <= 1e-10 * diagonal) return refuse();
        g[i * p + i] = std::sqrt(pivot);
    }
    // Forward, then back substitution.
    for (std::size_t i = 0; i < p; ++i) {
        double sum = s.projection[i];
        for (std::size_t k = 0; k < i; ++k) sum -= g[i * p + k] * s.solution[k];
        s.solution[i] = sum / g[i * p + i];
    }
    for (std::size_t i = p; i-- > 0;) {
        double sum = s.solution[i];
        for (std::size_t k = i + 1; k < p; ++k) sum -= g[k * p + i] * s.solution[k];
        s.solution[i] = sum / g[i * p + i];
    }
    for (std::size_t i = 0; i < p; ++i)
        if (!std::isfinite(s.solution[i])) return refuse();

    // Limited change from the spectral fit.
    for (std::size_t c = 0; c < n; ++c) {
        double dr = s.solution[2 * c] - saved_amplitudes_[c].real();
        double di = s.solution[2 * c + 1] - saved_amplitudes_[c].imag();
        const double size = std::hypot(dr, di);
        if (size > 0.15) {
            const double scale = 0.15 / size;
            dr *= scale;
            di *= scale;
        }
        amplitudes_[c] = {saved_amplitudes_[c].real() + dr, saved_amplitudes_[c].imag() + di};
    }

    // Plausible against the buffer's peak level.
    double peak = 0.0;
    for (std::uint64_t i = 0; i < big_n; ++i) {
        const double v = std::fabs(static_cast<double>(ring[i]));
        if (v > peak) peak = v;  // NaN samples never compare greater
    }
    double sum_abs = 0.0, sum_sq = 0.0;
    for (std::size_t c = 0; c < n; ++c) {
        const double re = amplitudes_[c].real(), im = amplitudes_[c].imag();
        sum_abs += std::hypot(re, im);
        sum_sq += re * re + im * im;
    }
    const double s1 = 2.0 * sum_abs, s2 = 2.0 * sum_sq;
    if (!std::isfinite(s2) || s1 > 4.0 * peak + 1e-12 || s2 > 8.0 * peak * peak + 1e-18) return refuse();
    return true;
}

// ---------------------------------------------------------------------------
// Synthesis

void WindowComponents::prepare_synthesis(double start_offset, double ratio,
                                         std::span<const double> phases) noexcept {
    const std::size_t n = std::min(component_count_, phases.size());
    // One batch: the starting phases, then the steps.
    double angles[2 * k_max_components], sines[2 * k_max_components], cosines[2 * k_max_components];
    for (std::size_t c = 0; c < n; ++c) {
        const double omega = k_two_pi * frequencies_[c] * ratio / static_cast<double>(window_length_);
        angles[c] = omega * start_offset + phases[c];
        angles[n + c] = omega;
    }
    platform::batch_math::sin_cos(angles, sines, cosines, 2 * n);
    for (std::size_t c = 0; c < n; ++c) {
        oscillators_[c] = {cosines[c], sines[c]};
        rotators_[c] = {cosines[n + c], sines[n + c]};
    }
}

namespace {

// The oscillator bank for `count` samples: every oscillator is a lane, so the
// products are next_sample's exactly, and each sample's sum still adds the
// components in order from zero.
QUORL_TARGET_CLONES("avx512f", "avx2", "default")
void run_bank(std::size_t components, const double* __restrict a, const double* __restrict b,
              double* __restrict o_re, double* __restrict o_im, const double* __restrict r_re,
              const double* __restrict r_im, double* __restrict out, std::size_t count) noexcept {
    double contribution[k_max_components];
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < components; ++c) {
            const double re = o_re[c], im = o_im[c];
            contribution[c] = 2.0 * (a[c] * re - b[c] * im);
            o_re[c] = re * r_re[c] - im * r_im[c];
            o_im[c] = re * r_im[c] + im * r_re[c];
        }
        double sum = 0.0;
        for (std::size_t c = 0; c < components; ++c) sum += contribution[c];
        out[i] = sum;
    }
}

}  // namespace

std::span<const double> WindowComponents::next_samples(std::size_t count) noexcept {
    Storage& s = *storage_;
    if (count > s.bank_samples.size()) platform::fatal("oscillator bank run longer than its buffer", platform::to_text(count));
    const std::size_t n = component_count_;
    double a[k_max_components] = {}, b[k_max_components] = {}, o_re[k_max_components] = {},
           o_im[k_max_components] = {}, r_re[k_max_components] = {}, r_im[k_max_components] = {};
    for (std::size_t c = 0; c < n; ++c) {
        a[c] = amplitudes_[c].real();
        b[c] = amplitudes_[c].imag();
        o_re[c] = oscillators_[c].real();
        o_im[c] = oscillators_[c].imag();
        r_re[c] = rotators_[c].real();
        r_im[c] = rotators_[c].imag();
    }
    run_bank(n, a, b, o_re, o_im, r_re, r_im, s.bank_samples.data(), count);
    for (std::size_t c = 0; c < n; ++c) oscillators_[c] = {o_re[c], o_im[c]};
    return {s.bank_samples.data(), count};
}

double WindowComponents::next_sample() noexcept {
    double sum = 0.0;
    for (std::size_t c = 0; c < component_count_; ++c) {
        const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
        const double o_re = oscillators_[c].real(), o_im = oscillators_[c].imag();
        sum += 2.0 * (a * o_re - b * o_im);
        const double r_re = rotators_[c].real(), r_im = rotators_[c].imag();
        oscillators_[c] = {o_re * r_re - o_im * r_im, o_re * r_im + o_im * r_re};
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Component access

std::span<const double> WindowComponents::refined_frequencies() const noexcept {
    return {frequencies_, component_count_};
}

void WindowComponents::copy_components_from(const WindowComponents& source) noexcept {
    if (source.window_length_ != window_length_)
        platform::fatal("component copy between different windows", platform::to_text(source.window_length_));
    std::copy(std::begin(source.frequencies_), std::end(source.frequencies_), frequencies_);
    std::copy(std::begin(source.amplitudes_), std::end(source.amplitudes_), amplitudes_);
    component_count_ = source.component_count_;
    model_built_ = false;
}

bool WindowComponents::set_components(std::span<const double> frequencies,
                                      std::span<const std::complex<double>> amplitudes) noexcept {
    if (frequencies.size() != amplitudes.size() || frequencies.size() > k_max_components) return false;
    for (const double f : frequencies)
        if (!std::isfinite(f)) return false;
    std::copy(frequencies.begin(), frequencies.end(), frequencies_);
    std::copy(amplitudes.begin(), amplitudes.end(), amplitudes_);
    component_count_ = frequencies.size();
    model_built_ = false;
    return true;
}

std::span<const double> WindowComponents::transform_re() const noexcept {
    return {storage_->tables->transform_re.data(), storage_->tables->transform_re.size()};
}
std::span<const double> WindowComponents::transform_im() const noexcept {
    return {storage_->tables->transform_im.data(), storage_->tables->transform_im.size()};
}
std::span<const double> WindowComponents::model_re() const noexcept {
    return {storage_->model_re.data(), bin_count_};
}
std::span<const double> WindowComponents::model_im() const noexcept {
    return {storage_->model_im.data(), bin_count_};
}
std::span<const std::uint64_t> WindowComponents::active_bins() const noexcept {
    return {storage_->active_bins.data(), active_count_};
}

}  // namespace experimental_live::components
