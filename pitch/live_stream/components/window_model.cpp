// WindowComponents: the model spectrum.

#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pitch/live_stream/components/model_kernels.hpp"
#include "pitch/live_stream/components/window_components_storage.hpp"
#include "platform/portable_math.hpp"
#include "platform/saturating.hpp"

namespace experimental_live::components {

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

// The model leaves out a component's share at bins where both of its images
// are below this fraction of the strongest component's peak |A| W(0). The
// window's sidelobes fall only about 12 dB per octave, so without a floor
// every component would reach every bin; with it a component reaches a few
// hundred bins either side, and the stream's output moves by less than
// -90 dB full scale.
constexpr double k_model_floor = 1e-5;  // -100 dB

}  // namespace

// The bins lo .. hi - 1 that component c's share covers: those nearer its
// frequency than the distance beyond which both of its images stay below
// k_model_floor of the strongest component's peak. For a frequency in
// 0 .. N/2 every other bin is that far from both images (and from their
// copies N away); any other frequency, or amplitudes that are not finite,
// cover every bin.
std::pair<std::int64_t, std::int64_t> WindowComponents::model_band(std::size_t c) const noexcept {
    return model_band(c, strongest_amplitude());
}

// The largest |A| of the components.
double WindowComponents::strongest_amplitude() const noexcept {
    double strongest = 0.0;
    for (std::size_t j = 0; j < component_count_; ++j)
        strongest = std::max(strongest, platform::portable_math::abs(amplitudes_[j]));
    return strongest;
}

// model_band(c) with the strongest component's |A| given.
std::pair<std::int64_t, std::int64_t> WindowComponents::model_band(std::size_t c, double strongest) const noexcept {
    const auto end = static_cast<std::int64_t>(bin_count_);
    const double frequency = frequencies_[c];
    const double half = static_cast<double>(window_length_ / 2);
    if (!(frequency >= 0.0 && frequency <= half)) return {0, end};
    const double* bound = storage_->tables->far_bound.data();
    // bound[0] / gain: the transform's largest magnitude (W(0) for a window that is nowhere negative).
    const double floor = k_model_floor * strongest * (bound[0] / k_interpolation_gain);
    const double level = platform::portable_math::abs(amplitudes_[c]);
    if (!std::isfinite(floor) || !std::isfinite(level)) return {0, end};
    // The first distance whose bound times the level is below the floor.
    const std::int64_t distance =
        std::partition_point(bound, bound + end, [&](double b) { return !(level * b <= floor); }) - bound;
    const auto centre = static_cast<std::int64_t>(frequency);
    return {std::max<std::int64_t>(0, centre - distance), std::min(end, centre + distance + 2)};
}

void WindowComponents::ensure_model() noexcept { build_model_through(component_count_); }

void WindowComponents::build_model_through(std::size_t end) noexcept {
    if (model_built_) return;
    if (model_cursor_ == k_model_idle) {
        std::fill_n(storage_->model_re.data(), bin_count_, 0.0);
        std::fill_n(storage_->model_im.data(), bin_count_, 0.0);
        model_cursor_ = 0;
    }
    for (; model_cursor_ < std::min(end, component_count_); ++model_cursor_) add_component_to_model(model_cursor_);
    if (model_cursor_ >= component_count_) {
        model_built_ = true;
        model_cursor_ = k_model_idle;
    }
}

// Adds component c's share to the bins of its band.
void WindowComponents::add_component_to_model(std::size_t c) noexcept {
    Storage& storage = *storage_;
    const auto length = static_cast<std::int64_t>(window_length_);
    const auto [lo, end] = model_band(c);
    taps_[c] = image(-32.0 * frequencies_[c]);
    taps_[k_max_components + c] = image(32.0 * frequencies_[c]);
    const Image* images[2] = {&taps_[c], &taps_[k_max_components + c]};
    const FoldedImage folded[2] = {fold_image(-32.0 * frequencies_[c], length),
                                   fold_image(32.0 * frequencies_[c], length)};
    const double a = amplitudes_[c].real(), b = amplitudes_[c].imag();
    std::int64_t k = lo;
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
                        case FoldedImage::Forwards:
                            row = q & 31;
                            column = (q >> 5) + k;
                            break;
                        case FoldedImage::BelowZero:
                            row = (-q) & 31;
                            column = ((-q) >> 5) - k;
                            break;
                        default:
                            row = (-q) & 31;
                            column = length + ((-q) >> 5) - k;
                            break;
                    }
                    const std::size_t at = static_cast<std::size_t>(row) * storage.tables->folded_stride +
                                           static_cast<std::size_t>(column + k_folded_margin);
                    mi.re[j] = storage.tables->folded_re.data() + at;
                    mi.im[j] = storage.tables->folded_im.data() + at;
                    mi.weights[j] = images[side]->value_weights[j];
                }
                mi.mirrored = modes[side] != FoldedImage::Forwards;
            }
            storage.model_kernels->add_component_model(storage.model_re.data() + first, storage.model_im.data() + first,
                                                       model_images[0], model_images[1], a, b, count);
        }
        k = piece_end;
    }
}

// A build under way goes on where the source's stands; a built model is
// rebuilt at the next ensure_model (the same bits).
void WindowComponents::copy_model_from(const WindowComponents& source) noexcept {
    model_built_ = false;
    model_cursor_ = source.model_cursor_;
    if (model_cursor_ == k_model_idle) return;
    std::copy(std::begin(source.taps_), std::end(source.taps_), taps_);
    std::copy_n(source.storage_->model_re.data(), bin_count_, storage_->model_re.data());
    std::copy_n(source.storage_->model_im.data(), bin_count_, storage_->model_im.data());
}

// The model update of the kernels at bins first .. first + count - 1, read
// from the full table (entries rounded to single precision as the copy
// rounds them): for frequencies no fit accepts, which the copy does not reach.
void WindowComponents::add_model_from_full_table(const Image& negative, const Image& positive, double a, double b,
                                                 std::size_t first, std::size_t count) noexcept {
    Storage& storage = *storage_;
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
                t_re[j] = static_cast<float>(storage.tables->transform_re[im.offsets[j] + k]);
                t_im[j] = static_cast<float>(storage.tables->transform_im[im.offsets[j] + k]);
            }
            values[side][0] = w[0] * t_re[0] + w[1] * t_re[1] + w[2] * t_re[2] + w[3] * t_re[3];
            values[side][1] = w[0] * t_im[0] + w[1] * t_im[1] + w[2] * t_im[2] + w[3] * t_im[3];
        }
        const float u = values[0][0], wi = values[0][1], v = values[1][0], x = values[1][1];
        storage.model_re[k] += static_cast<double>(fa * (u + v) - fb * (wi - x));
        storage.model_im[k] += static_cast<double>(fb * (u - v) + fa * (wi + x));
    }
}

}  // namespace experimental_live::components
