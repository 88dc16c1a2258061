#include "pitch/live_stream/live_schedule.hpp"

#include <algorithm>
#include <array>

#include "pitch/live_stream/components/window_components.hpp"
#include "pitch/live_stream/experimental_live_stream.hpp"

namespace experimental_live {

namespace {

using Step = LiveSchedule::Step;

// How a step weighs more than its units.
enum class Growth : std::uint8_t {
    None,
    Peaks,         // one unit more per `per` peaks
    PeaksAtLeast,  // `base` units and one per `per` peaks, where that is more than its units
    PeaksIfMoved,  // one unit more per `per` peaks, when the frame is moved
    FitBins,       // its share of the Gauss-Newton step's work: `base` units and one per `per` bins
};

struct StepCost {
    Step step;
    FrameStep runs;
    const char* name;
    std::uint64_t units;             // nominal
    std::uint64_t calls;             // 0: one per group of k_column_group components of the fit
    std::uint64_t long_frame_units;  // units more in frames of k_long_frames samples and more
    Growth growth = Growth::None;
    std::uint64_t base = 0;
    std::uint64_t per = 0;
};

// A Gauss-Newton step's columns run in groups of this many components.
constexpr std::uint64_t k_column_group = 4;
// Long frames (96 and 88.2 kHz): the transform and the peaks there weigh more.
constexpr std::uint64_t k_long_frames = 8192;
// The fit's bins count at this frame length (a bin of a longer frame counts less).
constexpr std::uint64_t k_fit_reference_frames = 4096;

// A frame's steps, each weighted by its measured share of the time of the
// heaviest frames (the 1 % whose steps take longest, on the plucked chord and
// on rich sawtooth chords: the frames whose calls are the slowest), between
// its shares in the 4096- and 8192-sample frames; a frame is 180 units, a
// unit there is about 2 and 3 microseconds on the build machine.
//
// Some steps cost more or less in some frames than in those, and weigh more
// or less there. In frames of 8192 samples the transform and the peaks take
// twice their nominal share. The peaks, the phases and the move cost in
// proportion to the frame's peaks beside a fixed part: with many (the noise of
// an attack) the peaks weigh a unit more per 150 peaks, the phases 3 units and
// one per 40 peaks where that is more than their units, and the move one unit
// more per 40 peaks. Each Gauss-Newton step of the fit costs in proportion to
// the bins it fits on (its components' neighbourhoods): 4 units and one per 10
// bins (counted at 4096 samples), more than its 24 nominal units on many (a
// strum: every string's partials far apart), less on few (chords whose
// partials share bins, and every frame at 8192 samples, where the rest of the
// frame costs twice as much), shared between its columns and its solve as
// their units are. Until the peaks are found and the fit starts, the previous
// frame's peak count and fit weigh them: an attack stays in the window for
// many frames, and the frame's work then hardly changes once under way.
constexpr std::array<StepCost, LiveSchedule::k_steps> k_table = {{
    {Step::Transform, FrameStep::Analysis, "transform", 9, 1, 9},
    {Step::Peaks, FrameStep::Peaks, "peaks", 6, 1, 5, Growth::Peaks, 0, 150},
    // The peaks' frequencies and phase offsets, half the peaks in each call.
    {Step::Phases, FrameStep::Phases, "phases", 6, 2, 0, Growth::PeaksAtLeast, 3, 40},
    {Step::FitStart, FrameStep::Fit, "fit start", 3, 1, 0},
    // Each of the fit's four Gauss-Newton steps: its columns and residual, then its solve.
    {Step::Columns0, FrameStep::FitColumns, "columns 0", 10, 0, 0, Growth::FitBins, 4, 10},
    {Step::Solve0, FrameStep::FitStages, "solve 0", 14, 1, 0, Growth::FitBins, 4, 10},
    {Step::Columns1, FrameStep::FitColumns, "columns 1", 10, 0, 0, Growth::FitBins, 4, 10},
    {Step::Solve1, FrameStep::FitStages, "solve 1", 14, 1, 0, Growth::FitBins, 4, 10},
    {Step::Columns2, FrameStep::FitColumns, "columns 2", 10, 0, 0, Growth::FitBins, 4, 10},
    {Step::Solve2, FrameStep::FitStages, "solve 2", 14, 1, 0, Growth::FitBins, 4, 10},
    {Step::Columns3, FrameStep::FitColumns, "columns 3", 10, 0, 0, Growth::FitBins, 4, 10},
    {Step::Solve3, FrameStep::FitStages, "solve 3", 14, 1, 0, Growth::FitBins, 4, 10},
    {Step::FitChecks, FrameStep::FitStages, "checks", 5, 1, 0},
    // The recent fit: its start (the samples and their peak level), the
    // correlation in four parts of the samples, the Gram matrix, the solve,
    // and the decision (with the sines and cosines of the peaks' turns).
    {Step::RecentFitStart, FrameStep::RecentFit, "recent fit", 2, 1, 0},
    {Step::Correlation, FrameStep::RecentFitStages, "correlation", 4, 4, 0},
    {Step::Gram, FrameStep::RecentFitStages, "gram", 1, 1, 0},
    {Step::RecentSolve, FrameStep::RecentFitStages, "recent solve", 2, 1, 0},
    {Step::Decision, FrameStep::RecentFitStages, "decision", 1, 1, 0},
    // The model spectrum, a quarter of the components in each call.
    {Step::Model, FrameStep::Model, "model", 12, 4, 0},
    // The move, a fifteenth of the half spectrum's bins in each call.
    {Step::Move, FrameStep::Move, "move", 15, 15, 0, Growth::PeaksIfMoved, 0, 40},
    {Step::Resynthesis, FrameStep::Resynthesis, "resynthesis", 14, 1, 0},
    {Step::OverlapAdd, FrameStep::OverlapAdd, "overlap-add", 4, 1, 0},
}};

constexpr const StepCost& cost(Step step) noexcept { return k_table[static_cast<std::size_t>(step)]; }

constexpr bool table_in_order() noexcept {
    for (std::size_t i = 0; i < k_table.size(); ++i) {
        if (static_cast<std::size_t>(k_table[i].step) != i) return false;
    }
    return true;
}
static_assert(table_in_order());

constexpr std::uint64_t units_through(std::size_t end) noexcept {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < end; ++i) sum += k_table[i].units;
    return sum;
}
static_assert(units_through(k_table.size()) == 180);

// The nominal units of a Gauss-Newton step: its columns' and its solve's.
constexpr std::uint64_t k_gauss_newton_step_units = cost(Step::Columns0).units + cost(Step::Solve0).units;
constexpr std::uint64_t k_gauss_newton_steps =
    (static_cast<std::uint64_t>(Step::FitChecks) - static_cast<std::uint64_t>(Step::Columns0)) / 2;
static_assert(k_gauss_newton_steps == components::WindowComponents::k_gauss_newton_steps);
static_assert(cost(Step::Correlation).calls == components::k_recent_correlation_parts);

constexpr Step next_of(Step step) noexcept { return static_cast<Step>(static_cast<std::uint8_t>(step) + 1); }

}  // namespace

LiveSchedule::LiveSchedule(std::uint64_t analysis_frames) noexcept
    : long_frames_(analysis_frames >= k_long_frames), frames_(analysis_frames) {
    reset();
}

void LiveSchedule::reset() noexcept {
    start_frame();
    peaks_ = 0;
    moved_ = false;
    fit_step_work_ = k_gauss_newton_step_units;
    fit_components_ = 0;
    sum_work_before();
}

void LiveSchedule::weigh_peaks(std::uint64_t peaks, bool moved) noexcept {
    peaks_ = peaks;
    moved_ = moved;
    sum_work_before();
}

void LiveSchedule::weigh_fit(std::uint64_t active_bins, std::uint64_t components) noexcept {
    const StepCost& c = cost(Step::Columns0);
    fit_step_work_ = c.base + active_bins * k_fit_reference_frames / frames_ / c.per;
    fit_components_ = components;
    sum_work_before();
}

void LiveSchedule::sum_work_before() noexcept {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < k_steps; ++i) {
        work_before_[i] = sum;
        sum += share(static_cast<Step>(i), parts_of(static_cast<Step>(i)));
    }
    work_before_[k_steps] = sum;
}

LiveSchedule::Work LiveSchedule::work_of(Step step) const noexcept {
    const StepCost& c = cost(step);
    Work work{c.units, long_frames_ ? c.long_frame_units : 0};
    switch (c.growth) {
        case Growth::None: break;
        case Growth::Peaks: work.grown += peaks_ / c.per; break;
        case Growth::PeaksAtLeast: {
            const std::uint64_t grown = c.base + peaks_ / c.per;
            work.grown += grown > c.units ? grown - c.units : 0;
            break;
        }
        case Growth::PeaksIfMoved: work.grown += moved_ ? peaks_ / c.per : 0; break;
        case Growth::FitBins: {
            const std::uint64_t columns = fit_step_work_ * cost(Step::Columns0).units / k_gauss_newton_step_units;
            work.base = c.calls == 0 ? columns : fit_step_work_ - columns;
            break;
        }
    }
    return work;
}

// A step's parts: its calls, or for a Gauss-Newton step's columns the fit's components.
std::uint64_t LiveSchedule::parts_of(Step step) const noexcept {
    const std::uint64_t calls = cost(step).calls;
    return calls == 0 ? fit_components_ : calls;
}

// The work of a step's first `parts_done` parts (all of it without parts).
std::uint64_t LiveSchedule::share(Step step, std::uint64_t parts_done) const noexcept {
    const Work work = work_of(step);
    const std::uint64_t parts = parts_of(step);
    if (parts == 0) return work.base + work.grown;
    return work.base * parts_done / parts + work.grown * parts_done / parts;
}

void LiveSchedule::call_done() noexcept {
    parts_done_ = parts_after_next_call();
    if (parts_done_ >= parts_of(step_)) step_done();
}

void LiveSchedule::step_done() noexcept {
    if (step_ != Step::End) step_ = next_of(step_);
    parts_done_ = 0;
}

void LiveSchedule::skip_to(Step next) noexcept {
    step_ = next;
    parts_done_ = 0;
}

FrameStep LiveSchedule::frame_step() const noexcept {
    return step_ == Step::End ? FrameStep::Finished : cost(step_).runs;
}

std::uint64_t LiveSchedule::calls_done() const noexcept {
    if (step_ == Step::End) return 0;
    return cost(step_).calls == 0 ? (parts_done_ + k_column_group - 1) / k_column_group : parts_done_;
}

std::uint64_t LiveSchedule::planned_calls() const noexcept {
    if (step_ == Step::End) return 0;
    const std::uint64_t calls = cost(step_).calls;
    return calls == 0 ? (fit_components_ + k_column_group - 1) / k_column_group : calls;
}

std::uint64_t LiveSchedule::parts_after_next_call() const noexcept {
    if (step_ == Step::End) return 0;
    const std::uint64_t per_call = cost(step_).calls == 0 ? k_column_group : 1;
    return std::min(parts_of(step_), parts_done_ + per_call);
}

std::uint64_t LiveSchedule::progress() const noexcept {
    const std::uint64_t before = units_before(step_);
    if (step_ == Step::End) return before;
    const std::uint64_t parts = parts_of(step_);
    return parts == 0 ? before : before + cost(step_).units * parts_done_ / parts;
}

std::uint64_t LiveSchedule::frame_work() const noexcept { return work_before_[k_steps]; }

std::uint64_t LiveSchedule::work_done() const noexcept {
    const std::size_t step = static_cast<std::size_t>(step_);
    return work_before_[step] + (step_ != Step::End ? share(step_, parts_done_) : 0);
}

std::uint64_t LiveSchedule::next_call_work() const noexcept {
    if (step_ == Step::End) return 0;
    return share(step_, parts_after_next_call()) - share(step_, parts_done_);
}

// The frame's work is spread evenly from the frame start to the frame's last
// sample: a call is due once the share of the work the samples so far stand
// for reaches a quarter of the way into the call's work, three quarters in a
// staggered stream. In small host calls no call then carries much more than
// its share, and the heavy steps of a plain and a staggered stream fed alike
// fall half a step apart.
std::uint64_t LiveSchedule::due_sample(std::uint64_t hop, bool staggered) const noexcept {
    const std::uint64_t span = hop - 1;
    if (span == 0) return 0;
    const std::uint64_t quarters = staggered ? 3 : 1;
    // Due at the first samples with done + work * quarters / 4 < frame_work * samples / span,
    // in whole numbers.
    const std::uint64_t needed = (4 * work_done() + quarters * next_call_work()) * span;
    return needed / (4 * frame_work()) + 1;
}

std::uint64_t LiveSchedule::units_of(Step step) noexcept { return step == Step::End ? 0 : cost(step).units; }

std::uint64_t LiveSchedule::units_before(Step step) noexcept { return units_through(static_cast<std::size_t>(step)); }

std::uint64_t LiveSchedule::calls_of(Step step) noexcept { return step == Step::End ? 0 : cost(step).calls; }

std::uint64_t LiveSchedule::frame_units() noexcept { return units_through(k_table.size()); }

const char* LiveSchedule::name_of(Step step) noexcept { return step == Step::End ? "end" : cost(step).name; }

LiveSchedule::Step LiveSchedule::fit_columns(std::uint64_t gauss_newton_step) noexcept {
    return static_cast<Step>(static_cast<std::uint64_t>(Step::Columns0) + 2 * gauss_newton_step);
}

LiveSchedule::Step LiveSchedule::fit_solve(std::uint64_t gauss_newton_step) noexcept {
    return next_of(fit_columns(gauss_newton_step));
}

}  // namespace experimental_live
