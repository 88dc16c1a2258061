// WindowComponents: construction, the shared tables, taps and component access.

#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "pitch/live_stream/components/fit_kernels.hpp"
#include "pitch/live_stream/components/model_kernels.hpp"
#include "pitch/live_stream/components/window_components_storage.hpp"
#include "platform/batch_math.hpp"
#include "platform/fatal.hpp"
#include "platform/fft/portable_fft.hpp"
#include "platform/portable_math.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {

// ---------------------------------------------------------------------------
// Construction and ownership

namespace {

// The bound of |W| at every distance d = 0 .. N/2 bins from the nearest
// multiple of N, from the transform W(m / 32), m in 0..32N: an interpolated
// value at distance d reads taps at most 2/32 bin nearer, so the bound is the
// largest magnitude from there on (up to N/2, either sign of the offset),
// times the interpolation's largest gain.
AlignedArray<double> far_bound(const std::vector<std::complex<double>>& transform, std::size_t n) {
    const std::size_t long_length = transform.size();
    const std::size_t half = long_length / 2;
    std::vector<double> beyond(half + 1, 0.0);  // largest |W| at offsets m..half (in 1/32 bin), either sign
    double running = 0.0;
    for (std::size_t m = half + 1; m-- > 0;) {
        running = std::max({running, platform::portable_math::abs(transform[m]),
                            platform::portable_math::abs(transform[(long_length - m) % long_length])});
        beyond[m] = running;
    }
    AlignedArray<double> bound = allocated<double>(n / 2 + 1);
    for (std::size_t d = 0; d <= n / 2; ++d) {
        const std::size_t nearest_tap = d * k_table_oversampling < 2 ? 0 : d * k_table_oversampling - 2;
        bound[d] = k_interpolation_gain * beyond[nearest_tap];
    }
    return bound;
}

// Builds the tables of a window with centre e: W(m / 32) for m in 0..32N is
// the transform of the zero-padded window, rotated so that phases refer to
// the centre.
std::shared_ptr<const TransformTables> build_tables(std::span<const float> window, std::uint64_t centre,
                                                    std::size_t table_stride) {
    const std::size_t n = window.size();
    auto made = std::make_shared<TransformTables>();
    TransformTables& tables = *made;
    const std::size_t long_length = k_table_oversampling * n;
    std::vector<std::complex<double>> buffer(long_length);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = {static_cast<double>(window[i]), 0.0};
    // The transform with the same bits on every platform, as the rotation below.
    if (auto done = platform::portable_forward_fft(buffer); !done) {
        platform::fatal("window component transform unavailable", platform::to_string(done.error()));
    }
    const std::uint64_t centre_mod = centre % long_length;
    // The rotation angles reduced exactly in integers: 2 pi (m e mod 32N) / 32N;
    // their sines and cosines from the platform's own kernels, the same bits
    // on every platform, a block at a time (arrays of all 32N took several
    // megabytes to fill and fault in for each table built).
    // The turns m e mod 32N step by e mod 32N from one m to the next.
    constexpr std::size_t k_block = 256;
    double angle[k_block], sine[k_block], cosine[k_block];
    std::uint64_t turn = 0;
    for (std::size_t first = 0; first < long_length; first += k_block) {
        const std::size_t count = std::min(k_block, long_length - first);
        for (std::size_t j = 0; j < count; ++j) {
            angle[j] = k_two_pi * static_cast<double>(turn) / static_cast<double>(long_length);
            turn += centre_mod;
            if (turn >= long_length) turn -= long_length;
        }
        platform::batch_math::sin_cos(angle, sine, cosine, count);
        for (std::size_t j = 0; j < count; ++j) {
            const double c = cosine[j], sn = sine[j];
            const double re = buffer[first + j].real(), im = buffer[first + j].imag();
            buffer[first + j] = {re * c - im * sn, re * sn + im * c};
        }
    }

    tables.transform_re = allocated<double>(k_table_oversampling * table_stride);
    tables.transform_im = allocated<double>(k_table_oversampling * table_stride);
    for (std::size_t phase = 0; phase < k_table_oversampling; ++phase) {
        for (std::size_t k = 0; k < table_stride; ++k) {
            const auto& value = buffer[(phase + k_table_oversampling * k) % long_length];
            tables.transform_re[phase * table_stride + k] = value.real();
            tables.transform_im[phase * table_stride + k] = value.imag();
        }
    }
    const auto half = static_cast<std::int64_t>(n / 2);
    tables.folded_stride = static_cast<std::size_t>(half + 2 * k_folded_margin + 1);
    tables.folded_re = allocated<float>(k_table_oversampling * tables.folded_stride);
    tables.folded_im = allocated<float>(k_table_oversampling * tables.folded_stride);
    for (std::size_t phase = 0; phase < k_table_oversampling; ++phase) {
        for (std::int64_t c = -k_folded_margin; c <= half + k_folded_margin; ++c) {
            // W is periodic in N: offset c is table column c mod N.
            const auto column = static_cast<std::size_t>(
                (c % static_cast<std::int64_t>(n) + static_cast<std::int64_t>(n)) % static_cast<std::int64_t>(n));
            const std::size_t at = phase * tables.folded_stride + static_cast<std::size_t>(c + k_folded_margin);
            tables.folded_re[at] = static_cast<float>(tables.transform_re[phase * table_stride + column]);
            tables.folded_im[at] = static_cast<float>(tables.transform_im[phase * table_stride + column]);
        }
    }

    tables.far_bound = far_bound(buffer, n);

    tables.transform_finite = true;
    for (std::size_t i = 0; i < k_table_oversampling * table_stride; ++i)
        if (!std::isfinite(tables.transform_re[i]) || !std::isfinite(tables.transform_im[i]))
            tables.transform_finite = false;

    return made;
}

// Every instance built from the same window and centre shares one set of
// tables: the stereo transposer's two streams, and the plug-in's instances at
// one rate. That halves their memory, and the second stream of a pair finds
// the rows the first has just read still in the cache. Instances are built
// off the audio thread, so a lock here is harmless; the registry only holds
// weak references, the tables go with their last instance.
std::shared_ptr<const TransformTables> shared_tables(std::span<const float> window, std::uint64_t centre,
                                                     std::size_t table_stride) {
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
    auto tables = build_tables(window, centre, table_stride);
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
    model_cursor_ = other.model_cursor_;
    fit_stage_ = other.fit_stage_;
    fit_column_cursor_ = other.fit_column_cursor_;
    std::copy(std::begin(other.fit_first_frequencies_), std::end(other.fit_first_frequencies_), fit_first_frequencies_);
    std::copy(std::begin(other.frequencies_), std::end(other.frequencies_), frequencies_);
    std::copy(std::begin(other.amplitudes_), std::end(other.amplitudes_), amplitudes_);
    std::copy(std::begin(other.saved_amplitudes_), std::end(other.saved_amplitudes_), saved_amplitudes_);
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
    Storage& storage = *out.storage_;
    storage.kernels = &best_fit_kernels();
    storage.model_kernels = &best_model_kernels();

    storage.tables = shared_tables(window, centre, out.table_stride_);

    const std::size_t bins = out.bin_count_;
    storage.target_re = allocated<double>(bins);
    storage.target_im = allocated<double>(bins);
    storage.bin_mask = allocated<std::uint8_t>(bins);
    storage.active_bins = allocated<std::uint64_t>(bins);
    // At most the low bins plus 17 per component take part in a fit.
    const std::size_t most_active =
        std::min<std::size_t>(bins, k_low_bins + (2 * k_bins_around_component + 1) * k_max_components);
    storage.column_capacity = round_up(most_active, k_column_alignment);
    storage.jacobian_re = allocated<double>(k_max_fit_parameters * storage.column_capacity);
    storage.jacobian_im = allocated<double>(k_max_fit_parameters * storage.column_capacity);
    storage.residual_re = allocated<double>(storage.column_capacity);
    storage.residual_im = allocated<double>(storage.column_capacity);
    storage.active_target_re = allocated<double>(storage.column_capacity);
    storage.active_target_im = allocated<double>(storage.column_capacity);
    storage.active_model_re = allocated<double>(storage.column_capacity);
    storage.active_model_im = allocated<double>(storage.column_capacity);
    storage.first_gram = allocated<double>(k_max_fit_parameters * k_max_fit_parameters);
    storage.kept_column = allocated<std::uint8_t>(k_max_fit_parameters);
    storage.gram_scratch = allocated<double>(k_max_fit_parameters * k_max_fit_parameters);
    storage.normal_matrix = allocated<double>(k_max_fit_parameters * k_max_fit_parameters);
    storage.projection = allocated<double>(k_max_fit_parameters);
    storage.solution = allocated<double>(k_max_fit_parameters);
    storage.zero_column = allocated<std::uint8_t>(k_max_fit_parameters);
    storage.recent_samples = allocated<double>(bins);
    storage.bank_samples = allocated<double>(bins);
    storage.model_re = allocated<double>(bins);
    storage.model_im = allocated<double>(bins);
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

double WindowComponents::dot(std::span<const double> a_re, std::span<const double> a_im, std::span<const double> b_re,
                             std::span<const double> b_im) noexcept {
    const std::size_t n = a_re.size();
    if (a_im.size() != n || b_re.size() != n || b_im.size() != n)
        platform::fatal("dot of vectors of different lengths", platform::to_text(n));
    return best_fit_kernels().dot(a_re.data(), a_im.data(), b_re.data(), b_im.data(), n);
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
    copy_fit_in_progress_from(source);
    copy_recent_fit_in_progress_from(source);
    copy_model_from(source);
}

bool WindowComponents::set_components(std::span<const double> frequencies,
                                      std::span<const std::complex<double>> amplitudes) noexcept {
    if (frequencies.size() != amplitudes.size() || frequencies.size() > k_max_components) return false;
    for (const double f : frequencies)
        if (!std::isfinite(f)) return false;
    std::copy(frequencies.begin(), frequencies.end(), frequencies_);
    std::copy(amplitudes.begin(), amplitudes.end(), amplitudes_);
    component_count_ = frequencies.size();
    invalidate_model();
    return true;
}

std::span<const double> WindowComponents::transform_re() const noexcept {
    return {storage_->tables->transform_re.data(), storage_->tables->transform_re.size()};
}
std::span<const double> WindowComponents::transform_im() const noexcept {
    return {storage_->tables->transform_im.data(), storage_->tables->transform_im.size()};
}
std::span<const double> WindowComponents::model_re() const noexcept { return {storage_->model_re.data(), bin_count_}; }
std::span<const double> WindowComponents::model_im() const noexcept { return {storage_->model_im.data(), bin_count_}; }
std::span<const std::uint64_t> WindowComponents::active_bins() const noexcept {
    return {storage_->active_bins.data(), active_count_};
}

}  // namespace experimental_live::components
