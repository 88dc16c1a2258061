#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "pitch/live_stream/components/window_components.hpp"
#include "platform/fft/complex_fft.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "window_components_fixture.hpp"
namespace experimental_live::components {
namespace {

// A fit's result: its refined frequencies, then its amplitudes.
std::vector<double> snapshot(const WindowComponents& model) {
    std::vector<double> out(model.refined_frequencies().begin(), model.refined_frequencies().end());
    for (const cd a : model.amplitudes()) {
        out.push_back(a.real());
        out.push_back(a.imag());
    }
    return out;
}

// The partials the staged-fit tests fit: two 3.4 bins apart and a weaker
// one far above them; and their frame.
std::vector<Partial> fit_partials() {
    return {{20.2, std::polar(0.05, 1.0)}, {23.6, std::polar(0.08, -2.0)}, {61.45, std::polar(0.03, 0.3)}};
}

std::vector<cf> fit_frame(const Fixture& fx) { return frame_spectrum(fit_partials(), k_low, fx.window); }

// ---------------------------------------------------------------------------
// Ownership, copies and the audio thread

TEST(WindowComponentsState, CopiedComponentsGiveTheSameModel) {
    auto& source = fixture(k_low).model;
    auto receiver = WindowComponents::create(fixture(k_low).window, k_low.centre());
    ASSERT_TRUE(source.set_components(std::vector<double>{12.5, 99.1}, std::vector<cd>{{0.1, 0.2}, {-0.3, 0.0}}));
    source.ensure_model();
    receiver.ensure_model();
    receiver.copy_components_from(source);
    EXPECT_FALSE(receiver.model_built());
    EXPECT_EQ(receiver.component_count(), 2u);
    EXPECT_EQ(receiver.refined_frequencies()[1], 99.1);
    receiver.ensure_model();
    for (std::size_t k = 0; k < k_low.bins(); ++k) {
        ASSERT_EQ(receiver.model_re()[k], source.model_re()[k]) << k;
        ASSERT_EQ(receiver.model_im()[k], source.model_im()[k]) << k;
    }
    // A moved model keeps its tables and components.
    WindowComponents moved = std::move(receiver);
    EXPECT_EQ(moved.component_count(), 2u);
    EXPECT_EQ(moved.transform_re()[0], source.transform_re()[0]);
}

TEST(WindowComponentsState, AModelBuiltInStagesOrCopiedBetweenThemEqualsTheWholeBuild) {
    // The model built in stages of components (any split, empty stages
    // included), or copied into another model after any stage and finished
    // there, has the whole build's bits; components changed during a build
    // start it anew. Among the components one lies near bin 0, one near N/2
    // and one far outside any fit (the full table's reading).
    auto& fx = fixture(k_low);
    const std::vector<double> freqs = {0.4, 20.2, 23.6, 61.45, 300.7, 2047.6, 1.0e12};
    std::vector<cd> amps;
    for (std::size_t c = 0; c < freqs.size(); ++c)
        amps.push_back(std::polar(0.3 / static_cast<double>(1 + c), 0.9 * static_cast<double>(c) - 1.0));
    const std::vector<double> other_freqs = {140.3, 17.0};
    const std::vector<cd> other_amps = {{0.2, 0.1}, {-0.4, 0.3}};
    auto bits_of = [](const WindowComponents& model) {
        std::vector<double> out(model.model_re().begin(), model.model_re().end());
        out.insert(out.end(), model.model_im().begin(), model.model_im().end());
        return out;
    };
    auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    ASSERT_TRUE(fx.model.set_components(freqs, amps));
    fx.model.ensure_model();
    const std::vector<double> whole = bits_of(fx.model);

    auto receiver = WindowComponents::create(fx.window, k_low.centre());
    const std::vector<std::vector<std::size_t>> splits = {{7}, {1, 2, 3, 4, 5, 6, 7}, {0, 0, 3, 3, 7}, {2, 5, 7}};
    for (const auto& ends : splits) {
        for (std::size_t copied_after = 0; copied_after < ends.size(); ++copied_after) {
            SCOPED_TRACE(::testing::Message() << "split of " << ends.size() << ", copied after " << copied_after);
            ASSERT_TRUE(fx.model.set_components(freqs, amps));
            // The receiver was building another model.
            ASSERT_TRUE(receiver.set_components(other_freqs, other_amps));
            receiver.build_model_through(1);
            for (std::size_t stage = 0; stage <= copied_after; ++stage) fx.model.build_model_through(ends[stage]);
            const bool built = ends[copied_after] == freqs.size();
            EXPECT_EQ(fx.model.model_built(), built);
            EXPECT_EQ(fx.model.model_components_added(), built ? 0 : ends[copied_after]);
            {
                platform::testing::AllocationGuard guard;
                receiver.copy_components_from(fx.model);
            }
            EXPECT_EQ(receiver.model_components_added(), fx.model.model_components_added());
            for (std::size_t stage = copied_after + 1; stage < ends.size(); ++stage) {
                receiver.build_model_through(ends[stage]);
                fx.model.build_model_through(ends[stage]);
            }
            receiver.ensure_model();
            EXPECT_TRUE(receiver.model_built());
            EXPECT_TRUE(same_bits(bits_of(fx.model), whole));
            EXPECT_TRUE(same_bits(bits_of(receiver), whole));
        }
    }

    // New components in the middle of a build: the build starts over.
    ASSERT_TRUE(fx.model.set_components(other_freqs, other_amps));
    fx.model.ensure_model();
    const std::vector<double> other_whole = bits_of(fx.model);
    ASSERT_TRUE(fx.model.set_components(freqs, amps));
    fx.model.build_model_through(3);
    ASSERT_TRUE(fx.model.set_components(other_freqs, other_amps));
    EXPECT_EQ(fx.model.model_components_added(), 0u);
    fx.model.build_model_through(1);
    fx.model.build_model_through(2);
    EXPECT_TRUE(fx.model.model_built());
    EXPECT_TRUE(same_bits(bits_of(fx.model), other_whole));
}

TEST(WindowComponentsState, AFitStagedOrCopiedBetweenStagesEndsAsTheWholeFit) {
    // The staged fit (begin, four steps of two stages each, the checks)
    // copied into another model after every stage, and finished there, gives
    // the whole fit's result bit for bit; a refused start is refused in the
    // same stage.
    auto& fx = fixture(k_low);
    using FitProgress = WindowComponents::FitProgress;
    const auto x = fit_frame(fx);
    const auto other = frame_spectrum({{140.3, {0.2, 0.1}}}, k_low, fx.window);
    const struct {
        const char* name;
        std::vector<double> coarse;
        FitProgress ending;
    } cases[] = {
        {"accepted", {20.0, 24.0, 61.0}, FitProgress::Accepted},
        {"refused by the checks", {24.0, 20.0, 61.0}, FitProgress::Refused},
    };
    auto receiver = WindowComponents::create(fx.window, k_low.centre());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool accepted = fx.model.fit(x, fx.reference, c.coarse, c.coarse.size());
        ASSERT_EQ(accepted, c.ending == FitProgress::Accepted);
        const std::vector<double> whole = snapshot(fx.model);
        constexpr int stages = WindowComponents::k_fit_stages_before_checks;
        for (int copied_after = 0; copied_after <= stages; ++copied_after) {
            SCOPED_TRACE(copied_after);
            // The receiver ran another fit before, to the same stage.
            receiver.begin_fit(other, fx.reference, std::vector<double>{140.0}, 1);
            fx.model.begin_fit(x, fx.reference, c.coarse, c.coarse.size());
            for (int stage = 0; stage < copied_after; ++stage) {
                ASSERT_EQ(fx.model.continue_fit(), FitProgress::Running);
                ASSERT_EQ(receiver.continue_fit(), FitProgress::Running);
            }
            {
                platform::testing::AllocationGuard guard;
                receiver.copy_components_from(fx.model);
            }
            EXPECT_TRUE(receiver.fit_in_progress());
            for (int stage = copied_after; stage < stages; ++stage)
                ASSERT_EQ(receiver.continue_fit(), FitProgress::Running);
            EXPECT_EQ(receiver.continue_fit(), c.ending);
            EXPECT_FALSE(receiver.fit_in_progress());
            EXPECT_EQ(snapshot(receiver), whole);
        }
    }
    // Without a fit under way there is nothing to continue.
    EXPECT_EQ(receiver.continue_fit(), FitProgress::Refused);
    EXPECT_EQ(receiver.component_count(), 0u);
}

TEST(WindowComponentsState, AStepsColumnsInPartsOrCopiedBetweenPartsEndAsTheWholeFit) {
    // Any step's columns built a few components at a time, and the fit copied
    // into another model between the parts and finished there, give the whole
    // fit's result bit for bit.
    auto& fx = fixture(k_low);
    using FitProgress = WindowComponents::FitProgress;
    const auto x = fit_frame(fx);
    const auto other = frame_spectrum({{140.3, {0.2, 0.1}}, {170.1, {0.1, 0.0}}}, k_low, fx.window);
    const std::vector<double> coarse = {20.0, 24.0, 61.0};
    ASSERT_TRUE(fx.model.fit(x, fx.reference, coarse, coarse.size()));
    const std::vector<double> whole = snapshot(fx.model);
    auto receiver = WindowComponents::create(fx.window, k_low.centre());
    constexpr int stages = WindowComponents::k_fit_stages_before_checks;
    const struct {
        std::vector<std::size_t> parts;  // the components built through, part by part
        bool copy;                       // copied after the first part
    } cases[] = {{{1, 2, 3}, false}, {{0, 2, 3}, false}, {{1, 3}, true}, {{2, 3}, true}, {{1, 2, 3}, true}};
    for (int columns_stage = 0; columns_stage < stages; columns_stage += 2) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "stage " << columns_stage << " first part " << c.parts[0] << " copy " << c.copy);
            receiver.begin_fit(other, fx.reference, std::vector<double>{140.0, 170.0}, 2);
            fx.model.begin_fit(x, fx.reference, coarse, coarse.size());
            for (int stage = 0; stage < columns_stage; ++stage) {
                ASSERT_EQ(fx.model.continue_fit(), FitProgress::Running);
                ASSERT_EQ(receiver.continue_fit(), FitProgress::Running);
            }
            WindowComponents* model = &fx.model;
            for (std::size_t part = 0; part < c.parts.size(); ++part) {
                ASSERT_EQ(model->continue_fit_columns_through(c.parts[part]), FitProgress::Running);
                const std::size_t built = c.parts[part] == coarse.size() ? 0 : c.parts[part];
                EXPECT_EQ(model->fit_columns_built(), built);
                if (part == 0 && c.copy) {
                    ASSERT_EQ(receiver.continue_fit_columns_through(1), FitProgress::Running);
                    platform::testing::AllocationGuard guard;
                    receiver.copy_components_from(fx.model);
                    model = &receiver;
                    EXPECT_EQ(model->fit_columns_built(), built);
                }
            }
            FitProgress progress = FitProgress::Running;
            for (int stage = columns_stage + 1; stage <= stages; ++stage) progress = model->continue_fit();
            EXPECT_EQ(progress, FitProgress::Accepted);
            EXPECT_EQ(snapshot(*model), whole);
        }
    }
}

TEST(WindowComponentsState, AFitEndsAsOnANewModelWhateverTheModelFittedBefore) {
    // A model's columns keep what its earlier fits left in them. Whatever
    // that was (a fit over other active bins, so another column stride, with
    // more or fewer components, run to its end or left after any stage), the
    // next fit gives the bits it gives on a model that never fitted.
    auto& fx = fixture(k_low);
    using FitProgress = WindowComponents::FitProgress;
    const auto x = fit_frame(fx);
    const std::vector<double> coarse = {20.0, 24.0, 61.0};
    auto fresh = WindowComponents::create(fx.window, k_low.centre());
    ASSERT_TRUE(fresh.fit(x, fx.reference, coarse, coarse.size()));
    const std::vector<double> expected = snapshot(fresh);

    const struct {
        const char* name;
        std::vector<Partial> partials;
        std::vector<double> coarse;
    } before[] = {
        {"six strong partials across the spectrum",
         {{9.3, {0.6, 0.1}},
          {18.8, {-0.4, 0.5}},
          {44.1, {0.3, -0.7}},
          {97.6, {0.5, 0.5}},
          {230.2, {-0.6, 0.2}},
          {611.7, {0.2, 0.4}}},
         {9.0, 19.0, 44.0, 98.0, 230.0, 612.0}},
        {"one weak partial far above", {{1500.4, {0.001, 0.0}}}, {1500.0}},
        {"the same partials, one wide of its mark", fit_partials(), {20.0, 22.0, 61.0}},
    };
    constexpr int stages = WindowComponents::k_fit_stages_before_checks;
    for (const auto& b : before) {
        const auto earlier = frame_spectrum(b.partials, k_low, fx.window);
        for (int stopped_after = 1; stopped_after <= stages + 1; ++stopped_after) {
            SCOPED_TRACE(::testing::Message() << b.name << ", stopped after stage " << stopped_after);
            auto model = WindowComponents::create(fx.window, k_low.centre());
            model.begin_fit(earlier, fx.reference, b.coarse, b.coarse.size());
            for (int stage = 0; stage < stopped_after && model.fit_in_progress(); ++stage) model.continue_fit();
            EXPECT_EQ(model.fit(x, fx.reference, coarse, coarse.size()), true);
            EXPECT_EQ(snapshot(model), expected);
            // Taken up after every stage by a model that fitted the earlier
            // frame to its end.
            auto receiver = WindowComponents::create(fx.window, k_low.centre());
            ASSERT_TRUE(receiver.fit(earlier, fx.reference, b.coarse, b.coarse.size()) ||
                        receiver.component_count() == 0);
            model.begin_fit(x, fx.reference, coarse, coarse.size());
            for (int stage = 0; stage < stopped_after - 1; ++stage)
                ASSERT_EQ(model.continue_fit(), FitProgress::Running);
            receiver.copy_components_from(model);
            FitProgress progress = FitProgress::Running;
            while (progress == FitProgress::Running) progress = receiver.continue_fit();
            EXPECT_EQ(progress, FitProgress::Accepted);
            EXPECT_EQ(snapshot(receiver), expected);
        }
    }
}

TEST(WindowComponentsState, ARecentFitStagedOrCopiedBetweenStagesEndsAsTheWholeFit) {
    // The staged recent fit (begin, the correlation's parts, Gram matrix,
    // solve, decision) copied into another model after its start or any stage, and finished
    // there, gives the whole fit's result bit for bit; refusals (by the solve,
    // by the decision) come in the same stage.
    auto& fx = fixture(k_low);
    using FitProgress = WindowComponents::FitProgress;
    const std::vector<Partial> truth = {{30.2, std::polar(0.1, 0.4)}, {33.7, std::polar(0.05, -1.9)}};
    const std::uint64_t write_index = 1000;
    const auto ring = ring_of(truth, k_low, write_index);
    const auto other_ring = ring_of({{140.3, {0.2, 0.1}}}, k_low, 3);
    const std::vector<double> freqs{30.2, 33.7};
    constexpr int correlation = static_cast<int>(k_recent_correlation_parts);
    const struct {
        const char* name;
        std::vector<cd> start;
        std::uint64_t length;
        FitProgress ending;
        int stages;  // stages that run before the ending
    } cases[] = {
        {"accepted", {{0.12, 0.03}, {-0.03, -0.06}}, 2 * k_low.g, FitProgress::Accepted, correlation + 2},
        {"refused by the solve", {{0.1, 0.0}, {0.0, 0.05}}, 0, FitProgress::Refused, correlation + 1},
        {"refused by the decision", {{5.0, 0.0}, {0.0, 0.05}}, 2 * k_low.g, FitProgress::Refused, correlation + 2},
    };
    auto receiver = WindowComponents::create(fx.window, k_low.centre());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fx.model.set_components(freqs, c.start));
        const bool accepted = fx.model.fit_recent(ring, write_index, k_low.centre(), c.length);
        ASSERT_EQ(accepted, c.ending == FitProgress::Accepted);
        const std::vector<double> whole = snapshot(fx.model);
        for (int copied_after = 0; copied_after <= c.stages; ++copied_after) {
            SCOPED_TRACE(copied_after);
            // The receiver ran another recent fit before, to the same stage.
            ASSERT_TRUE(receiver.set_components(std::vector<double>{140.3}, std::vector<cd>{{0.1, 0.0}}));
            receiver.begin_recent_fit(other_ring, 3, k_low.centre(), 2 * k_low.g);
            ASSERT_TRUE(fx.model.set_components(freqs, c.start));
            fx.model.begin_recent_fit(ring, write_index, k_low.centre(), c.length);
            for (int stage = 0; stage < copied_after; ++stage) {
                ASSERT_EQ(fx.model.continue_recent_fit(), FitProgress::Running);
                ASSERT_EQ(receiver.continue_recent_fit(), FitProgress::Running);
            }
            {
                platform::testing::AllocationGuard guard;
                receiver.copy_components_from(fx.model);
            }
            EXPECT_TRUE(receiver.recent_fit_in_progress());
            for (int stage = copied_after; stage < c.stages; ++stage)
                ASSERT_EQ(receiver.continue_recent_fit(), FitProgress::Running);
            EXPECT_EQ(receiver.continue_recent_fit(), c.ending);
            EXPECT_FALSE(receiver.recent_fit_in_progress());
            EXPECT_FALSE(receiver.model_built());
            EXPECT_EQ(snapshot(receiver), whole);
        }
    }
    // Without a recent fit under way there is nothing to continue; starting
    // the spectral fit ends one under way.
    EXPECT_EQ(receiver.continue_recent_fit(), FitProgress::Refused);
    EXPECT_EQ(receiver.component_count(), 0u);
    ASSERT_TRUE(receiver.set_components(freqs, cases[0].start));
    receiver.begin_recent_fit(ring, write_index, k_low.centre(), 2 * k_low.g);
    receiver.begin_fit(frame_spectrum(truth, k_low, fx.window), fx.reference, freqs, 2);
    EXPECT_FALSE(receiver.recent_fit_in_progress());
    EXPECT_TRUE(receiver.fit_in_progress());
}

TEST(WindowComponentsState, FrameOperationsNeverAllocate) {
    auto& fx = fixture(k_low);
    const auto x = frame_spectrum({{50.4, {0.1, 0.0}}, {75.2, {0.0, 0.05}}}, k_low, fx.window);
    const auto ring = ring_of({{50.4, {0.1, 0.0}}, {75.2, {0.0, 0.05}}}, k_low, 7);
    const std::vector<double> coarse{50.0, 75.0};
    const std::vector<double> phases{0.1, 0.2};
    double sink = 0.0;
    {
        platform::testing::AllocationGuard guard;
        EXPECT_TRUE(fx.model.fit(x, fx.reference, coarse, 2));
        EXPECT_TRUE(fx.model.fit_recent(ring, 7, k_low.centre(), 2 * k_low.g));
        fx.model.ensure_model();
        fx.model.prepare_synthesis(-192.0, 0.5, phases);
        for (int i = 0; i < 384; ++i) sink += fx.model.next_sample();
    }
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace experimental_live::components
