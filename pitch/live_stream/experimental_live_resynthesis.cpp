#include "pitch/live_stream/experimental_live_stream.hpp"

#include <algorithm>
#include <cmath>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "platform/cpu_dispatch.hpp"
#include "platform/portable_math.hpp"

namespace experimental_live {

namespace {

// sum[l] += window[l] * frame[l] / scale.
[[gnu::always_inline]] inline void overlap_add_loop(const double* __restrict window, const float* __restrict frame,
                                                    double scale, double* __restrict sum,
                                                    std::uint64_t count) noexcept {
    for (std::uint64_t l = 0; l < count; ++l) sum[l] += window[l] * static_cast<double>(frame[l]) / scale;
}

void overlap_add(const double* window, const float* frame, double scale, double* sum, std::uint64_t count) noexcept {
    platform::run_cloned<overlap_add_loop>(window, frame, scale, sum, count);
}

// weight[l] += window[l].
[[gnu::always_inline]] inline void add_weights_loop(const double* __restrict window, double* __restrict weight,
                                                    std::uint64_t count) noexcept {
    for (std::uint64_t l = 0; l < count; ++l) weight[l] += window[l];
}

void add_weights(const double* window, double* weight, std::uint64_t count) noexcept {
    platform::run_cloned<add_weights_loop>(window, weight, count);
}

}  // namespace

void ExperimentalLiveStream::resynthesis_step() noexcept {
    // Without peaks or shift the frame passes unchanged (the bins above N/2
    // are 0 in both spectra).
    // (with a shift, less its offset, which the overlap-add puts back).
    if (peak_count_ == 0 || latched_shift_ == 0)
        std::copy_n(spectrum_.data(), config_.half_spectrum_bins(), shifted_spectrum_.data());
    keep_as_previous_frame();
    inverse_transform_shifted_frame();
    schedule_.step_done();
}

void ExperimentalLiveStream::overlap_add_step() noexcept {
    // The modelled partials play at the shifted frequencies.
    const bool bank = selected_count_ > 0 && latched_shift_ != 0;
    if (bank && components_->component_count() > 0) {
        const double ratio = platform::portable_math::semitone_ratio(latched_shift_);
        components_->prepare_synthesis(-static_cast<double>(config_.synthesis_frames()) / 2.0, ratio,
                                       std::span<const double>(selected_phases_).first(selected_count_));
    }
    overlap_add_frame(bank);
    schedule_.step_done();
}

// The frame's spectrum, magnitudes and peaks become the previous frame's by
// exchanging the buffers: the next frame's analysis writes every entry of
// them it reads (the spectrum's bins up to N/2, above them both stay 0).
void ExperimentalLiveStream::keep_as_previous_frame() noexcept {
    spectrum_.swap(previous_spectrum_);
    magnitudes_.swap(previous_magnitudes_);
    peaks_.swap(previous_peaks_);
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

// Overlap-adds the last g samples with their overlap weights, and the oscillator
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
        const double* const weights = overlap_weights_.data() + from;
        if (bank) {
            // The oscillator bank's samples, in order.
            const std::span<const double> bank_samples = components_->next_samples(count);
            for (std::uint64_t i = 0; i < count; ++i) {
                double v = synthesis[i] * static_cast<double>(frame[from + i]) / n_real;
                v += weights[i] * bank_samples[i];
                sum[i] += v;
            }
        } else {
            overlap_add(synthesis, frame + from, n_real, sum, count);
        }
        if (frame_offset_taken_) add_frame_offset(sum, weights, n - g + from, count);
        add_weights(weights, ola_weight_.data() + run.slot, count);
    }
}

// The offset the analysis took out of the frame, at frame samples
// from..from+count, unshifted: the frame's synthesis window times its
// analysis window is the overlap weight.
void ExperimentalLiveStream::add_frame_offset(double* sum, const double* weights, std::uint64_t from,
                                              std::uint64_t count) const noexcept {
    const double scale = 1.0 / static_cast<double>(config_.analysis_frames());
    const double c0 = frame_offset_[0], c1 = frame_offset_[1], c2 = frame_offset_[2];
    for (std::uint64_t i = 0; i < count; ++i) {
        const double v = (static_cast<double>(from + i) - offset_centre_) * scale;
        sum[i] += weights[i] * (c0 + v * (c1 + v * c2));
    }
}

}  // namespace experimental_live
