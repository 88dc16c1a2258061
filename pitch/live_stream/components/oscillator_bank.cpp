// WindowComponents: the oscillator bank that resynthesises the components.

#include "pitch/live_stream/components/window_components.hpp"

#include <algorithm>
#include <cmath>

#include "pitch/live_stream/components/window_components_storage.hpp"
#include "platform/batch_math.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace experimental_live::components {

// Sets the state that next_samples and next_sample then advance: each oscillator starts as the
// unit phasor at its component's angle at start_offset, and each rotator is the unit phasor of one
// sample's step. Call it before drawing samples. Components past the end of phases keep the
// oscillator and rotator they had.
void WindowComponents::prepare_synthesis(double start_offset, double ratio, std::span<const double> phases) noexcept {
    const std::size_t n = std::min(component_count_, phases.size());
    // One batch: the starting phases, then the steps.
    double angles[2 * k_max_components], sines[2 * k_max_components], cosines[2 * k_max_components];
    for (std::size_t c = 0; c < n; ++c) {
        // Radians per output sample, with the frequency counted in cycles per window: frequency 4,
        // ratio 1 and a window of 1024 give 2 pi * 4 / 1024, so one turn takes 256 samples.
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
[[gnu::always_inline]] inline void run_bank_loop(std::size_t components, const double* __restrict a,
                                                 const double* __restrict b, double* __restrict o_re,
                                                 double* __restrict o_im, const double* __restrict r_re,
                                                 const double* __restrict r_im, double* __restrict out,
                                                 std::size_t count) noexcept {
    // Keeping the products apart from the sum leaves the loop over components free of any
    // dependence between lanes.
    double contribution[k_max_components];
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < components; ++c) {
            const double re = o_re[c], im = o_im[c];
            // Twice the real part of amplitude times oscillator, which is the component plus its
            // conjugate: a = 0.5, b = 0 at phase zero gives 1.0. It is taken before the rotation,
            // so the first sample falls exactly on start_offset.
            contribution[c] = 2.0 * (a[c] * re - b[c] * im);
            // Complex multiplication by the rotator; re and im hold the old values because o_re[c]
            // is overwritten before o_im[c] is computed.
            o_re[c] = re * r_re[c] - im * r_im[c];
            o_im[c] = re * r_im[c] + im * r_re[c];
        }
        double sum = 0.0;
        for (std::size_t c = 0; c < components; ++c) sum += contribution[c];
        out[i] = sum;
    }
}

void run_bank(std::size_t components, const double* a, const double* b, double* o_re, double* o_im, const double* r_re,
              const double* r_im, double* out, std::size_t count) noexcept {
    platform::run_cloned<run_bank_loop>(components, a, b, o_re, o_im, r_re, r_im, out, count);
}

}  // namespace

// Returns a view of the shared buffer, so the next call overwrites the samples; use or copy them
// first.
std::span<const double> WindowComponents::next_samples(std::size_t count) noexcept {
    Storage& storage = *storage_;
    if (count > storage.bank_samples.size())
        platform::fatal("oscillator bank run longer than its buffer", platform::to_text(count));
    const std::size_t n = component_count_;
    // Real and imaginary parts are split into separate local arrays, which also meets the
    // no-overlap promise of run_bank_loop's __restrict pointers.
    double a[k_max_components] = {}, b[k_max_components] = {}, o_re[k_max_components] = {}, o_im[k_max_components] = {},
           r_re[k_max_components] = {}, r_im[k_max_components] = {};
    for (std::size_t c = 0; c < n; ++c) {
        a[c] = amplitudes_[c].real();
        b[c] = amplitudes_[c].imag();
        o_re[c] = oscillators_[c].real();
        o_im[c] = oscillators_[c].imag();
        r_re[c] = rotators_[c].real();
        r_im[c] = rotators_[c].imag();
    }
    run_bank(n, a, b, o_re, o_im, r_re, r_im, storage.bank_samples.data(), count);
    // Without this write-back the next call would repeat the same samples instead of continuing
    // the phase.
    for (std::size_t c = 0; c < n; ++c) oscillators_[c] = {o_re[c], o_im[c]};
    return {storage.bank_samples.data(), count};
}

// Advances the same oscillators by one sample, so it can be mixed with next_samples without a
// phase jump; with no components it returns 0.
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

}  // namespace experimental_live::components
