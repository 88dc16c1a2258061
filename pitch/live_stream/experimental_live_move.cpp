#include "pitch/live_stream/experimental_live_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/portable_math.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace experimental_live {

namespace {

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
[[gnu::always_inline]] inline bool prepare_moves_loop(const float* __restrict spectrum,
                                                      const float* __restrict reference,
                                                      const double* __restrict model_re,
                                                      const double* __restrict model_im, std::uint64_t first, int count,
                                                      double delta, float cos_phi, float sin_phi,
                                                      MoveChunk& chunk) noexcept {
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

bool prepare_moves(const float* spectrum, const float* reference, const double* model_re, const double* model_im,
                   std::uint64_t first, int count, double delta, float cos_phi, float sin_phi,
                   MoveChunk& chunk) noexcept {
    return platform::run_cloned<prepare_moves_loop>(spectrum, reference, model_re, model_im, first, count, delta,
                                                    cos_phi, sin_phi, chunk);
}

// The moves of a chunk whose bin i lands at target i (counted from the chunk's
// first landing bin) with weight 1 - t and at i + 1 with weight t, all targets
// inside 0..N/2. Target u first receives bin u - 1's share, then bin u's
// share, just as when the bins are moved one after the other. A zero weight
// adds nothing (not even a signed zero).
[[gnu::always_inline]] inline void add_regular_moves_loop(const MoveChunk& chunk, int count,
                                                          const float* __restrict reference,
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

void add_regular_moves(const MoveChunk& chunk, int count, const float* reference, float* shifted) noexcept {
    platform::run_cloned<add_regular_moves_loop>(chunk, count, reference, shifted);
}

}  // namespace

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
    // The calls the schedule plans share the half spectrum's bins: the last
    // of them finishes the move.
    const std::uint64_t calls = LiveSchedule::calls_of(LiveSchedule::Step::Move);
    const std::uint64_t budget_per_call = (k_bins + calls - 1) / calls;
    const std::uint64_t active = latched_shift_ != 0 ? peak_count_ : 0;
    if (active > 0) components_->ensure_model();
    const std::span<const double> model_re = components_->model_re();
    const std::span<const double> model_im = components_->model_im();
    if (active > 0 && (model_re.size() < k_bins || model_im.size() < k_bins)) {
        platform::fatal("window model spectrum covers the half spectrum", platform::to_text(model_re.size()));
    }
    const double ratio = platform::portable_math::semitone_ratio(latched_shift_);

    std::uint64_t budget = budget_per_call;
    const std::uint64_t first_peak = move_peak_index_;
    while (budget > 0 && move_peak_index_ < active) {
        const std::uint64_t k = peaks_[move_peak_index_];
        std::uint64_t lo = 0, hi = 0;
        peak_region(move_peak_index_, lo, hi);
        if (move_bin_cursor_ < lo) {
            // Below the lowest peak's region: what sits nearer 0 Hz than to
            // that peak stays where it is, unturned.
            const std::uint64_t end = std::min(lo, move_bin_cursor_ + budget);
            move_bins(move_bin_cursor_, end, 0.0, 1.0f, 0.0f, model_re.data(), model_im.data());
            budget -= end - move_bin_cursor_;
            move_bin_cursor_ = end;
            continue;
        }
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

    // The skirts of the unmodelled partials whose regions this call finished.
    move_spill(first_peak, move_peak_index_);
    if (move_peak_index_ < active) {
        schedule_.call_done();
    } else {
        schedule_.step_done();
    }
}

}  // namespace experimental_live
