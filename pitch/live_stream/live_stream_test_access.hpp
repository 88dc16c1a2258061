#pragma once

// Test-only view into a live stream: the frame step, the work progress and the
// per-frame analysis results, plus a switch that makes a storage request fail.
// Not for use by product code.

#include <cstdint>
#include <span>

#include "pitch/live_stream/experimental_live_stream.hpp"

namespace experimental_live::testing {

// Grants the next `requests_to_grant_first` storage requests of this thread and
// refuses the one after (once).
void refuse_storage_request(std::uint64_t requests_to_grant_first) noexcept;
void stop_refusing_storage() noexcept;

struct LiveStreamAccess {
    static void run_frame_step(ExperimentalLiveStream& s) noexcept { s.run_frame_step(); }
    static FrameStep frame_step(const ExperimentalLiveStream& s) noexcept { return s.frame_step_; }
    static std::uint64_t progress(const ExperimentalLiveStream& s) noexcept { return s.schedule_.progress(); }
    static LiveSchedule::Step schedule_step(const ExperimentalLiveStream& s) noexcept { return s.schedule_.step(); }
    static std::uint64_t samples_since_frame(const ExperimentalLiveStream& s) noexcept {
        return s.samples_since_frame_;
    }
    static std::uint64_t peak_count(const ExperimentalLiveStream& s) noexcept { return s.peak_count_; }
    static std::uint64_t selected_count(const ExperimentalLiveStream& s) noexcept { return s.selected_count_; }
    // The newest analysis's peaks and magnitudes: they pass to the previous
    // frame's storage when the frame's resynthesis runs, so outside the steps
    // from its phases to its resynthesis they are found there.
    static bool newest_in_previous(const ExperimentalLiveStream& s) noexcept {
        return s.frame_step_ < FrameStep::Phases || s.frame_step_ > FrameStep::Resynthesis;
    }
    static std::span<const std::uint64_t> peaks(const ExperimentalLiveStream& s) noexcept {
        return (newest_in_previous(s) ? s.previous_peaks_ : s.peaks_).span().first(s.peak_count_);
    }
    static std::span<const std::uint64_t> selected_peaks(const ExperimentalLiveStream& s) noexcept {
        return std::span<const std::uint64_t>(s.selected_peaks_).first(s.selected_count_);
    }
    static std::span<const double> bin_frequencies(const ExperimentalLiveStream& s) noexcept {
        return s.bin_frequencies_.span();
    }
    static std::span<const double> phase_offsets(const ExperimentalLiveStream& s) noexcept {
        return s.phase_offsets_.span();
    }
    static std::span<const double> magnitudes(const ExperimentalLiveStream& s) noexcept {
        return (newest_in_previous(s) ? s.previous_magnitudes_ : s.magnitudes_).span();
    }
    static std::span<const float> input_ring(const ExperimentalLiveStream& s) noexcept { return s.input_ring_.span(); }

    // Rewrites what the next analysis step takes from the previous frame: its
    // peaks, every previous magnitude, and the phase offsets it will inherit.
    static void set_previous_frame(ExperimentalLiveStream& s, std::span<const std::uint64_t> peaks,
                                   double magnitude) noexcept {
        for (std::size_t i = 0; i < peaks.size(); ++i) s.previous_peaks_[i] = peaks[i];
        s.previous_peak_count_ = peaks.size();
        s.previous_magnitudes_.fill(magnitude);
    }
    static std::span<double> inherited_phase_offsets(ExperimentalLiveStream& s) noexcept {
        return s.phase_offsets_.span();
    }
};

}  // namespace experimental_live::testing
