#pragma once

// The live stream's work schedule: where a frame's work stands and when its
// next step is due. The frame's steps, their nominal units, their calls and
// how each weighs more with the frame's peaks, the bins of its fit or a long
// frame are one table (live_schedule.cpp); the steps of the stream only report
// that a call of theirs, or the whole step, is done.
//
// Units are nominal: a frame is a fixed number of them, and the progress
// counts them. Work is what the units weigh in this frame: a step may weigh
// more or less than its units (many peaks, a fit on many bins, a long frame),
// and the frame's work is spread over its hop by that weight.

#include <cstdint>

namespace experimental_live {

enum class FrameStep : std::uint8_t;

class LiveSchedule {
public:
    // The steps of the schedule, in their order: one row of the table each.
    // A frame step may run several (the fit's Gauss-Newton steps, the recent
    // fit's stages).
    enum class Step : std::uint8_t {
        Transform,
        Peaks,
        Phases,
        FitStart,
        Columns0,
        Solve0,
        Columns1,
        Solve1,
        Columns2,
        Solve2,
        Columns3,
        Solve3,
        FitChecks,
        RecentFitStart,
        Correlation,
        Gram,
        RecentSolve,
        Decision,
        Model,
        Move,
        Resynthesis,
        OverlapAdd,
        End  // the frame's steps are done
    };
    static constexpr std::uint64_t k_steps = static_cast<std::uint64_t>(Step::End);

    // A schedule for frames of `analysis_frames` samples, at the frame's
    // start and weighed by its nominal units.
    explicit LiveSchedule(std::uint64_t analysis_frames) noexcept;

    // Back to the first step, keeping the weights.
    void start_frame() noexcept {
        step_ = Step::Transform;
        parts_done_ = 0;
    }
    // Back to the first step, weighed by the nominal units.
    void reset() noexcept;
    // The peaks the peaks, the phases and the move weigh by (the move only
    // when the frame is moved).
    void weigh_peaks(std::uint64_t peaks, bool moved) noexcept;
    // A fit on `active_bins` bins of `components` components: its
    // Gauss-Newton steps weigh by the bins, and their columns take a call per
    // group of components.
    void weigh_fit(std::uint64_t active_bins, std::uint64_t components) noexcept;

    // Reports of the steps. A call of the step under way is done (its last
    // planned call ends the step); the step is done; the steps before `next`
    // are skipped (their work counts as done).
    void call_done() noexcept;
    void step_done() noexcept;
    void skip_to(Step next) noexcept;

    Step step() const noexcept { return step_; }
    // The frame step that runs the step under way (Finished at the end).
    FrameStep frame_step() const noexcept;
    // Calls of the step under way done, and the calls it plans.
    std::uint64_t calls_done() const noexcept;
    std::uint64_t planned_calls() const noexcept;
    // The parts of the step under way done after its next call: for a
    // Gauss-Newton step's columns, the components whose columns it builds
    // through.
    std::uint64_t parts_after_next_call() const noexcept;

    // The frame's nominal units done.
    std::uint64_t progress() const noexcept;
    // The frame's work, the work done, and the work of the next call.
    std::uint64_t frame_work() const noexcept;
    std::uint64_t work_done() const noexcept;
    std::uint64_t next_call_work() const noexcept;

    // The sample since the frame start (1..hop - 1) from which the next call
    // is due (0 with a hop of one sample).
    std::uint64_t due_sample(std::uint64_t hop, bool staggered) const noexcept;

    // The table, for tests and the benchmark: a step's nominal units, the
    // units before it, its planned calls (0 for a Gauss-Newton step's
    // columns: one per group of four of the fit's components), the units of
    // a frame, and a step's name.
    static std::uint64_t units_of(Step step) noexcept;
    static std::uint64_t units_before(Step step) noexcept;
    static std::uint64_t calls_of(Step step) noexcept;
    static std::uint64_t frame_units() noexcept;
    static const char* name_of(Step step) noexcept;
    static Step fit_columns(std::uint64_t gauss_newton_step) noexcept;
    static Step fit_solve(std::uint64_t gauss_newton_step) noexcept;

private:
    // A step's work as two parts each shared between its calls in
    // proportion: the base (its units, or its share of a fit's weighted
    // Gauss-Newton step) and what its growth adds.
    struct Work {
        std::uint64_t base = 0;
        std::uint64_t grown = 0;
    };
    Work work_of(Step step) const noexcept;
    std::uint64_t parts_of(Step step) const noexcept;
    std::uint64_t share(Step step, std::uint64_t parts_done) const noexcept;

    bool long_frames_ = false;
    std::uint64_t frames_ = 0;
    Step step_ = Step::Transform;
    std::uint64_t parts_done_ = 0;  // of the step under way: its calls, or its components for columns
    std::uint64_t peaks_ = 0;
    bool moved_ = false;
    std::uint64_t fit_step_work_ = 0;  // the work of each Gauss-Newton step
    std::uint64_t fit_components_ = 0;
    // The work of the steps before each step, and of the whole frame (at
    // k_steps), for the weights above: a call's due sample reads it at every
    // step, so it is summed again only when the weights change.
    void sum_work_before() noexcept;
    std::uint64_t work_before_[k_steps + 1] = {};
};

}  // namespace experimental_live
