// The frame steps between the analysis and the move: the spectral fit of the
// selected peaks' components, its refinement on the recent samples, and the
// model spectrum the move subtracts.

#include <algorithm>
#include <cmath>
#include <complex>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_numbers.hpp"
#include "pitch/live_stream/experimental_live_stream.hpp"
#include "platform/batch_math.hpp"

namespace experimental_live {

void ExperimentalLiveStream::fit_step() noexcept {
    if (selected_count_ > 0 && latched_shift_ != 0) {
        components_->begin_fit(spectrum_.span(), reference_rotation_.span(),
                               std::span<const double>(selected_frequencies_).first(selected_count_), selected_count_);
        schedule_.weigh_fit(components_->active_bins().size(), components_->component_count());
        schedule_.step_done();
        return;
    }
    schedule_.skip_to(LiveSchedule::Step::RecentFitStart);
}

// One group of a Gauss-Newton step's columns per call; the last group forms
// the residual, and the step's solve follows among the fit's stages.
void ExperimentalLiveStream::fit_columns_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    if (components_->continue_fit_columns_through(schedule_.parts_after_next_call()) == FitProgress::Refused) {
        selected_count_ = 0;
        schedule_.skip_to(LiveSchedule::Step::RecentFitStart);
        return;
    }
    schedule_.call_done();
}

// One stage of the fit per call (a step's solve, or the checks): its cost
// spreads over the calls of the hop. After a solve the next step's columns
// follow.
void ExperimentalLiveStream::fit_stage_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    const FitProgress fit = components_->continue_fit();
    if (fit == FitProgress::Running) {
        schedule_.step_done();
        return;
    }
    if (fit == FitProgress::Refused) selected_count_ = 0;
    schedule_.skip_to(LiveSchedule::Step::RecentFitStart);
}

// The phases at the window centre of the components the spectral fit gave
// (the recent fit, on fewer samples without a window, moves them more from
// frame to frame), in one batch.
void ExperimentalLiveStream::keep_fitted_phases() noexcept {
    const std::span<const std::complex<double>> amplitudes = components_->amplitudes();
    const std::size_t count = std::min<std::size_t>(amplitudes.size(), k_selection_capacity);
    double y[k_selection_capacity], x[k_selection_capacity];
    for (std::size_t c = 0; c < count; ++c) {
        y[c] = amplitudes[c].imag();
        x[c] = amplitudes[c].real();
    }
    platform::batch_math::atan2(y, x, selected_fit_phases_.data(), count);
}

// The recent fit starts with the samples it refines on (RecentFit) and then
// runs its stages one step at a time (RecentFitStages). Without a shift or
// selected peaks it is skipped.
void ExperimentalLiveStream::recent_fit_step() noexcept {
    if (selected_count_ > 0 && latched_shift_ != 0) {
        const std::uint64_t n = config_.analysis_frames();
        const std::uint64_t length = std::min(2 * config_.synthesis_frames(), n / 2);
        keep_fitted_phases();
        components_->begin_recent_fit(frame_source(), frame_source_oldest(), config_.window_centre(), length);
        schedule_.step_done();
        return;
    }
    finish_recent_fit();
}

// One stage of the recent fit per call; the last one takes the refined
// frequencies into the selected peaks' phases.
void ExperimentalLiveStream::recent_fit_stage_step() noexcept {
    using FitProgress = components::WindowComponents::FitProgress;
    const FitProgress fit = components_->continue_recent_fit();
    if (fit == FitProgress::Running) {
        schedule_.call_done();
        return;
    }
    if (fit == FitProgress::Accepted) {
        const std::uint64_t n = config_.analysis_frames();
        const double alpha = k_two_pi * static_cast<double>(config_.hop_frames()) / static_cast<double>(n);
        const double ratio = std::exp2(static_cast<double>(latched_shift_) / 12.0);
        const std::span<const double> refined = components_->refined_frequencies();
        for (std::uint64_t s = 0; s < selected_count_ && s < refined.size(); ++s) {
            const double nu = refined[s];
            // The component's phase advance over the hop: the one its
            // frequency gives, mended by how far its fitted phase at the
            // centre moved since the previous frame where that is known.
            // Offsets that add up these advances follow the component's phase
            // over any number of frames; the fitted frequencies alone scatter
            // frame by frame (a neighbouring partial a few bins away swings
            // them), and their mean error would add up to a lasting pitch
            // error of (ratio - 1) times it.
            double advance = alpha * nu;
            const double previous = selected_previous_phases_[s];
            if (!std::isnan(previous)) advance += wrap_phase(selected_fit_phases_[s] - previous - advance);
            selected_phases_[s] =
                wrap_phase(selected_phases_[s] + (ratio - 1.0) * (advance - alpha * selected_frequencies_[s]));
            const std::uint64_t k = peaks_[selected_peaks_[s]];
            phase_offsets_[k] = selected_phases_[s];
            bin_frequencies_[k] = nu;
            component_phases_[k] = selected_fit_phases_[s];
        }
    } else {
        selected_count_ = 0;
    }
    finish_recent_fit();
}

// The move step turns each peak's bins by the peak's phase offset: the sines
// and cosines of all of them in one batch.
void ExperimentalLiveStream::finish_recent_fit() noexcept {
    const std::uint64_t turning = latched_shift_ != 0 ? peak_count_ : 0;
    for (std::uint64_t i = 0; i < turning; ++i) peak_turns_[i] = phase_offsets_[peaks_[i]];
    platform::batch_math::sin_cos(peak_turns_.data(), move_sin_.data(), move_cos_.data(), turning);
    schedule_.skip_to(LiveSchedule::Step::Model);
}

// The model spectrum the move subtracts, built in stages of its own (the
// move's calls then find it ready): call s adds the shares of the components
// up to (s + 1) / stages of them. Without a shift or peaks the move needs no
// model and the stages are skipped.
void ExperimentalLiveStream::model_step() noexcept {
    const bool active = latched_shift_ != 0 && peak_count_ > 0;
    const std::uint64_t stage = schedule_.calls_done();
    const std::uint64_t stages = schedule_.planned_calls();
    if (active && stage + 1 < stages) {
        components_->build_model_through((stage + 1) * components_->component_count() / stages);
        schedule_.call_done();
        return;
    }
    if (active) components_->ensure_model();
    schedule_.step_done();
}

}  // namespace experimental_live
