/*
 * Converts a mono impulse response to another sample rate with a 641-tap windowed sinc, evaluated
 * in double precision for each output frame. resample_offline_mono_ir checks its input, returns
 * early for equal rates or silence, and otherwise walks the output frames twice. The first walk,
 * in prepare_source_contribution_scales, measures how much each source frame contributes in total
 * and derives corrections for the edges; the second forms the output with them. Both build their
 * weights with KernelBuilder from the same rates, cutoff and window, so the corrections fit the
 * weights they are applied to.
 */
#include "engine/resample/offline_mono_ir_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "platform/text_form.hpp"

namespace orvel_resample {

namespace {

using Kind = OfflineIrResampleError::Kind;

// For kinds that carry no further value; the others fill their field before returning.
std::unexpected<OfflineIrResampleError> fail(Kind kind) noexcept {
    return std::unexpected(OfflineIrResampleError{kind});
}

template <typename T>
std::expected<std::vector<T>, OfflineIrResampleError> zeroed(std::size_t count) {
    // Catches std::exception, so a count beyond the vector's maximum size is reported as
    // Allocation just like exhausted memory.
    try {
        return std::vector<T>(count, T{});
    } catch (const std::exception&) {
        OfflineIrResampleError error{Kind::Allocation};
        error.elements = count;
        return std::unexpected(error);
    }
}

// Narrower than the source check, which takes any whole rate from 44100 to 192000 Hz: 192000 is
// valid as a source but not as a target.
bool supported_target(std::uint32_t rate) noexcept {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// The kernels of every output frame share their sines up to a phase: with
// A_l = pi R (320 - l) and B = pi R F / target, sin(pi R (c - l)) =
// sin(A_l) cos(B) + cos(A_l) sin(B). The 641 sines and cosines of A_l are
// computed once.
class KernelBuilder {
public:
    // The window is kept by reference and must outlive the builder. The static table from
    // kaiser_window meets this.
    KernelBuilder(std::uint32_t source_rate, std::uint32_t target_rate, double cutoff,
                  const std::array<double, k_offline_taps>& window) noexcept
        : source_(source_rate), target_(target_rate), cutoff_(cutoff), window_(window) {
        for (std::size_t l = 0; l < k_offline_taps; ++l) {
            // The angle falls from 320 pi R at l = 0 through 0 at the centre tap to -320 pi R at l
            // = 640.
            const double a =
                std::numbers::pi * cutoff * (static_cast<double>(k_offline_centre) - static_cast<double>(l));
            sin_a_[l] = std::sin(a);
            cos_a_[l] = std::cos(a);
        }
    }

    // Fills the 641 weights of output frame m and returns its first source
    // frame (Y - 320, possibly negative) and the weight sum, or false when a
    // weight or the sum is not finite or the sum is zero.
    bool build(std::uint64_t m, std::array<double, k_offline_taps>& h, std::int64_t& first_source,
               double& sum) const noexcept {
        // Output frame m lies at source position m x source / target. Integer quotient and
        // remainder keep this exact, so no error builds up over m. From 48000 to 44100 Hz, m = 100
        // gives y = 108 and f = 37200, a fraction of about 0.844.
        const std::uint64_t product = m * source_;
        const std::uint64_t y = product / target_;
        const std::uint64_t f = product % target_;
        const double fraction = static_cast<double>(f) / static_cast<double>(target_);
        const double b = std::numbers::pi * cutoff_ * fraction;
        const double sin_b = std::sin(b), cos_b = std::cos(b);
        sum = 0.0;
        for (std::size_t l = 0; l < k_offline_taps; ++l) {
            // The signed distance, in source frames, from tap l to the output position. As
            // fraction is below 1, it is zero only at the centre tap with fraction 0, where the
            // sinc takes its limit of 1 and the division is skipped.
            const double d = (static_cast<double>(k_offline_centre) - static_cast<double>(l)) + fraction;
            double sinc = 1.0;
            if (d != 0.0) sinc = (sin_a_[l] * cos_b + cos_a_[l] * sin_b) / (std::numbers::pi * cutoff_ * d);
            // The window is indexed by tap and does not move with the fraction; the normalisation
            // by sum in the callers evens out the changing total weight.
            h[l] = sinc * cutoff_ * window_[l];
            if (!std::isfinite(h[l])) return false;
            sum += h[l];
        }
        // Negative near the start: output frame 0 begins at source frame -320. The callers skip
        // positions outside the impulse.
        first_source = static_cast<std::int64_t>(y) - static_cast<std::int64_t>(k_offline_centre);
        // Both callers divide by sum, so a zero must be refused as well as a non-finite value.
        return std::isfinite(sum) && sum != 0.0;
    }

private:
    std::uint64_t source_, target_;
    double cutoff_;
    const std::array<double, k_offline_taps>& window_;
    std::array<double, k_offline_taps> sin_a_{}, cos_a_{};
};

OfflineIrResampleError kernel_fault(std::uint64_t m) noexcept {
    OfflineIrResampleError error{Kind::KernelFault};
    error.output_index = m;
    return error;
}

}  // namespace

std::string to_string(const OfflineIrResampleError& e) {
    using platform::text_fields;
    using platform::to_text;
    switch (e.kind) {
        case Kind::UnsupportedSourceRate: return text_fields("UnsupportedSourceRate", {{"rate", to_text(e.rate)}});
        case Kind::UnsupportedTargetRate: return text_fields("UnsupportedTargetRate", {{"rate", to_text(e.rate)}});
        case Kind::EmptyImpulse: return "EmptyImpulse";
        case Kind::ImpulseTooLong:
            return text_fields("ImpulseTooLong",
                               {{"frames", to_text(e.frames)}, {"source_rate", to_text(e.source_rate)}});
        case Kind::NonFiniteSample: return text_fields("NonFiniteSample", {{"index", to_text(e.index)}});
        case Kind::Overflow: return "Overflow";
        case Kind::Allocation: return text_fields("Allocation", {{"elements", to_text(e.elements)}});
        case Kind::KernelFault: return text_fields("KernelFault", {{"output_index", to_text(e.output_index)}});
        case Kind::ZeroContribution:
            return text_fields("ZeroContribution", {{"source_index", to_text(e.source_index)}});
        case Kind::NonFiniteOutput: return text_fields("NonFiniteOutput", {{"output_index", to_text(e.output_index)}});
    }
    return "OfflineIrResampleError";
}

double bessel_i0_series(double x) noexcept {
    const double quarter_x2 = (x / 2.0) * (x / 2.0);
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 64; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

// Computed on the first call and kept for the life of the program, so the reference stays valid.
// Initialisation of a local static is thread-safe.
const std::array<double, k_offline_taps>& kaiser_window() noexcept {
    static const std::array<double, k_offline_taps> window = [] {
        std::array<double, k_offline_taps> w{};
        const double denominator = bessel_i0_series(k_offline_kaiser_beta);
        for (std::size_t i = 0; i < k_offline_taps; ++i) {
            const double r = (static_cast<double>(i) - 320.0) / 320.0;
            // The largest value, 1, is at the centre tap. At both ends the root is 0 and the
            // weight is 1 / denominator. The max keeps a rounding error from putting a negative
            // number under the root.
            w[i] = bessel_i0_series(k_offline_kaiser_beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / denominator;
        }
        return w;
    }();
    return window;
}

// Returns one factor per source frame. A frame well inside the impulse contributes about target /
// source in total over all outputs, which the later multiplication by ratio brings back to about
// 1. Near the edges some of the outputs that would use a frame do not exist, so its total deviates
// and needs a correction.
std::expected<std::vector<double>, OfflineIrResampleError> prepare_source_contribution_scales(
    std::size_t source_frames, std::size_t output_frames, std::uint32_t source_rate_hz, std::uint32_t target_rate_hz,
    double cutoff, double ratio, const std::array<double, k_offline_taps>& window) {
    auto contribution = zeroed<double>(source_frames);
    if (!contribution) return std::unexpected(contribution.error());
    const KernelBuilder builder(source_rate_hz, target_rate_hz, cutoff, window);
    std::array<double, k_offline_taps> h{};
    const auto frames = static_cast<std::int64_t>(source_frames);
    for (std::uint64_t m = 0; m < output_frames; ++m) {
        std::int64_t first = 0;
        double sum = 0.0;
        if (!builder.build(m, h, first, sum)) return std::unexpected(kernel_fault(m));
        for (std::size_t l = 0; l < k_offline_taps; ++l) {
            const std::int64_t s = first + static_cast<std::int64_t>(l);
            // The weights are divided by the sum over all 641 taps, including those that fall
            // outside the impulse, exactly as in the final pass.
            if (s >= 0 && s < frames) (*contribution)[static_cast<std::size_t>(s)] += h[l] / sum;
        }
    }
    // Must come before the next line, where output_frames - 1 would wrap around for zero.
    if (output_frames == 0) return fail(Kind::Overflow);
    // The source position of the last output frame marks where full kernel coverage ends. For
    // 48000 frames from 48000 to 44100 Hz it is 47998, so frames 320 to 47678 count as interior.
    // If it is 320 or less, interior_end is 0 and all frames are edge frames.
    const std::uint64_t last_source = (output_frames - 1) * std::uint64_t{source_rate_hz} / target_rate_hz;
    const std::uint64_t interior_end = last_source > k_offline_centre ? last_source - k_offline_centre : 0;
    std::vector<double>& scales = *contribution;
    for (std::size_t s = 0; s < source_frames; ++s) {
        const double c = scales[s];
        // The correction divides by c, so a source frame that reaches no output, or whose weights
        // cancel to zero, is an error.
        if (!std::isfinite(c) || c == 0.0) {
            OfflineIrResampleError error{Kind::ZeroContribution};
            error.source_index = s;
            return std::unexpected(error);
        }
        const bool edge = s < k_offline_centre || s > interior_end;
        // With this factor the weights of an edge frame over all outputs add up to ratio x c /
        // (ratio x c) = 1, so it keeps its full share of the response's sum. Interior frames are
        // left as they are.
        scales[s] = edge ? 1.0 / (ratio * c) : 1.0;
    }
    return std::move(*contribution);
}

// The checks go from the rates to the length to the samples, and the first failure is returned.
// Equal rates and silence are handled after them, so invalid input is refused even where no
// filtering would happen.
std::expected<std::vector<float>, OfflineIrResampleError> resample_offline_mono_ir(std::span<const float> impulse,
                                                                                   std::uint32_t source_rate_hz,
                                                                                   std::uint32_t target_rate_hz) {
    if (source_rate_hz < 44100 || source_rate_hz > 192000) {
        OfflineIrResampleError error{Kind::UnsupportedSourceRate};
        error.rate = source_rate_hz;
        return std::unexpected(error);
    }
    if (!supported_target(target_rate_hz)) {
        OfflineIrResampleError error{Kind::UnsupportedTargetRate};
        error.rate = target_rate_hz;
        return std::unexpected(error);
    }
    if (impulse.empty()) return fail(Kind::EmptyImpulse);
    if (impulse.size() > source_rate_hz) {
        OfflineIrResampleError error{Kind::ImpulseTooLong};
        error.frames = impulse.size();
        error.source_rate = source_rate_hz;
        return std::unexpected(error);
    }
    for (std::size_t i = 0; i < impulse.size(); ++i) {
        if (!std::isfinite(impulse[i])) {
            OfflineIrResampleError error{Kind::NonFiniteSample};
            error.index = i;
            return std::unexpected(error);
        }
    }
    // At most one second at 192 kHz: the products stay far inside 64 bits.
    const std::uint64_t scaled = std::uint64_t{impulse.size()} * target_rate_hz;
    // Rounds up so that the output covers the whole impulse: 1000 frames from 48000 to 44100 Hz
    // are 918.75 and become 919. A non-empty impulse therefore gives at least one frame.
    const std::size_t n = static_cast<std::size_t>((scaled + source_rate_hz - 1) / source_rate_hz);
    auto out = zeroed<float>(n);
    if (!out) return std::unexpected(out.error());
    // Equal rates copy the samples bit for bit; the filter would otherwise cut the top of the
    // band.
    if (source_rate_hz == target_rate_hz) {
        std::copy(impulse.begin(), impulse.end(), out->begin());
        return out;
    }
    // The buffer is already zero, so silence needs neither of the two kernel passes.
    if (std::all_of(impulse.begin(), impulse.end(), [](float x) { return x == 0.0f; })) return out;

    // The cutoff as a fraction of the source's Nyquist frequency, set to 95 % of the lower of the
    // two Nyquist frequencies. From 48000 to 44100 Hz it is 0.95 x 0.91875 = 0.8728; when the
    // target rate is higher it is 0.95.
    const double cutoff = 2.0 * 0.475 * static_cast<double>(std::min(source_rate_hz, target_rate_hz)) /
                          static_cast<double>(source_rate_hz);
    // An impulse response is summed once per frame, so its samples must grow when there are fewer
    // of them. Multiplying by source / target keeps its gain the same at the new rate.
    const double ratio = static_cast<double>(source_rate_hz) / static_cast<double>(target_rate_hz);
    const auto& window = kaiser_window();
    const auto scales =
        prepare_source_contribution_scales(impulse.size(), n, source_rate_hz, target_rate_hz, cutoff, ratio, window);
    if (!scales) return std::unexpected(scales.error());

    const KernelBuilder builder(source_rate_hz, target_rate_hz, cutoff, window);
    std::array<double, k_offline_taps> h{};
    const auto frames = static_cast<std::int64_t>(impulse.size());
    for (std::uint64_t m = 0; m < n; ++m) {
        std::int64_t first = 0;
        double sum = 0.0;
        if (!builder.build(m, h, first, sum)) return std::unexpected(kernel_fault(m));
        double acc = 0.0;
        for (std::size_t l = 0; l < k_offline_taps; ++l) {
            const std::int64_t s = first + static_cast<std::int64_t>(l);
            // Taps before the start or after the end see silence. Their weights still count in
            // sum, so the remaining ones are not enlarged to make up for them.
            if (s < 0 || s >= frames) continue;
            const auto src = static_cast<std::size_t>(s);
            acc = std::fma(h[l] / sum * ratio * (*scales)[src], static_cast<double>(impulse[src]), acc);
        }
        const float y = static_cast<float>(acc);
        // Checked after narrowing, because a finite double can exceed the range of a float and
        // become infinite.
        if (!std::isfinite(y)) {
            OfflineIrResampleError error{Kind::NonFiniteOutput};
            error.output_index = m;
            return std::unexpected(error);
        }
        (*out)[m] = y;
    }
    return out;
}

}  // namespace orvel_resample
