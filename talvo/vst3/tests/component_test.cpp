/*
 * Drives a Component through its VST3 interfaces as a host would. Tests build a Fixture around a
 * plug-in, and those that process audio first bring it to the active state, then pass buffers and
 * parameter queues in a ProcessData. Results are checked from both sides: the return codes, output
 * buffers and output queues a host sees, and the plug-in's own values and record of runs. The
 * order initialize, setupProcessing, setActive, process matters, and the life cycle test covers
 * what happens when it is broken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/test_support/allocation_guard.hpp"
#include "talvo/tests/test_logic.hpp"
#include "talvo/vst3/component.hpp"
#include "talvo/vst3/tests/test_host.hpp"
#include "talvo/vst3/tests/test_streams.hpp"
#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {
namespace {

using talvo::testing::TestLogic;
using talvo::testing::TestState;
using talvo::testing::TestWrapper;
using testing::Buses;
using testing::MemoryStream;
using testing::ParameterChangeList;
using testing::RecordingHandler;

// While processing, the amount parameter follows the drop on its own, the way
// an alias parameter is kept in step by the plug-in.
struct FollowingLogic : TestLogic {
    // The amount is written after the base logic has run, from the drop in force for that run: a
    // drop of 0 gives 1.0 and a drop of -6 gives 0.5.
    static void process(State& state, Params& params, const talvo::AudioBlock& block,
                        const talvo::ProcessContext& context) noexcept {
        TestLogic::process(state, params, block, context);
        params.amount.store((static_cast<double>(params.drop.load()) + 12.0) / 12.0);
    }
};

// Holds one reference to the component and gives it back at the end. The component takes ownership
// of the plug-in, so the raw pointer is taken before the move and is good only while the component
// lives. Copying is disabled because two fixtures would release the same reference.
struct Fixture {
    explicit Fixture(std::unique_ptr<Plugin> p = std::make_unique<TestWrapper>()) {
        plugin = p.get();
        component = new Component(std::move(p));
    }
    ~Fixture() { component->release(); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // A failed ASSERT leaves only this helper; the calling test carries on with a component that
    // may not be active.
    void activate(double rate = 48000.0, int32 max_block = 1024) {
        ASSERT_EQ(component->initialize(nullptr), kResultOk);
        ProcessSetup setup{0, kSample32, max_block, rate};
        ASSERT_EQ(component->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component->setActive(1), kResultOk);
        ASSERT_EQ(component->setProcessing(1), kResultOk);
    }
    // The cast holds only for the default TestWrapper. The tests that pass a wrapper around
    // FollowingLogic must not call this, and they look at the output queues instead.
    TestState& state() { return static_cast<TestWrapper*>(plugin)->dsp_state(); }

    Plugin* plugin;
    Component* component;
};

TEST(Vst3Component, AnswersItsInterfacesOnOneObject) {
    Fixture f;
    IComponent* as_component = f.component;
    void* obj = nullptr;
    for (const Uid& iid : {iid_funknown, iid_plugin_base, iid_component}) {
        ASSERT_EQ(as_component->queryInterface(iid.data(), &obj), kResultOk);
        // The three ids have to give one and the same pointer, since hosts compare the FUnknown
        // pointer to tell whether two interfaces belong to one object.
        EXPECT_EQ(obj, static_cast<IComponent*>(f.component));
        // Every successful query adds a reference, so each one in this test is paired with a
        // release through the interface it returned.
        as_component->release();
    }
    ASSERT_EQ(as_component->queryInterface(iid_edit_controller.data(), &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    EXPECT_EQ(controller->getParameterCount(), 3);
    // The controller's view of the same object answers the same interfaces.
    void* back = nullptr;
    ASSERT_EQ(controller->queryInterface(iid_audio_processor.data(), &back), kResultOk);
    EXPECT_EQ(back, static_cast<IAudioProcessor*>(f.component));
    static_cast<IAudioProcessor*>(back)->release();
    controller->release();
    ASSERT_EQ(as_component->queryInterface(iid_process_context_requirements.data(), &obj), kResultOk);
    EXPECT_EQ(static_cast<IProcessContextRequirements*>(obj)->getProcessContextRequirements(), 0u);
    static_cast<IProcessContextRequirements*>(obj)->release();
    // Preset to a non-null value, so the check below proves that a refused query clears the
    // pointer.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(as_component->queryInterface(iid_plugin_factory.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    TUID cid{};
    // The same object serves as the edit controller, so there is no separate controller class to
    // name.
    EXPECT_EQ(f.component->getControllerClassId(cid), kResultFalse);
}

TEST(Vst3Component, LifeCycleRefusesIllegalTransitions) {
    Fixture f;
    Component& c = *f.component;
    Buses buses(2, 64);
    ProcessSetup setup{0, kSample32, 512, 48000.0};
    ProcessSetup double_setup{0, kSample64, 512, 48000.0};
    ProcessSetup bad_rate{0, kSample32, 512, std::nan("")};
    ProcessData data = buses.data(64);
    struct Step {
        const char* what;
        std::function<tresult()> call;
        tresult expected;
    };
    // The rows form one sequence on one component: each expected answer depends on the state left
    // by the rows above, so a row can't be moved or removed on its own. Both refused setups come
    // before the good one, which shows that a refusal doesn't block a later valid setup.
    const Step steps[] = {
        {"terminate before initialize", [&] { return c.terminate(); }, kResultFalse},
        {"activate before initialize", [&] { return c.setActive(1); }, kNotInitialized},
        {"initialize", [&] { return c.initialize(nullptr); }, kResultOk},
        {"second initialize", [&] { return c.initialize(nullptr); }, kResultFalse},
        // Hosts deactivate twice on some teardown paths: answered, nothing changes.
        {"deactivate while inactive", [&] { return c.setActive(0); }, kResultOk},
        {"process while inactive", [&] { return c.process(data); }, kNotInitialized},
        {"64-bit setup", [&] { return c.setupProcessing(double_setup); }, kResultFalse},
        {"NaN rate", [&] { return c.setupProcessing(bad_rate); }, kInvalidArgument},
        {"setup", [&] { return c.setupProcessing(setup); }, kResultOk},
        {"activate", [&] { return c.setActive(1); }, kResultOk},
        {"second activate", [&] { return c.setActive(1); }, kResultFalse},
        {"setup while active", [&] { return c.setupProcessing(setup); }, kResultFalse},
        {"process", [&] { return c.process(data); }, kResultOk},
        {"deactivate", [&] { return c.setActive(0); }, kResultOk},
        {"second deactivate", [&] { return c.setActive(0); }, kResultOk},
        {"process after deactivating twice", [&] { return c.process(data); }, kNotInitialized},
        {"terminate", [&] { return c.terminate(); }, kResultOk},
        {"second terminate", [&] { return c.terminate(); }, kResultFalse},
    };
    for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
    // Only the one legal activation reset the plug-in, with the host's setup.
    EXPECT_EQ(f.state().reset_count, 1u);
    // These are the values of the accepted setup, so neither the NaN rate nor the setup tried
    // while active reached the plug-in.
    EXPECT_EQ(f.state().last_setup.sample_rate, 48000.0);
    EXPECT_EQ(f.state().last_setup.max_block_frames, 512u);
    EXPECT_EQ(c.canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(c.canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(c.getTailSamples(), 0u);
}

TEST(Vst3Component, BusArrangementsAcceptStereoOrMonoAndRefusalsChangeNothing) {
    Fixture f;
    Component& c = *f.component;
    // The third arrangement is neither of the two that the component accepts.
    SpeakerArrangement stereo = kSpeakerStereo, mono = kSpeakerMono, quad = 0x33;
    struct Case {
        SpeakerArrangement* in;
        int32 ins;
        SpeakerArrangement* out;
        int32 outs;
        tresult result;
        int32 channels_after;
    };
    const Case cases[] = {
        {&mono, 1, &mono, 1, kResultOk, 1},
        {&stereo, 1, &mono, 1, kResultFalse, 1},
        {&quad, 1, &quad, 1, kResultFalse, 1},
        {&stereo, 0, &stereo, 1, kResultFalse, 1},
        {nullptr, 1, &stereo, 1, kInvalidArgument, 1},
        {&stereo, 1, &stereo, 1, kResultOk, 2},
        {&mono, 1, &stereo, 1, kResultFalse, 2},
    };
    // The cases share one component, so channels_after carries over. The first sets mono, and the
    // four refusals after it must leave 1 channel; the sixth sets stereo, and the last refusal
    // must leave 2. Reading the channel count from the output and the arrangement from the input
    // would reveal a refusal that had changed just one side.
    for (const Case& k : cases) {
        EXPECT_EQ(c.setBusArrangements(k.in, k.ins, k.out, k.outs), k.result);
        BusInfo info{};
        ASSERT_EQ(c.getBusInfo(kAudio, kOutput, 0, info), kResultOk);
        EXPECT_EQ(info.channelCount, k.channels_after);
        SpeakerArrangement arr = 0;
        ASSERT_EQ(c.getBusArrangement(kInput, 0, arr), kResultOk);
        EXPECT_EQ(arr, k.channels_after == 2 ? kSpeakerStereo : kSpeakerMono);
    }
    BusInfo info{};
    ASSERT_EQ(c.getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(utf16_to_utf8(info.name, 128), "Main");
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, kDefaultActive);
    EXPECT_EQ(c.getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(c.getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c.getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(c.getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);
    EXPECT_EQ(c.getBusInfo(kEvent, kInput, 0, info), kInvalidArgument);

    // The table left the buses in stereo. The mono request, which was accepted in the first case,
    // is now refused for being made while active, and stereo must remain.
    f.activate();
    EXPECT_EQ(c.setBusArrangements(&mono, 1, &mono, 1), kResultFalse);  // not while active
    SpeakerArrangement arr = 0;
    ASSERT_EQ(c.getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, kSpeakerStereo);
}

TEST(Vst3Component, ParameterQueuesSplitTheBlockAtTheirSampleOffsets) {
    Fixture f;
    f.activate();
    constexpr int32 frames = 256;
    Buses buses(2, frames);
    for (int32 i = 0; i < frames; ++i) {
        buses.in[0][static_cast<std::size_t>(i)] = 0.5f;
        buses.in[1][static_cast<std::size_t>(i)] = -0.5f;
    }
    ParameterChangeList changes;
    // Drop: 2/12 is -10; 0.54 is -5.52 and rounds to -6. Power on at 0, off at 150.
    changes.queue(TestLogic::k_drop).points = {{64, 2.0 / 12.0}, {200, 0.54}};
    // Merged in time order, the two queues give changes at 0, 64, 150 and 200. The one at 0 starts
    // no extra run, so the 256 frames split into four runs.
    changes.queue(TestLogic::k_power).points = {{0, 1.0}, {150, 0.0}};
    ProcessData data = buses.data(frames, &changes);
    ASSERT_EQ(f.component->process(data), kResultOk);

    const TestState& s = f.state();
    ASSERT_EQ(s.run_count, 4u);
    const std::uint32_t starts[] = {0, 64, 150, 200};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.runs[i].offset, starts[i]);
    // Power is off by this run, so the output is just the input and can't show the drop; the
    // recorded value is the proof that the point at 200 arrived.
    EXPECT_EQ(s.runs[3].drop, -6);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
        // Up to frame 64 the drop is still at its default of 0, from there it is -10, and from 150
        // on, with the power off, the input of 0.5 comes through. The right channel expects the
        // same values until 150 and its own input of -0.5 after that.
        const float expected_left = i < 64 ? 0.0f : i < 150 ? -10.0f : 0.5f;
        ASSERT_EQ(buses.out[0][i], expected_left) << i;
        ASSERT_EQ(buses.out[1][i], i < 150 ? expected_left : -0.5f) << i;
    }
    EXPECT_EQ(f.plugin->get_plain(TestLogic::k_drop), -6.0);
    EXPECT_EQ(f.plugin->get_plain(TestLogic::k_power), 0.0);
}

TEST(Vst3Component, ZeroSamplesOrMissingBuffersApplyParametersOnly) {
    enum class Shape { ZeroSamples, NoBuses, NullOutputChannel, NoInputs };
    struct Case {
        Shape shape;
        std::size_t runs;  // plug-in runs; without inputs it still runs, and writes silence
    };
    for (const Case& k : {Case{Shape::ZeroSamples, 0}, Case{Shape::NoBuses, 0}, Case{Shape::NullOutputChannel, 0},
                          Case{Shape::NoInputs, 1}}) {
        // A fresh component for each shape, so the run count starts at zero and no parameter value
        // is left over from the case before.
        Fixture f;
        f.activate();
        Buses buses(2, 64);
        // Filled with a non-zero value, so the silence expected without inputs has to be written
        // by the call.
        std::fill(buses.out[0].begin(), buses.out[0].end(), 7.0f);
        ParameterChangeList changes;
        // Two points on one parameter: the last one must win even when no audio is run, so 0.5
        // leaves the drop at 0.5 × 12 - 12 = -6.
        changes.queue(TestLogic::k_drop).points = {{0, 0.25}, {10, 0.5}};
        changes.queue(TestLogic::k_amount).points = {{3, 0.75}};
        ProcessData data = buses.data(k.shape == Shape::ZeroSamples ? 0 : 64, &changes);
        // One good channel and one null: a single missing channel is enough for the whole block to
        // skip the plug-in.
        float* broken[] = {buses.out[0].data(), nullptr};
        switch (k.shape) {
            case Shape::ZeroSamples: break;
            case Shape::NoBuses:
                data.numInputs = data.numOutputs = 0;
                data.inputs = data.outputs = nullptr;
                break;
            case Shape::NullOutputChannel: buses.out_bus.channelBuffers32 = broken; break;
            case Shape::NoInputs:
                data.numInputs = 0;
                data.inputs = nullptr;
                break;
        }
        ASSERT_EQ(f.component->process(data), kResultOk);
        EXPECT_EQ(f.state().run_count, k.runs);
        EXPECT_EQ(f.plugin->get_plain(TestLogic::k_drop), -6.0);
        EXPECT_EQ(f.plugin->get_plain(TestLogic::k_amount), 0.75);
        if (k.shape == Shape::NoInputs) {
            EXPECT_EQ(buses.out[0], std::vector<float>(64, 0.0f));
            EXPECT_EQ(f.state().runs[0].inputs, 0u);
        }
    }
}

TEST(Vst3Component, ValuesThePluginChangesItselfGoOutAtTheirSubBlock) {
    Fixture f(std::make_unique<RuntimeWrapper<FollowingLogic>>());
    f.activate();
    Buses buses(2, 128);
    ParameterChangeList in, out;
    // The point at 96 splits the 128 frames into two runs, and the logic moves the amount once in
    // each.
    in.queue(TestLogic::k_drop).points = {{96, 0.5}};
    ProcessData data = buses.data(128, &in, &out);
    ASSERT_EQ(f.component->process(data), kResultOk);
    // The first run moved the amount from 0.25 to 1.0 (drop 0), the second to 0.5 (drop -6).
    const testing::ValueQueue* amount = out.find(TestLogic::k_amount);
    ASSERT_NE(amount, nullptr);
    ASSERT_EQ(amount->points.size(), 2u);
    EXPECT_EQ(amount->points[0].offset, 0);
    EXPECT_EQ(amount->points[0].value, 1.0);
    EXPECT_EQ(amount->points[1].offset, 96);
    EXPECT_EQ(amount->points[1].value, 0.5);
    // What the host sent itself is not echoed back.
    EXPECT_EQ(out.find(TestLogic::k_drop), nullptr);

    // A value the host set between calls is not reported either.
    ASSERT_EQ(f.component->setParamNormalized(TestLogic::k_amount, 0.5), kResultOk);
    // The drop is still at -6, so the logic works out 0.5 again, the very value the host has just
    // set. Any entry in the output queues would therefore be an echo of the host's own change.
    ParameterChangeList quiet_in, quiet_out;
    ProcessData again = buses.data(128, &quiet_in, &quiet_out);
    ASSERT_EQ(f.component->process(again), kResultOk);
    EXPECT_TRUE(quiet_out.queues.empty());
}

TEST(Vst3Component, PointsBeyondTheBlockCapacityStillLandTheirLastValue) {
    Fixture f;
    f.activate();
    Buses buses(2, 512);
    ParameterChangeList changes;
    auto& drop = changes.queue(TestLogic::k_drop).points;
    drop.clear();
    // More points than the block's event capacity, so they can't all be kept as separate events.
    const std::size_t count = k_max_block_events + 100;
    for (std::size_t i = 0; i < count; ++i) {
        // Offsets rise evenly and stay below 512. The values alternate between the ends of the
        // range, -12 and 0, so a final -6 can come only from the last point, which is changed
        // below.
        drop.push_back({static_cast<int32>(i * 512 / count), (i % 2 == 0) ? 0.0 : 1.0});
    }
    drop.back().value = 0.5;  // the value the host ends the block on: -6
    ProcessData data = buses.data(512, &changes);
    ASSERT_EQ(f.component->process(data), kResultOk);
    EXPECT_EQ(f.plugin->get_plain(TestLogic::k_drop), -6.0);
}

TEST(Vst3Component, ProcessingAllocatesNothing) {
    Fixture f(std::make_unique<RuntimeWrapper<FollowingLogic>>());
    f.activate();
    Buses buses(2, 512);
    ParameterChangeList in, out;
    in.queue(TestLogic::k_drop).points = {{100, 0.0}, {300, 0.5}};
    in.queue(TestLogic::k_power).points = {{200, 1.0}};
    // Queues for all three parameters are set up ahead of the guard, which keeps their creation
    // out of the guarded part of the test.
    for (const ParamID id : {TestLogic::k_power, TestLogic::k_drop, TestLogic::k_amount}) out.queue(id);
    ProcessData data = buses.data(512, &in, &out);
    // Declared after activation, buffers and queues, so that only the process call and its check
    // fall within its scope.
    platform::testing::AllocationGuard guard;
    EXPECT_EQ(f.component->process(data), kResultOk);
}

TEST(Vst3Component, ParameterInfoAndValueText) {
    Fixture f;
    IEditController& c = *f.component;
    struct Expected {
        ParamID id;
        const char* title;
        const char* units;
        int32 steps;
        double default_normalized;
        int32 flags;
    };
    const Expected expected[] = {
        {16, "Power", "", 1, 0.0, kCanAutomate},
        {103, "Drop", "st", 12, 1.0, kCanAutomate},
        {200, "Amount", "", 0, 0.25, kCanAutomate | kIsHidden},
    };
    ASSERT_EQ(c.getParameterCount(), 3);
    for (int32 i = 0; i < 3; ++i) {
        ParameterInfo info{};
        ASSERT_EQ(c.getParameterInfo(i, info), kResultOk);
        const Expected& e = expected[i];
        EXPECT_EQ(info.id, e.id);
        EXPECT_EQ(utf16_to_utf8(info.title, 128), e.title);
        // The short title equals the title, which is what fill_parameter_info gives for a
        // descriptor without a short name.
        EXPECT_EQ(utf16_to_utf8(info.shortTitle, 128), e.title);
        EXPECT_EQ(utf16_to_utf8(info.units, 128), e.units);
        EXPECT_EQ(info.stepCount, e.steps);
        EXPECT_EQ(info.defaultNormalizedValue, e.default_normalized);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(info.flags, e.flags);
    }
    ParameterInfo info{};
    EXPECT_EQ(c.getParameterInfo(3, info), kInvalidArgument);
    EXPECT_EQ(c.getParameterInfo(-1, info), kInvalidArgument);

    String128 text{};
    // Halfway through -12..0 is -6, and the unit is part of the text.
    ASSERT_EQ(c.getParamStringByValue(103, 0.5, text), kResultOk);
    EXPECT_EQ(utf16_to_utf8(text, 128), "-6 st");
    // A two-state parameter at 0.5 rounds half away from zero, to 1, hence "On".
    ASSERT_EQ(c.getParamStringByValue(16, 0.5, text), kResultOk);
    EXPECT_EQ(utf16_to_utf8(text, 128), "On");
    EXPECT_EQ(c.getParamStringByValue(42, 0.5, text), kInvalidArgument);
    // A starting value outside 0..1 shows that the refused parse leaves the output untouched.
    ParamValue parsed = -1.0;
    EXPECT_EQ(c.getParamValueByString(103, text, parsed), kResultFalse);
    EXPECT_EQ(parsed, -1.0);

    EXPECT_EQ(c.normalizedParamToPlain(103, 0.25), -9.0);
    // In the conversions NaN counts as 0 and so gives the minimum, -12, whereas setParamNormalized
    // below refuses NaN as an invalid argument.
    EXPECT_EQ(c.normalizedParamToPlain(103, std::nan("")), -12.0);
    EXPECT_EQ(c.plainParamToNormalized(103, -3.0), 0.75);
    // 5 lies above the maximum of 0: 17 / 12 is clamped to 1.
    EXPECT_EQ(c.plainParamToNormalized(103, 5.0), 1.0);

    ASSERT_EQ(c.setParamNormalized(103, 0.0), kResultOk);
    EXPECT_EQ(c.getParamNormalized(103), 0.0);
    EXPECT_EQ(c.setParamNormalized(103, std::nan("")), kInvalidArgument);
    EXPECT_EQ(c.setParamNormalized(42, 0.5), kInvalidArgument);
    // Still the 0.0 set above, so neither refused call changed the parameter.
    EXPECT_EQ(c.getParamNormalized(103), 0.0);
    EXPECT_EQ(c.createView("editor"), nullptr);
}

TEST(Vst3Component, StateRoundTripsThroughShortReads) {
    Fixture source;
    source.plugin->set_normalized(TestLogic::k_power, 1.0);
    source.plugin->set_normalized(TestLogic::k_drop, 0.25);
    MemoryStream saved;
    // Limits how much the stream takes per write, so saving has to go on after partial writes.
    saved.write_piece = 3;
    // IComponent and IEditController both declare getState and setState; the cast picks which of
    // the two is meant.
    ASSERT_EQ(static_cast<IComponent*>(source.component)->getState(&saved), kResultOk);
    // The controller side keeps no state of its own.
    MemoryStream controller_state;
    ASSERT_EQ(static_cast<IEditController*>(source.component)->getState(&controller_state), kResultOk);
    EXPECT_TRUE(controller_state.bytes_.empty());

    Fixture target;
    MemoryStream trickle(saved.bytes_, 5);
    ASSERT_EQ(static_cast<IComponent*>(target.component)->setState(&trickle), kResultOk);
    EXPECT_EQ(target.plugin->get_plain(TestLogic::k_power), 1.0);
    EXPECT_EQ(target.plugin->get_plain(TestLogic::k_drop), -9.0);
    MemoryStream again(saved.bytes_);
    EXPECT_EQ(target.component->setComponentState(&again), kResultOk);

    // Refused input changes nothing.
    MemoryStream garbage(std::vector<std::uint8_t>{'N', 'O', 'P', 'E'});
    MemoryStream failing(saved.bytes_);
    failing.read_failure = kInternalError;
    // One byte short of a full blob and delivered in small pieces, so the loss shows only at the
    // very end, after nearly everything has been read.
    MemoryStream truncated(std::vector<std::uint8_t>(saved.bytes_.begin(), saved.bytes_.end() - 1), 5);
    // The values loaded above, a drop of -9 and the power on, must survive each refusal, which
    // means no part of a bad blob may be applied.
    for (MemoryStream* bad : {&garbage, &failing, &truncated}) {
        EXPECT_EQ(static_cast<IComponent*>(target.component)->setState(bad), kResultFalse);
        EXPECT_EQ(target.plugin->get_plain(TestLogic::k_drop), -9.0);
        EXPECT_EQ(target.plugin->get_plain(TestLogic::k_power), 1.0);
    }
    EXPECT_EQ(static_cast<IComponent*>(target.component)->setState(nullptr), kResultFalse);
    MemoryStream refusing;
    // A write answered with kResultFalse counts as a failure, although the same answer to a read
    // merely marks the end of the stream.
    refusing.write_failure = kResultFalse;
    EXPECT_EQ(static_cast<IComponent*>(target.component)->getState(&refusing), kResultFalse);
}

TEST(Vst3Component, LatencyChangeAfterActivationRestartsTheComponent) {
    Fixture f;
    RecordingHandler handler;
    ASSERT_EQ(f.component->setComponentHandler(&handler), kResultOk);
    f.activate(48000.0);
    EXPECT_EQ(f.component->getLatencySamples(), 7u);
    // The handler was set before the first activation, so this shows that a first activation
    // doesn't ask for a restart.
    EXPECT_TRUE(handler.restarts.empty());

    struct Step {
        double rate;
        std::uint32_t latency;
        bool restart;
    };
    // Each row is compared with the latency left by the row before: 7 to 7 is silent, 7 to 14
    // restarts, 14 to 14 is silent although the rate changed, and 14 to 7 restarts again. The
    // order of the rows therefore matters.
    const Step steps[] = {{48000.0, 7, false}, {96000.0, 14, true}, {88200.0, 14, false}, {44100.0, 7, true}};
    for (const Step& step : steps) {
        handler.restarts.clear();
        ASSERT_EQ(f.component->setActive(0), kResultOk);
        ProcessSetup setup{0, kSample32, 512, step.rate};
        ASSERT_EQ(f.component->setupProcessing(setup), kResultOk);
        ASSERT_EQ(f.component->setActive(1), kResultOk);
        EXPECT_EQ(handler.restarts, step.restart ? std::vector<int32>{kLatencyChanged} : std::vector<int32>{})
            << step.rate;
        EXPECT_EQ(f.component->getLatencySamples(), step.latency);
    }
    // A host that reactivates from inside restartComponent, without reading the
    // latency in between, is told once.
    struct Reactivating final : public RecordingHandler {
        IComponent* component = nullptr;
        tresult restartComponent(int32 flags) override {
            RecordingHandler::restartComponent(flags);
            // The limit ends the recursion should every activation report a change, so a failure
            // shows up as extra entries instead of an endless loop.
            if (restarts.size() < 5) {
                component->setActive(0);
                component->setActive(1);
            }
            return kResultOk;
        }
    };
    Reactivating reactivating;
    reactivating.component = f.component;
    ASSERT_EQ(f.component->setComponentHandler(&reactivating), kResultOk);
    ASSERT_EQ(f.component->setActive(0), kResultOk);
    // The last row above left the latency at 7, so 96000 raises it to 14 and gives exactly one
    // change to report.
    ProcessSetup fast{0, kSample32, 512, 96000.0};
    ASSERT_EQ(f.component->setupProcessing(fast), kResultOk);
    ASSERT_EQ(f.component->setActive(1), kResultOk);
    EXPECT_EQ(reactivating.restarts, std::vector<int32>{kLatencyChanged});

    // Both handlers are declared after the fixture and so are destroyed before it; a reference
    // kept beyond this point would outlive its object.
    ASSERT_EQ(f.component->terminate(), kResultOk);
    EXPECT_EQ(handler.refs, 1u);  // the handler reference was given back
}

}  // namespace
}  // namespace talvo::vst3
