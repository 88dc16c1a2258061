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
#include "platform/portable_math.hpp"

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
    // This frame's peaks found their previous components in the analysis; an
    // accepted fit lists this frame's.
    previous_component_count_ = 0;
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

namespace {
// The share of a continued component's amplitude taken from its previous one.
constexpr double k_amplitude_memory = 0.75;
}  // namespace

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
        const double ratio = platform::portable_math::semitone_ratio(latched_shift_);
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
            // A component that continues one of the previous frame plays an
            // amplitude drawn toward that one's, turned by its advance.
            // The fit's amplitudes scatter from frame to frame by a few per
            // cent (the skirts of the partials it leaves out, turning against
            // each other); played as they are, that scatter is a noise bed
            // between the partials.
            std::complex<double> amplitude = components_->amplitudes()[s];
            const std::complex<double> before = selected_previous_amplitudes_[s];
            if (!std::isnan(before.real())) {
                // The turn's cosine and sine from the platform's own kernel:
                // the same bits on every platform.
                double sine = 0.0, cosine = 0.0;
                platform::batch_math::sin_cos(&advance, &sine, &cosine, 1);
                amplitude = (1.0 - k_amplitude_memory) * amplitude +
                            k_amplitude_memory * before * std::complex<double>(cosine, sine);
                components_->set_amplitude(s, amplitude);
            }
            previous_components_[s] = {k, nu, amplitude, selected_previous_frames_[s] + 1};
            phase_offsets_[k] = selected_phases_[s];
            bin_frequencies_[k] = nu;
            component_phases_[k] = selected_fit_phases_[s];
        }
        previous_component_count_ = std::min<std::uint64_t>(selected_count_, refined.size());
    } else {
        selected_count_ = 0;
    }
    finish_recent_fit();
}

// The peaks' phase offsets are final: a follower may read them.
void ExperimentalLiveStream::finish_recent_fit() noexcept {
    publish_peak_phases();
    schedule_.skip_to(LiveSchedule::Step::Model);
}

// The move step turns each peak's bins by the peak's phase offset, the
// leader's where both channels hold the same partial: the sines and cosines
// of all of them in one batch.
void ExperimentalLiveStream::turn_peaks() noexcept {
    if (leader_ != nullptr && latched_shift_ != 0) follow_leader_phases();
    const std::uint64_t turning = latched_shift_ != 0 ? peak_count_ : 0;
    for (std::uint64_t i = 0; i < turning; ++i) peak_turns_[i] = phase_offsets_[peaks_[i]];
    platform::batch_math::sin_cos(peak_turns_.data(), move_sin_.data(), move_cos_.data(), turning);
}

// A follower's frame waits for the leader's phase offsets of the same frame:
// the leader has always published them by the follower's next frame start
// (it processes each sample first and finishes its frame there), but the two
// streams' schedules weigh their own peaks and fits, so the leader's may
// publish later in the hop than the follower's is ready to read them. Read
// or not depending on where the host's blocks end, the follower's output
// would depend on the block size.
bool ExperimentalLiveStream::awaiting_leader() const noexcept {
    return leader_ != nullptr && frame_step_ == FrameStep::Model && schedule_.calls_done() == 0 &&
           leader_->published_frames_[frame_serial_ & 1].serial != frame_serial_;
}

// Both channels hold the same partial at a peak when its frequency lies
// within k_own_partial_bins of its bin and the leader's frame has a peak at
// the same bin whose frequency lies within k_same_partial_bins of this one's
// and whose magnitude lies within a factor k_same_partial_level of it; the
// partial then takes the leader's phase offset.
namespace {
constexpr double k_same_partial_bins = 0.1;
constexpr double k_same_partial_level = 2.0;
}  // namespace

void ExperimentalLiveStream::follow_leader_phases() noexcept {
    const PublishedFrame& frame = leader_->published_frames_[frame_serial_ & 1];
    if (frame.serial != frame_serial_ || frame.latched_shift != latched_shift_) return;
    const PublishedPeak* const theirs =
        leader_->published_peaks_.data() + (frame_serial_ & 1) * config_.half_spectrum_bins();
    std::uint64_t j = 0;
    std::uint64_t s = 0;
    for (std::uint64_t i = 0; i < peak_count_; ++i) {
        const std::uint64_t k = peaks_[i];
        while (j < frame.count && theirs[j].bin < k) ++j;
        const bool selected = s < selected_count_ && selected_peaks_[s] == i;
        if (selected) ++s;
        if (j == frame.count || theirs[j].bin != k) continue;
        const PublishedPeak& p = theirs[j];
        const double m = magnitudes_[k];
        const double f = bin_frequencies_[k];
        // A peak whose frequency lies as far from its bin as the analysis
        // allows is the skirt of a partial elsewhere, not a partial.
        const bool own = std::abs(f - static_cast<double>(k)) < k_own_partial_bins;
        const bool same = own && std::abs(p.frequency - f) <= k_same_partial_bins &&
                          p.magnitude <= k_same_partial_level * m && m <= k_same_partial_level * p.magnitude;
        if (!same) continue;
        phase_offsets_[k] = p.offset;
        if (selected) selected_phases_[s - 1] = p.offset;
    }
}

// This frame's peaks with their final phase offsets, for a follower.
void ExperimentalLiveStream::publish_peak_phases() noexcept {
    PublishedFrame& frame = published_frames_[frame_serial_ & 1];
    PublishedPeak* const ours = published_peaks_.data() + (frame_serial_ & 1) * config_.half_spectrum_bins();
    for (std::uint64_t i = 0; i < peak_count_; ++i) {
        const std::uint64_t k = peaks_[i];
        ours[i] = {k, bin_frequencies_[k], magnitudes_[k], phase_offsets_[k]};
    }
    frame.serial = frame_serial_;
    frame.count = peak_count_;
    frame.latched_shift = latched_shift_;
}

// The model spectrum the move subtracts, built in stages of its own (the
// move's calls then find it ready): call s adds the shares of the components
// up to (s + 1) / stages of them. Without a shift or peaks the move needs no
// model and the stages are skipped.
void ExperimentalLiveStream::model_step() noexcept {
    const bool active = latched_shift_ != 0 && peak_count_ > 0;
    const std::uint64_t stage = schedule_.calls_done();
    if (stage == 0) turn_peaks();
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
