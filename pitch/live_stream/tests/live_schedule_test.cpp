#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pitch/live_stream/experimental_live_stream.hpp"
#include "pitch/live_stream/live_schedule.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"
#include "pitch/live_stream/tests/live_stream_support.hpp"

// When the amortised mode runs each step of a frame's work, and that the
// schedule moves the work but never the output.
namespace experimental_live {
namespace {

using test::make_stream;
using test::noise;
using test::run;
using test::sine;
using Access = testing::LiveStreamAccess;
using Schedule = LiveSchedule;

TEST(ExperimentalLiveStream, WorkScheduleFollowsTheFramesWeights) {
    struct Weights {
        std::uint64_t peaks;
        bool moved;
        std::uint64_t fit_bins, fit_components;
    };
    const Weights cases[] = {{0, false, 0, 0}, {400, true, 0, 0}, {400, true, 900, 24}, {40, false, 60, 3}};
    for (const Weights& w : cases) {
        SCOPED_TRACE(::testing::Message() << w.peaks << " peaks, fit on " << w.fit_bins << " bins");
        Schedule schedule(4096);
        schedule.weigh_peaks(w.peaks, w.moved);
        schedule.weigh_fit(w.fit_bins, w.fit_components);
        Schedule fewer_peaks(4096);
        fewer_peaks.weigh_peaks(w.peaks / 10, w.moved);
        fewer_peaks.weigh_fit(w.fit_bins, w.fit_components);
        if (w.peaks > 100) { EXPECT_GT(schedule.frame_work(), fewer_peaks.frame_work()); }
        std::uint64_t done = 0;
        while (schedule.step() != Schedule::Step::End) {
            EXPECT_GE(schedule.work_done(), done) << Schedule::name_of(schedule.step());
            EXPECT_LE(schedule.work_done() + schedule.next_call_work(), schedule.frame_work());
            done = schedule.work_done();
            schedule.call_done();
        }
        EXPECT_EQ(schedule.work_done(), schedule.frame_work());
        // Weighed again at the frame's start, as the next frame's analysis does.
        schedule.start_frame();
        schedule.weigh_peaks(2 * w.peaks + 1, true);
        EXPECT_EQ(schedule.work_done(), 0u);
        Schedule fresh(4096);
        fresh.weigh_peaks(2 * w.peaks + 1, true);
        fresh.weigh_fit(w.fit_bins, w.fit_components);
        EXPECT_EQ(schedule.frame_work(), fresh.frame_work());
    }
}

TEST(ExperimentalLiveStream, WorkScheduleOfTheAmortizedMode) {
    // The frame's work spreads over the hop by the units of its steps: the
    // analysis (transform, peaks, the phases in two calls), the fit's start,
    // its four steps (each its columns in groups of components, then its
    // solve) and its checks, the recent fit's start, the four parts of its
    // correlation, its Gram matrix, solve and decision, the model's four
    // stages, the move's 15 calls and the resynthesis with its overlap-add,
    // all done by the frame's last sample; a staggered stream runs each step
    // half its units later. At 96 kHz the transform and the peaks weigh more.
    struct Case {
        std::uint32_t rate;
        bool staggered;
        std::vector<std::uint64_t> steps_at;        // samples since the frame start of each step call
        std::vector<std::uint64_t> progress_after;  // the units done after them
    };
    // The sine's fit runs on few bins: its steps weigh less than their
    // nominal units, and the steps around it take more samples each. Its
    // twelve components make three groups of each step's columns; two of
    // the correlation's or the move's one-unit calls can fall on one sample,
    // and at 96 kHz two groups of columns.
    const std::vector<std::uint64_t> through_fit = {9,  15, 18, 21, 24, 27, 30, 34,  48,  51,  54,
                                                    58, 72, 75, 78, 82, 96, 99, 102, 106, 120, 125};
    auto progress = [&through_fit](std::vector<std::uint64_t> rest) {
        std::vector<std::uint64_t> all = through_fit;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    const std::vector<std::uint64_t> every_call =
        progress({127, 128, 129, 130, 131, 132, 134, 135, 138, 141, 144, 147, 148, 149, 150,
                  151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 176, 180});
    std::vector<std::uint64_t> paired_columns = every_call;
    std::erase_if(paired_columns, [](std::uint64_t p) { return p == 27 || p == 99; });
    const Case cases[] = {
        {48000,
         false,
         {3,  12, 17, 20, 24, 26, 27, 28,  31,  36,  37,  38,  40,  45,  46,  47,  50,
          55, 56, 57, 59, 65, 70, 72, 73,  74,  75,  76,  77,  79,  81,  84,  87,  90,
          93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 106, 107, 108, 112, 124},
         every_call},
        {96000,
         false,
         {10,  44,  63,  69,  75,  80,  83,  86,  92,  93,  95,  99,  105, 106, 108, 111, 118,
          120, 124, 133, 142, 145, 147, 149, 152, 154, 156, 160, 163, 169, 176, 182, 187, 189,
          191, 193, 195, 197, 200, 202, 204, 206, 208, 210, 212, 214, 216, 225, 249},
         paired_columns},
        {48000,
         true,
         {8,  15, 19, 22, 25, 27, 28,  29,  34,  36,  37,  38,  43,  46,  47,  48,  53,
          55, 56, 57, 62, 68, 71, 72,  73,  74,  75,  76,  78,  80,  82,  85,  89,  92,
          93, 94, 95, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 120, 126},
         every_call},
        {96000,
         true,
         {29,  55,  66,  72,  78,  80,  81,  84,  90,  92,  94,  96,  103, 105, 107, 109, 115,
          118, 119, 121, 128, 138, 144, 146, 148, 150, 153, 155, 158, 161, 166, 172, 179, 185,
          188, 190, 192, 194, 196, 199, 201, 203, 205, 207, 209, 211, 213, 215, 217, 240, 253},
         every_call},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " staggered " << c.staggered);
        const std::size_t hop = c.rate == 48000 ? 128 : 256;
        auto stream = make_stream(c.rate, -12, true, 0, 1024, c.staggered);
        const std::vector<float> input = sine(440.0, c.rate, 8 * hop + hop);
        run(stream, std::span<const float>(input).first(8 * hop), 64);
        ASSERT_EQ(Access::frame_step(stream), FrameStep::Analysis);
        ASSERT_EQ(Access::progress(stream), 0u);

        std::vector<std::uint64_t> steps_at;
        std::vector<std::uint64_t> progress_after;
        float out = 0.0f;
        for (std::size_t i = 0; i < hop - 1; ++i) {
            const std::uint64_t before = Access::progress(stream);
            const FrameStep step_before = Access::frame_step(stream);
            ASSERT_TRUE(stream.process(std::span<const float>(input).subspan(8 * hop + i, 1), {&out, 1}));
            if (Access::progress(stream) != before || Access::frame_step(stream) != step_before) {
                steps_at.push_back(Access::samples_since_frame(stream));
                progress_after.push_back(Access::progress(stream));
            }
        }
        EXPECT_EQ(steps_at, c.steps_at);
        EXPECT_EQ(progress_after, c.progress_after);
        EXPECT_EQ(Access::frame_step(stream), FrameStep::Finished);
        EXPECT_GT(Access::peak_count(stream), 0u);
    }
}

std::size_t hop_frames(std::uint32_t rate) { return rate == 48000 ? 128 : 256; }

// Twelve partials far apart (36 bins at 4096 samples and 48 kHz): a fit on
// many bins.
std::vector<float> spread_partials(std::uint32_t rate, std::size_t length) {
    std::vector<float> out(length, 0.0f);
    for (int i = 0; i < 12; ++i) {
        const std::vector<float> partial = sine(300.0 + 430.0 * i, rate, length, 0.04, 0.7 * i);
        for (std::size_t j = 0; j < length; ++j) out[j] += partial[j];
    }
    return out;
}

// Held low chords whose partials lie a few bins apart (a low D chord at
// 44.1 kHz: its 330 Hz and 367 Hz partials sit between two bins, beside
// stronger ones) show peaks whose starts fall on a partial another selected
// peak already holds. Once the notes fill the window, the fit keeps every
// frame: a refused fit would leave the frame without a model and every

TEST(ExperimentalLiveStream, AFitOnManyBinsTakesMoreOfTheHop) {
    // The fit's steps weigh more units when the fit runs on many bins: its
    // stages then spread over more of the hop, and the frame's work still
    // ends by its last sample.
    constexpr std::uint32_t rate = 48000;
    constexpr std::size_t hop = 128;
    for (bool staggered : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "staggered " << staggered);
        // The samples (since the frame start) of the first and the last of the fit's stages.
        auto fit_span = [&](const std::vector<float>& input) {
            auto stream = make_stream(rate, -5, true, 0, 1024, staggered);
            run(stream, std::span<const float>(input).first(8 * hop), 64);
            std::vector<std::uint64_t> at;
            float out = 0.0f;
            for (std::size_t i = 0; i < hop - 1; ++i) {
                const FrameStep before = Access::frame_step(stream);
                EXPECT_TRUE(stream.process(std::span<const float>(input).subspan(8 * hop + i, 1), {&out, 1}));
                if (before == FrameStep::FitColumns || before == FrameStep::FitStages)
                    at.push_back(Access::samples_since_frame(stream));
            }
            EXPECT_EQ(Access::frame_step(stream), FrameStep::Finished);
            EXPECT_EQ(Access::selected_count(stream), 12u);
            return at.empty() ? std::uint64_t{0} : at.back() - at.front();
        };
        const std::uint64_t few = fit_span(sine(440.0, rate, 9 * hop));
        const std::uint64_t many = fit_span(spread_partials(rate, 9 * hop));
        EXPECT_GE(many, few + 12) << few;
    }
}

TEST(ExperimentalLiveStream, StaggeringMovesTheWorkNotTheOutput) {
    // Same bits in blocks of 1, 32 and 1000 samples, and a state copy between
    // a plain and a staggered stream in either direction mid-hop.
    for (std::uint32_t rate : {48000u, 96000u}) {
        SCOPED_TRACE(rate);
        // Two partials and a little noise: the fit and the bank both run.
        const std::size_t length = 7 * rate / 10;
        const std::vector<float> low = sine(196.0, rate, length, 0.3), high = sine(247.5, rate, length, 0.2, 1.0);
        const std::vector<float> hiss = noise(length, 17, 0.01f);
        std::vector<float> input(length);
        for (std::size_t i = 0; i < length; ++i) input[i] = low[i] + high[i] + hiss[i];
        auto plain = make_stream(rate, -5, true);
        const std::vector<float> expected = run(plain, input, 1000);
        for (std::size_t block : {1u, 32u, 1000u}) {
            auto staggered = make_stream(rate, -5, true, 0, 1024, true);
            EXPECT_EQ(run(staggered, input, block), expected) << block;
        }
        // An attack (many peaks) and a fit on many bins weigh more units;
        // the bits stay those of the whole frame run at once, one hop later.
        std::vector<float> spread = spread_partials(rate, length);
        const std::vector<float> attack = noise(length / 4, 23, 0.3f);
        for (std::size_t i = 0; i < attack.size(); ++i) spread[length / 2 + i] += attack[i];
        auto direct = make_stream(rate, -5, false);
        std::vector<float> at_once = run(direct, spread, 1000);
        at_once.insert(at_once.begin(), hop_frames(rate), 0.0f);
        at_once.resize(length);
        for (std::size_t block : {1u, 32u, 1000u}) {
            auto staggered = make_stream(rate, -5, true, 0, 1024, block == 32);
            EXPECT_EQ(run(staggered, spread, block), at_once) << "spread partials, block " << block;
        }
        const std::size_t cut = 3 * rate / 10 + 37;
        const std::span<const float> head = std::span<const float>(input).first(cut);
        const std::span<const float> tail = std::span<const float>(input).subspan(cut);
        const std::vector<float> expected_tail(expected.begin() + static_cast<std::ptrdiff_t>(cut), expected.end());
        for (bool source_staggered : {false, true}) {
            auto source = make_stream(rate, -5, true, 0, 1024, source_staggered);
            auto receiver = make_stream(rate, -5, true, 0, 1024, !source_staggered);
            run(source, head, 64);
            ASSERT_TRUE(receiver.copy_processing_state_from(source).has_value());
            EXPECT_EQ(run(receiver, tail, 32), expected_tail) << "source staggered " << source_staggered;
        }
    }
}

// A source fed `input` and a receiver fed `other` run 20 hops, then sample
// by sample (within one hop) until at(source) holds; the receiver takes one
// step more in its own frame, then the source's state, and from there must
// go on exactly as the source.
template <typename At>
void expect_copy_continues(std::uint32_t rate, const std::vector<float>& input, const std::vector<float>& other,
                           At at) {
    const std::size_t hop = rate == 48000 ? 128 : 256;
    const std::size_t lead = 20 * hop;
    auto source = make_stream(rate, -5, true);
    auto receiver = make_stream(rate, -5, true);
    run(source, std::span<const float>(input).first(lead), 128);
    run(receiver, std::span<const float>(other).first(lead), 128);
    float out = 0.0f;
    std::size_t next = lead;
    while (!at(source)) {
        ASSERT_LT(next, lead + hop);
        ASSERT_TRUE(source.process(std::span<const float>(input).subspan(next, 1), {&out, 1}));
        ASSERT_TRUE(receiver.process(std::span<const float>(other).subspan(next, 1), {&out, 1}));
        ++next;
    }
    Access::run_frame_step(receiver);
    ASSERT_TRUE(receiver.copy_processing_state_from(source).has_value());
    const std::span<const float> tail = std::span<const float>(input).subspan(next);
    EXPECT_EQ(run(receiver, tail, 32), run(source, tail, 32));
}

TEST(ExperimentalLiveStream, AStateCopyBetweenTheFitsStagesResumesTheFit) {
    // Copied before any group of a step's columns (but the first step's
    // first two, which on this input run in the sample of the fit's start),
    // before its solve or before the
    // checks, into a stream that is itself at another point of its fit, the
    // receiver goes on exactly as the source does. Twelve partials make
    // three groups.
    constexpr std::uint32_t rate = 48000;
    const std::size_t length = rate / 4;
    const std::vector<float> input = spread_partials(rate, length);
    const std::vector<float> low = sine(196.0, rate, length, 0.3), high = sine(247.5, rate, length, 0.2, 1.0);
    std::vector<float> other(length);
    for (std::size_t i = 0; i < length; ++i) other[i] = 0.5f * low[i] - high[i];
    struct Point {
        FrameStep step;
        std::uint64_t progress;
    };
    std::vector<Point> points;
    const std::uint64_t columns_units = Schedule::units_of(Schedule::Step::Columns0);
    for (std::uint64_t step = 0; step < 4; ++step) {
        const std::uint64_t columns = Schedule::units_before(Schedule::fit_columns(step));
        for (std::uint64_t built : {0u, 4u, 8u}) {
            if (step == 0 && built < 8) continue;
            points.push_back({FrameStep::FitColumns, columns + built * columns_units / 12});
        }
        points.push_back({FrameStep::FitStages, Schedule::units_before(Schedule::fit_solve(step))});
    }
    points.push_back({FrameStep::FitStages, Schedule::units_before(Schedule::Step::FitChecks)});
    for (const Point& point : points) {
        SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(point.step) << " progress " << point.progress);
        expect_copy_continues(rate, input, other, [point](const ExperimentalLiveStream& source) {
            return Access::frame_step(source) == point.step && Access::progress(source) == point.progress &&
                   Access::selected_count(source) == 12;
        });
    }
}

TEST(ExperimentalLiveStream, AStateCopyBetweenTheModelsStagesResumesTheBuild) {
    // Copied before any of the model's stages (after one, two or three
    // quarters of its components), into a stream that is itself at another
    // point of its frame, the receiver goes on exactly as the source does.
    for (std::uint32_t rate : {48000u, 96000u}) {
        const std::size_t length = rate / 4;
        const std::vector<float> low = sine(196.0, rate, length, 0.3), high = sine(247.5, rate, length, 0.2, 1.0);
        const std::vector<float> third = sine(330.0, rate, length, 0.15, 2.0), hiss = noise(length, 9, 0.01f);
        std::vector<float> input(length);
        std::vector<float> other(length);
        for (std::size_t i = 0; i < length; ++i) {
            input[i] = low[i] + high[i] + third[i] + hiss[i];
            other[i] = 0.5f * low[i] - high[i];
        }
        const std::uint64_t stages = Schedule::calls_of(Schedule::Step::Model);
        for (std::uint64_t stage = 0; stage < stages; ++stage) {
            SCOPED_TRACE(::testing::Message() << rate << " stage " << stage);
            const std::uint64_t progress = Schedule::units_before(Schedule::Step::Model) +
                                           stage * Schedule::units_of(Schedule::Step::Model) / stages;
            expect_copy_continues(rate, input, other, [progress](const ExperimentalLiveStream& source) {
                return Access::frame_step(source) == FrameStep::Model && Access::progress(source) == progress;
            });
        }
    }
}

TEST(ExperimentalLiveStream, AStateCopyBetweenTheRecentFitsStagesResumesIt) {
    // Copied before any of the recent fit's stages (after its start, the
    // correlation, the Gram matrix or the solve), into a stream that is
    // itself at another point of its frame, the receiver goes on exactly as
    // the source does.
    const std::uint64_t stages[] = {
        Schedule::units_before(Schedule::Step::Correlation), Schedule::units_before(Schedule::Step::Gram),
        Schedule::units_before(Schedule::Step::RecentSolve), Schedule::units_before(Schedule::Step::Decision)};
    for (std::uint32_t rate : {48000u, 96000u}) {
        const std::size_t length = rate / 4;
        const std::vector<float> low = sine(196.0, rate, length, 0.3), high = sine(247.5, rate, length, 0.2, 1.0);
        const std::vector<float> third = sine(330.0, rate, length, 0.15, 2.0), hiss = noise(length, 11, 0.01f);
        std::vector<float> input(length);
        std::vector<float> other(length);
        for (std::size_t i = 0; i < length; ++i) {
            input[i] = low[i] + high[i] + third[i] + hiss[i];
            other[i] = 0.5f * low[i] - high[i];
        }
        for (const std::uint64_t stage : stages) {
            SCOPED_TRACE(::testing::Message() << rate << " progress " << stage);
            expect_copy_continues(rate, input, other, [stage](const ExperimentalLiveStream& source) {
                return Access::frame_step(source) == FrameStep::RecentFitStages && Access::progress(source) == stage;
            });
        }
    }
}

TEST(ExperimentalLiveStream, AStateCopyBeforeAnyStepResumesTheFrame) {
    // Copied when the source's next step is any of the frame's steps (or the
    // phases or the move half done, or the frame finished), into a stream one step further
    // in a frame of other input, the receiver goes on exactly as the source.
    struct Point {
        FrameStep step;
        std::uint64_t progress;  // with the step, or 0 for any
    };
    const Point points[] = {
        {FrameStep::Analysis, 0},
        {FrameStep::Peaks, 0},
        {FrameStep::Phases, Schedule::units_before(Schedule::Step::Phases)},
        {FrameStep::Phases,
         Schedule::units_before(Schedule::Step::Phases) + Schedule::units_of(Schedule::Step::Phases) / 2},
        {FrameStep::Fit, 0},
        {FrameStep::FitColumns, 0},
        {FrameStep::RecentFit, 0},
        {FrameStep::Model, 0},
        {FrameStep::Move, Schedule::units_before(Schedule::Step::Move)},
        {FrameStep::Move, Schedule::units_before(Schedule::Step::Move) +
                              5 * Schedule::units_of(Schedule::Step::Move) / Schedule::calls_of(Schedule::Step::Move)},
        {FrameStep::Resynthesis, 0},
        {FrameStep::OverlapAdd, 0},
        {FrameStep::Finished, 0},
    };
    for (std::uint32_t rate : {48000u, 96000u}) {
        const std::size_t length = rate / 4;
        const std::vector<float> low = sine(196.0, rate, length, 0.3), high = sine(247.5, rate, length, 0.2, 1.0);
        const std::vector<float> hiss = noise(length, 5, 0.01f);
        std::vector<float> input(length);
        std::vector<float> other(length);
        for (std::size_t i = 0; i < length; ++i) {
            input[i] = low[i] + high[i] + hiss[i];
            other[i] = 0.5f * low[i] - high[i];
        }
        for (const Point& point : points) {
            SCOPED_TRACE(::testing::Message()
                         << rate << " step " << static_cast<int>(point.step) << " progress " << point.progress);
            expect_copy_continues(rate, input, other, [point](const ExperimentalLiveStream& source) {
                return Access::frame_step(source) == point.step &&
                       (point.progress == 0 || Access::progress(source) == point.progress);
            });
        }
    }
}

TEST(ExperimentalLiveStream, WithShiftZeroTheMoveFinishesInOneCall) {
    // The move's first call comes 104 samples into the frame (see the
    // schedule above: without a shift the fit and the model's stages are
    // skipped but their units still count); without a shift it is also the
    // last.
    auto stream = make_stream(48000, 0, true);
    const std::vector<float> input = sine(440.0, 48000.0, 1024 + 120);
    run(stream, std::span<const float>(input).first(1024), 64);
    float out = 0.0f;
    for (std::size_t i = 0; i < 103; ++i) {
        ASSERT_TRUE(stream.process(std::span<const float>(input).subspan(1024 + i, 1), {&out, 1}));
    }
    EXPECT_EQ(Access::frame_step(stream), FrameStep::Move);
    ASSERT_TRUE(stream.process(std::span<const float>(input).subspan(1024 + 103, 1), {&out, 1}));
    EXPECT_EQ(Access::samples_since_frame(stream), 104u);
    EXPECT_EQ(Access::frame_step(stream), FrameStep::Resynthesis);
    EXPECT_EQ(Access::progress(stream), Schedule::units_before(Schedule::Step::Resynthesis));
}

TEST(ExperimentalLiveStream, DirectModeRunsTheWholeFrameAtItsStart) {
    auto stream = make_stream(48000, -12, false);
    const std::vector<float> input = sine(440.0, 48000.0, 1024);
    run(stream, input, 1);
    EXPECT_EQ(Access::frame_step(stream), FrameStep::Idle);
    EXPECT_EQ(Access::progress(stream), Schedule::frame_units());
    EXPECT_GT(Access::peak_count(stream), 0u);
}

}  // namespace
}  // namespace experimental_live
