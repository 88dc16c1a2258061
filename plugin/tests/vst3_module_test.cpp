// Our own VST3 test host: loads the built bundle the way hosts do (load the
// library, ModuleEntry or on Windows InitDll, GetPluginFactory), reads the factory, creates the component,
// queries the controller on it and drives it through its life cycle, buses,
// audio, parameter queues and state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dynamic_library.hpp"
#include "talvo/vst3/abi.hpp"
#if KELVANE_HAS_EDITOR
#include "talvo/vst3/gui/vst3_plug_view.hpp"
#endif
#include "talvo/vst3/tests/test_host.hpp"
#include "talvo/vst3/tests/test_streams.hpp"
#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {
namespace {

using testing::Buses;
using testing::MemoryStream;
using testing::ParameterChangeList;
using testing::RecordingHandler;

#ifdef TALVO_VST3_BUNDLE_DIR
// Set by the build. A null value means no bundle was built, and REQUIRE_MODULE then skips the test
// instead of failing it.
constexpr const char* k_bundle = TALVO_VST3_BUNDLE_DIR;
#else
constexpr const char* k_bundle = nullptr;
#endif

// Hosts find a plug-in again by this class ID, so the words are part of its contract with saved
// projects. FactoryListsOneKelvaneClass compares them with what the factory reports, and Instance
// creates the component with them.
const Uid k_kelvane_class = Uid::from_words(0xB301C9B3u, 0x1D0F427Eu, 0xAA032912u, 0x9712FB64u);
// Parameter IDs, not indexes: the controller lists these three at indexes 0, 1 and 2, while value
// calls and change queues take the ID.
constexpr ParamID k_power = 16, k_legacy = 17, k_drop = 103;

// Holds the loaded library and one reference to its factory. Loading stops at the first step that
// fails and leaves factory_ null with the reason in error_. Without a bundle both stay empty,
// which is how REQUIRE_MODULE tells a skip from a failure.
class Module {
public:
    // A function-local static is built once, on the first call, and destroyed at program exit, so
    // all tests run against one load of the module and one factory.
    static const Module& shared() {
        static const Module module;
        return module;
    }

    Module() {
        if (k_bundle == nullptr) return;
        // The two literals are joined at compile time, so KELVANE_VST3_BINARY must itself be a
        // string literal holding the path below Contents.
        auto opened = platform::DynamicLibrary::open(std::string(k_bundle) + "/Contents/" KELVANE_VST3_BINARY);
        if (!opened) {
            error_ = to_string(opened.error());
            return;
        }
        // Has to come before the lookups below, because symbol() searches library_ and returns
        // null while it is empty.
        library_.emplace(std::move(*opened));
        auto get_factory = reinterpret_cast<GetFactoryProc>(symbol("GetPluginFactory"));
        // All three exports are checked before any of them is called. enter() depends on this, as
        // it calls the entry pointer without a test of its own.
        if (get_factory == nullptr || symbol(k_exit_name) == nullptr || symbol(k_entry_name) == nullptr) {
            error_ = "entry points missing";
            return;
        }
        // The module's own initialization must succeed before the factory is asked for. A refusal
        // leaves factory_ null.
        if (!enter()) {
            error_ = std::string(k_entry_name) + " refused";
            return;
        }
        factory_ = get_factory();
    }
    // The module stays loaded for the life of the test program, as in most
    // hosts: the C++ runtime linked into it keeps buffers of its own that
    // would otherwise show up as leaks at unload.
    ~Module() {
        // The factory's code lives in the module, so its reference goes back before the module's
        // exit function runs. library_ is still alive in this body, which lets symbol() work here;
        // with no library it returns null and nothing is called.
        if (factory_ != nullptr) factory_->release();
        if (auto exit = reinterpret_cast<ModuleExitProc>(symbol(k_exit_name))) exit();
    }
    // A copy would release the same factory reference and call the module's exit function a second
    // time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void* symbol(const char* name) const { return library_ ? library_->find(name) : nullptr; }
    IPluginFactory* factory() const { return factory_; }
    const std::string& error() const { return error_; }

    template <typename I>
    I* query(FUnknown* object, const Uid& iid) const {
        void* obj = nullptr;
        if (object->queryInterface(iid.data(), &obj) != kResultOk) return nullptr;
        return static_cast<I*>(obj);
    }

private:
    // The module calls hosts make first and last: ModuleEntry(handle) and
    // ModuleExit on Linux, InitDll and ExitDll on Windows.
#ifdef _WIN32
    static constexpr const char* k_entry_name = "InitDll";
    static constexpr const char* k_exit_name = "ExitDll";
    // InitDll takes no argument, unlike ModuleEntry, so the two platforms need different function
    // types here.
    bool enter() const { return reinterpret_cast<bool (*)()>(symbol(k_entry_name))(); }
#else
    static constexpr const char* k_entry_name = "ModuleEntry";
    static constexpr const char* k_exit_name = "ModuleExit";
    // The module gets a null library handle, so its entry function has to succeed without one.
    bool enter() const { return reinterpret_cast<ModuleEntryProc>(symbol(k_entry_name))(nullptr); }
#endif

    std::optional<platform::DynamicLibrary> library_;
    // Null until every load step has succeeded. The destructor and REQUIRE_MODULE both go by this.
    IPluginFactory* factory_ = nullptr;
    std::string error_;
};

// One instance as a host holds it: the component and the controller queried on it.
struct Instance {
    // If creation fails, all three pointers stay null. Otherwise each holds a reference of its
    // own. The module must have a factory, so tests run REQUIRE_MODULE before they build an
    // Instance.
    explicit Instance(const Module& module) {
        void* obj = nullptr;
        if (module.factory()->createInstance(k_kelvane_class.data(), iid_component.data(), &obj) != kResultOk) return;
        component = static_cast<IComponent*>(obj);
        processor = module.query<IAudioProcessor>(component, iid_audio_processor);
        controller = module.query<IEditController>(component, iid_edit_controller);
    }
    // Gives back the references in the reverse of the order they were taken. It does not
    // deactivate or terminate, so a test that called start() calls stop() first.
    ~Instance() {
        if (controller) controller->release();
        if (processor) processor->release();
        if (component) component->release();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Brings the component to the state where process may be called, in the order VST3 sets:
    // initialize, buses, setup, activate, processing on. Buses and setup have to come while the
    // component is inactive; LifeCycleAndBusArrangements shows a bus change being refused after
    // activation. The first refusal returns false, and nothing done before it is undone.
    bool start(double rate, int32 max_block, SpeakerArrangement arrangement = kSpeakerStereo) {
        if (component->initialize(nullptr) != kResultOk) return false;
        SpeakerArrangement in = arrangement, out = arrangement;
        if (processor->setBusArrangements(&in, 1, &out, 1) != kResultOk) return false;
        // The leading 0 is the realtime process mode. max_block is the largest block the test may
        // pass to process afterwards.
        ProcessSetup setup{0, kSample32, max_block, rate};
        if (processor->setupProcessing(setup) != kResultOk) return false;
        if (component->setActive(1) != kResultOk) return false;
        return processor->setProcessing(1) == kResultOk;
    }
    // Undoes start() in reverse order. The results are ignored, since a test has made its checks
    // by then.
    void stop() {
        processor->setProcessing(0);
        component->setActive(0);
        component->terminate();
    }

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
};

// Both GTEST_SKIP and ASSERT_NE return from the enclosing function, so this works in a test body
// but not in a helper or lambda that returns a value. A build without the bundle skips; a bundle
// that failed to load fails and prints the reason.
#define REQUIRE_MODULE(module)                                                            \
    if (k_bundle == nullptr) GTEST_SKIP() << "the VST3 bundle is not part of this build"; \
    ASSERT_NE((module).factory(), nullptr) << (module).error()

TEST(Vst3ModuleHost, FactoryListsOneKelvaneClass) {
    // Stands in for the host context further down. It lives on the stack, so the factory must have
    // given up its reference before the test ends.
    RecordingHandler context;
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    IPluginFactory* factory = module.factory();
    // These two exports are expected on every platform, not just Windows. ExitDll is called while
    // the shared module is in use, and the checks below go on using the factory, so this extra
    // pair of calls must not tear anything down.
    for (const char* name : {"InitDll", "ExitDll"}) {
        auto fn = reinterpret_cast<bool (*)()>(module.symbol(name));
        ASSERT_NE(fn, nullptr) << name;
        EXPECT_TRUE(fn()) << name;
    }
    // Asking again registers nothing new and hands out the same factory.
    auto get_factory = reinterpret_cast<GetFactoryProc>(module.symbol("GetPluginFactory"));
    // Each call to GetPluginFactory hands out a reference, even when the pointer is the same. It
    // is released below, so the shared module keeps just its own.
    IPluginFactory* again = get_factory();
    EXPECT_EQ(again, factory);
    again->release();
    // A repeated initialization must not register the class again: the count below has to stay 1.
    auto vst3_init = reinterpret_cast<void (*)()>(module.symbol("talvo_vst3_init"));
    ASSERT_NE(vst3_init, nullptr);
    vst3_init();
    ASSERT_EQ(factory->countClasses(), 1);

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Vantrel Audio");
    // The flag tells hosts that the factory offers UTF-16 class information, which
    // getClassInfoUnicode is tested for below.
    EXPECT_EQ(info.flags, kUnicode);

    PClassInfo c1{};
    ASSERT_EQ(factory->getClassInfo(0, &c1), kResultOk);
    EXPECT_TRUE(k_kelvane_class.matches(c1.cid));
    EXPECT_STREQ(c1.name, "Kelvane");
    EXPECT_STREQ(c1.category, "Audio Module Class");
    EXPECT_EQ(c1.cardinality, kManyInstances);

    // Takes its own reference on the factory, given back once the extended calls are done.
    auto* f3 = module.query<IPluginFactory3>(factory, iid_plugin_factory3);
    ASSERT_NE(f3, nullptr);
    PClassInfo2 c2{};
    ASSERT_EQ(f3->getClassInfo2(0, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, "Fx|Pitch Shift");
    EXPECT_STREQ(c2.vendor, "Vantrel Audio");
    EXPECT_STREQ(c2.version, "1.0.3");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.7.1");
    PClassInfoW cw{};
    ASSERT_EQ(f3->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(utf16_to_utf8(cw.name, 64), "Kelvane");
    EXPECT_EQ(utf16_to_utf8(cw.vendor, 64), "Vantrel Audio");
    EXPECT_EQ(utf16_to_utf8(cw.sdkVersion, 64), "VST 3.7.1");
    // With one class, index 1 is the first one past the end.
    EXPECT_EQ(f3->getClassInfo2(1, &c2), kInvalidArgument);
    EXPECT_EQ(f3->setHostContext(&context), kResultOk);
    // The context starts with one reference. Setting it makes two, and setting null must drop the
    // factory's reference and bring it back to one.
    EXPECT_EQ(context.refs, 2u);
    EXPECT_EQ(f3->setHostContext(nullptr), kResultOk);
    EXPECT_EQ(context.refs, 1u);
    f3->release();

    // Starts as a non-null value, so the null check below proves that a refused createInstance
    // clears the output pointer.
    void* obj = reinterpret_cast<void*>(1);
    // Differs from the real class ID in the last digit alone, so a comparison that stops short of
    // the final byte would wrongly accept it.
    const Uid stranger = Uid::from_words(0xB301C9B3u, 0x1D0F427Eu, 0xAA032912u, 0x9712FB65u);
    EXPECT_NE(factory->createInstance(stranger.data(), iid_component.data(), &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
}

TEST(Vst3ModuleHost, ParameterScan) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    Instance instance(module);
    ASSERT_NE(instance.controller, nullptr);
    TUID cid{};
    // The component names no separate controller class. This is why Instance queries the
    // controller on the component instead of creating a second object.
    EXPECT_EQ(instance.component->getControllerClassId(cid), kResultFalse);
    // texts needs steps + 1 entries, because both ends count: 6 steps from -6 to 0 give 7 texts.
    struct Expected {
        ParamID id;
        const char* title;
        const char* units;
        int32 steps;
        double default_normalized;
        int32 flags;
        std::vector<std::string> texts;  // one per step, from the minimum
    };
    // Listed in index order, which the loop below relies on. Both semitone parameters have their
    // top value, 0 st, as the default, hence the normalized 1.0.
    const Expected expected[] = {
        {k_power, "Kelvane Power", "", 1, 0.0, kCanAutomate, {"Off", "On"}},
        {k_legacy,
         "Kelvane (legacy)",
         "st",
         6,
         1.0,
         kCanAutomate | kIsHidden,
         {"-6 st", "-5 st", "-4 st", "-3 st", "-2 st", "-1 st", "0 st"}},
        {k_drop,
         "Kelvane",
         "st",
         12,
         1.0,
         kCanAutomate,
         {"-12 st", "-11 st", "-10 st", "-9 st", "-8 st", "-7 st", "-6 st", "-5 st", "-4 st", "-3 st", "-2 st", "-1 st",
          "0 st"}},
    };
    // The component is not initialized in this test, so the parameter list, defaults and texts
    // have to be available right after creation.
    IEditController& c = *instance.controller;
    ASSERT_EQ(c.getParameterCount(), 3);
    for (int32 i = 0; i < 3; ++i) {
        const Expected& e = expected[i];
        ParameterInfo info{};
        ASSERT_EQ(c.getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, e.id);
        EXPECT_EQ(utf16_to_utf8(info.title, 128), e.title);
        EXPECT_EQ(utf16_to_utf8(info.shortTitle, 128), e.title);
        EXPECT_EQ(utf16_to_utf8(info.units, 128), e.units);
        EXPECT_EQ(info.stepCount, e.steps);
        EXPECT_EQ(info.defaultNormalizedValue, e.default_normalized);
        EXPECT_EQ(info.flags, e.flags);
        EXPECT_EQ(c.getParamNormalized(e.id), e.default_normalized);
        for (int32 step = 0; step <= e.steps; ++step) {
            String128 text{};
            // Normalized value of a step: for the drop, step 3 of 12 is 0.25 and must read "-9
            // st". Every entry has at least one step, so the division is defined.
            ASSERT_EQ(c.getParamStringByValue(e.id, static_cast<double>(step) / e.steps, text), kResultOk);
            EXPECT_EQ(utf16_to_utf8(text, 128), e.texts[static_cast<std::size_t>(step)]) << e.id << "/" << step;
        }
    }
}

TEST(Vst3ModuleHost, LifeCycleAndBusArrangements) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    Instance instance(module);
    IComponent& c = *instance.component;
    IAudioProcessor& p = *instance.processor;
    Buses buses(2, 64);
    ProcessData data = buses.data(64);
    // A speaker arrangement is a bit set with one bit per speaker. 0x3F has six bits set, so it
    // asks for six channels, which must be refused.
    SpeakerArrangement stereo = kSpeakerStereo, mono = kSpeakerMono, surround = 0x3F;
    ProcessSetup setup{0, kSample32, 512, 48000.0};
    // Each call is stored and runs later, in the loop, so that it meets the state the steps before
    // it left behind.
    struct Step {
        const char* what;
        std::function<tresult()> call;
        tresult expected;
    };
    // The order is the test: each expected result depends on all the calls above it. Switching off
    // twice is accepted, while a second initialize, activate or terminate answers kResultFalse.
    // The stereo step has to follow the mono one, because the process step passes two channels.
    const Step steps[] = {
        {"process before activation", [&] { return p.process(data); }, kNotInitialized},
        {"initialize", [&] { return c.initialize(nullptr); }, kResultOk},
        {"second initialize", [&] { return c.initialize(nullptr); }, kResultFalse},
        {"deactivate while inactive", [&] { return c.setActive(0); }, kResultOk},
        {"mono in, stereo out", [&] { return p.setBusArrangements(&mono, 1, &stereo, 1); }, kResultFalse},
        {"surround", [&] { return p.setBusArrangements(&surround, 1, &surround, 1); }, kResultFalse},
        {"two input buses",
         [&] {
             SpeakerArrangement two[] = {kSpeakerStereo, kSpeakerStereo};
             return p.setBusArrangements(two, 2, &stereo, 1);
         },
         kResultFalse},
        {"mono", [&] { return p.setBusArrangements(&mono, 1, &mono, 1); }, kResultOk},
        {"stereo", [&] { return p.setBusArrangements(&stereo, 1, &stereo, 1); }, kResultOk},
        {"64-bit samples", [&] { return p.canProcessSampleSize(kSample64); }, kResultFalse},
        {"setup", [&] { return p.setupProcessing(setup); }, kResultOk},
        {"activate", [&] { return c.setActive(1); }, kResultOk},
        {"second activate", [&] { return c.setActive(1); }, kResultFalse},
        {"rearrange while active", [&] { return p.setBusArrangements(&mono, 1, &mono, 1); }, kResultFalse},
        {"process", [&] { return p.process(data); }, kResultOk},
        {"deactivate", [&] { return c.setActive(0); }, kResultOk},
        {"second deactivate", [&] { return c.setActive(0); }, kResultOk},
        {"terminate", [&] { return c.terminate(); }, kResultOk},
        {"second terminate", [&] { return c.terminate(); }, kResultFalse},
    };
    // EXPECT lets the remaining steps run after a mismatch, so one wrong result can show up again
    // in later steps. The first reported one is the place to start.
    for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
    EXPECT_EQ(p.getTailSamples(), 0u);
    // Asked after terminate: queries and these fixed answers must still work while references are
    // held.
    auto* requirements = module.query<IProcessContextRequirements>(&c, iid_process_context_requirements);
    ASSERT_NE(requirements, nullptr);
    EXPECT_EQ(requirements->getProcessContextRequirements(), 0u);
    requirements->release();
}

// Frequency from interpolated upward zero crossings.
double zero_crossing_frequency(const std::vector<float>& x, double rate) {
    // Negative means no crossing found yet; real positions are zero or more.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Straight line between the two samples: with -0.25 at i - 1 and 0.75 at i, the
            // crossing lies at i - 1 + 0.25. The divisor cannot be zero, because the first sample
            // is below zero and the second is not.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // n crossings span n - 1 periods. Three crossings from position 100 to 580 at 48 kHz give 2 *
    // 48000 / 480 = 200 Hz. Fewer than two give 0, which also avoids a division by zero.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

TEST(Vst3ModuleHost, SineDropsAnOctaveOnTheAudioThread) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    Instance instance(module);
    constexpr double rate = 48000.0;
    constexpr int32 block = 480;
    ASSERT_TRUE(instance.start(rate, block));
    // Counted in samples at the rate passed to start(), and readable once the component is active.
    EXPECT_EQ(instance.processor->getLatencySamples(), 512u);

    constexpr int blocks = 150;  // 1.5 s
    std::vector<float> left, right;
    // Only process runs on this thread; starting and stopping stay on the test's own. The two
    // vectors need no lock because they are read after the join.
    std::thread audio([&] {
        Buses buses(2, block);
        for (int b = 0; b < blocks; ++b) {
            for (int32 i = 0; i < block; ++i) {
                // Time comes from the sample's position in the whole stream, so the sine runs on
                // across block borders without a jump.
                const double t = static_cast<double>(b * block + i) / rate;
                const float s = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
                buses.in[0][static_cast<std::size_t>(i)] = s;
                buses.in[1][static_cast<std::size_t>(i)] = s;
            }
            ParameterChangeList changes;
            // Sent with the first block alone. Later blocks carry an empty list, so the settings
            // have to hold by themselves.
            if (b == 0) {
                changes.queue(k_power).points = {{0, 1.0}};
                changes.queue(k_drop).points = {{0, 0.0}};  // -12
            }
            ProcessData data = buses.data(block, &changes);
            ASSERT_EQ(instance.processor->process(data), kResultOk);
            left.insert(left.end(), buses.out[0].begin(), buses.out[0].end());
            right.insert(right.end(), buses.out[1].begin(), buses.out[1].end());
        }
    });
    audio.join();
    // The last half second, about 110 periods at 220 Hz. The start is left out, since it holds the
    // latency and the change from the default settings.
    const std::vector<float> tail_l(left.end() - 24000, left.end());
    const std::vector<float> tail_r(right.end() - 24000, right.end());
    EXPECT_NEAR(zero_crossing_frequency(tail_l, rate), 220.0, 1.0);
    // Both inputs are the same, so the channels must match bit for bit, not just closely.
    EXPECT_EQ(tail_l, tail_r);
    // The drop was sent through process, not through the controller, and the controller must still
    // report it.
    EXPECT_EQ(instance.controller->getParamNormalized(k_drop), 0.0);
    instance.stop();
}

TEST(Vst3ModuleHost, ImpulseArrivesAfterTheReportedLatency) {
    struct Case {
        SpeakerArrangement arrangement;
        int32 channels;
    };
    // Power is left at its default, off, so this checks the unprocessed path: it must be delayed
    // by the reported latency just as the shifted sound is.
    for (const Case& k : {Case{kSpeakerStereo, 2}, Case{kSpeakerMono, 1}}) {
        const Module& module = Module::shared();
        REQUIRE_MODULE(module);
        Instance instance(module);
        ASSERT_TRUE(instance.start(44100.0, 256, k.arrangement));
        const uint32 latency = instance.processor->getLatencySamples();
        ASSERT_EQ(latency, 512u);
        constexpr int32 block = 256;
        constexpr std::size_t impulse_at = 100;
        std::vector<std::vector<float>> out(static_cast<std::size_t>(k.channels));
        Buses buses(k.channels, block);
        for (int b = 0; b < 8; ++b) {
            // The buffers are reused, so without clearing them the impulse would come again in
            // every block.
            for (auto& channel : buses.in) std::fill(channel.begin(), channel.end(), 0.0f);
            if (b == 0) {
                for (auto& channel : buses.in) channel[impulse_at] = 1.0f;
            }
            ProcessData data = buses.data(block);
            ASSERT_EQ(instance.processor->process(data), kResultOk);
            // Appending block after block makes an index into out a position in the stream,
            // whatever the block size.
            for (std::size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), buses.out[c].begin(), buses.out[c].end());
        }
        for (const auto& channel : out) {
            std::size_t peak = 0;
            for (std::size_t i = 0; i < channel.size(); ++i) {
                // The strict comparison keeps the first of equal peaks. Silence leaves peak at 0,
                // which fails the check below.
                if (std::fabs(channel[i]) > std::fabs(channel[peak])) peak = i;
            }
            // 100 + 512 = 612, which is sample 100 of the third block. The eight blocks hold 2048
            // samples, so there is room to see a later or second peak.
            EXPECT_EQ(peak, impulse_at + latency) << k.channels << " channels";
            EXPECT_NEAR(channel[peak], 1.0f, 1e-3f);
        }
        instance.stop();
    }
}

// Any split of the same audio into blocks of 0 to the maximum size gives the
// same output, and separate input buffers are never written.
TEST(Vst3ModuleHost, BlockSizesFromZeroToTheMaximumGiveTheSameOutput) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    constexpr double rate = 48000.0;
    constexpr int32 max_block = 512;
    constexpr std::size_t total = 9600;
    std::vector<float> source(total);
    for (std::size_t i = 0; i < total; ++i) {
        source[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 330.0 * static_cast<double>(i) / rate));
    }
    // Each run uses a fresh instance, so nothing carries over, and returns the left output. The
    // checks inside are EXPECT because ASSERT needs a function that returns void.
    auto run = [&](const std::vector<int32>& pattern) {
        Instance instance(module);
        EXPECT_TRUE(instance.start(rate, max_block));
        ParameterChangeList first;
        first.queue(k_power).points = {{0, 1.0}};
        first.queue(k_drop).points = {{0, 7.0 / 12.0}};  // -5
        // Sends the parameters in a call without audio, so that they take effect before the first
        // sample in every run, however the audio is split.
        Buses opening(2, 0);
        ProcessData setup_call = opening.data(0, &first);
        EXPECT_EQ(instance.processor->process(setup_call), kResultOk);
        std::vector<float> out;
        std::size_t pos = 0;
        // Repeats the pattern until the source is used up, so it must hold at least one size above
        // zero. The last block is cut to fit: the varied pattern sums to 1227, and in its eighth
        // round the 512 becomes 403.
        for (std::size_t k = 0; pos < total; ++k) {
            const auto n = static_cast<int32>(
                std::min<std::size_t>(static_cast<std::size_t>(pattern[k % pattern.size()]), total - pos));
            // A zero-sample call still gets buffers of one sample, while n = 0 is what goes to the
            // process data.
            Buses buses(2, std::max<int32>(n, 1));
            for (std::size_t c = 0; c < 2; ++c) {
                std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(pos), n, buses.in[c].begin());
            }
            // A copy taken before the call, so that any write to the input buffers shows up as a
            // difference.
            const std::vector<std::vector<float>> before = buses.in;
            ProcessData data = buses.data(n);
            EXPECT_EQ(instance.processor->process(data), kResultOk);
            EXPECT_EQ(buses.in, before) << "input written at " << pos;
            // Takes n samples and not the whole buffer, which is one sample longer than the block
            // when n is 0.
            out.insert(out.end(), buses.out[0].begin(), buses.out[0].begin() + n);
            pos += static_cast<std::size_t>(n);
        }
        instance.stop();
        return out;
    };
    const std::vector<float> reference = run({max_block});
    // Besides empty and tiny blocks this has sizes just below, at and just above 32, and just
    // below and at the maximum.
    const std::vector<float> varied = run({0, 1, 31, 32, 33, 511, 512, 0, 7, 100});
    ASSERT_EQ(varied.size(), reference.size());
    // Holds the vector's size while no difference is found. A failure then prints one sample index
    // instead of two vectors of 9600 values.
    std::size_t first_difference = reference.size();
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // Exact float comparison on purpose of the rule above: equal within a tolerance would not
        // be enough.
        if (varied[i] != reference[i]) {
            first_difference = i;
            break;
        }
    }
    EXPECT_EQ(first_difference, reference.size());
    float peak = 0.0f;
    for (float x : reference) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);  // the comparison is not between two silences
}

TEST(Vst3ModuleHost, QueuePointsInsideTheBlockAndAliasCorrectionsGoOut) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    Instance instance(module);
    ASSERT_TRUE(instance.start(48000.0, 512));
    Buses buses(2, 512);
    ParameterChangeList in, out;
    in.queue(k_power).points = {{0, 1.0}};
    // The drop starts at its default, 0, with the legacy value also at 0. At offset 100 the drop
    // goes to -12, and max(-12, -6) moves the legacy value to -6. At 300 the drop is -6 and
    // max(-6, -6) is still -6, so no second point follows.
    in.queue(k_drop).points = {{100, 0.0}, {300, 0.5}};  // -12 at 100, -6 at 300
    ProcessData data = buses.data(512, &in, &out);
    ASSERT_EQ(instance.processor->process(data), kResultOk);
    // Keeping the hidden legacy value in step with the drop: max(drop, -6).
    const testing::ValueQueue* legacy = out.find(k_legacy);
    ASSERT_NE(legacy, nullptr);
    ASSERT_EQ(legacy->points.size(), 1u);
    EXPECT_EQ(legacy->points[0].offset, 100);
    EXPECT_EQ(legacy->points[0].value, 0.0);  // -6
    // The host sent the drop itself, so it is not reported back.
    EXPECT_EQ(out.find(k_drop), nullptr);
    // The last point in the queue stands after the block: 0.5 is -6.
    EXPECT_EQ(instance.controller->getParamNormalized(k_drop), 0.5);
    EXPECT_EQ(instance.controller->getParamNormalized(k_power), 1.0);

    // Zero samples apply parameters only.
    ParameterChangeList only_params;
    only_params.queue(k_drop).points = {{0, 0.25}};
    ProcessData empty = buses.data(0, &only_params);
    ASSERT_EQ(instance.processor->process(empty), kResultOk);
    EXPECT_EQ(instance.controller->getParamNormalized(k_drop), 0.25);
    instance.stop();
}

// A call of zero samples carries parameters only (a host that is stopped):
// it keeps the hidden legacy value in step with the drop and tells the host
// there, at offset 0, as a call with audio would.
TEST(Vst3ModuleHost, ParametersOnlyCallsKeepTheLegacyValueInStep) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    Instance instance(module);
    ASSERT_TRUE(instance.start(48000.0, 512));
    Buses buses(2, 512);
    struct Case {
        ParamValue drop, legacy;  // normalized: the drop -12..0, the legacy value -6..0
    };
    // The legacy value is max(drop, -6), then normalized over six steps. A drop of 0.75 is -3, and
    // (-3 + 6) / 6 = 0.5. The order matters: from the default 1.0 the legacy value goes to 0.0,
    // 0.5, 1.0 and 0.0, so it changes in each case and exactly one point is due each time. Power
    // stays off throughout.
    const Case cases[] = {{0.25, 0.0}, {0.75, 0.5}, {1.0, 1.0}, {0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        ParameterChangeList in, out;
        in.queue(k_drop).points = {{0, c.drop}};
        ProcessData data = buses.data(0, &in, &out);
        ASSERT_EQ(instance.processor->process(data), kResultOk);
        EXPECT_EQ(instance.controller->getParamNormalized(k_drop), c.drop);
        EXPECT_EQ(instance.controller->getParamNormalized(k_legacy), c.legacy);
        const testing::ValueQueue* legacy = out.find(k_legacy);
        ASSERT_NE(legacy, nullptr);
        ASSERT_EQ(legacy->points.size(), 1u);
        EXPECT_EQ(legacy->points[0].offset, 0);
        EXPECT_EQ(legacy->points[0].value, c.legacy);
    }
    instance.stop();
}

// Answers restartComponent as some hosts do: deactivates and activates the
// component again inside the call (nesting bounded, so that a component
// that asks again from the inner activation fails the test instead of
// overflowing the stack).
class RestartingHandler final : public RecordingHandler {
public:
    // Keeps a plain pointer and takes no reference, so the component must outlive the handler. The
    // test declares the instance first for this.
    explicit RestartingHandler(IComponent* component) : component_(component) {}
    tresult restartComponent(int32 flags) override {
        // The base class records the request, which the test later counts in restarts.
        RecordingHandler::restartComponent(flags);
        ++nesting_;
        deepest = std::max(deepest, nesting_);
        // The component is switched off and on while its outer activation may still be running. At
        // nesting 8 the handler stops doing so and just answers, which ends a chain of repeated
        // requests.
        if (nesting_ < 8) {
            component_->setActive(0);
            component_->setActive(1);
        }
        --nesting_;
        return kResultOk;
    }
    // Highest nesting reached: 1 means that no request came from inside another one.
    int deepest = 0;

private:
    IComponent* component_;
    int nesting_ = 0;
};

// The legacy value the plug-in moves by itself while it is activated (after
// a state load, or after the host set the drop while inactive) goes out as an
// output parameter change of the first process call, once: also when the
// host restarts the component inside the activation and when it writes every
// reported value back with the next block.
TEST(Vst3ModuleHost, LegacyValueMovedAtActivationGoesOutOnce) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    MemoryStream saved;
    {
        Instance source(module);
        // The saved pair is out of step: a drop of -9 calls for a legacy value of max(-9, -6) =
        // -6, but -3 is stored. Activation therefore has something to correct.
        ASSERT_EQ(source.controller->setParamNormalized(k_drop, 0.25), kResultOk);   // -9
        ASSERT_EQ(source.controller->setParamNormalized(k_legacy, 0.5), kResultOk);  // -3
        ASSERT_EQ(source.component->getState(&saved), kResultOk);
    }
    struct Case {
        const char* what;
        bool by_state;
        bool restart;  // activated at 48 kHz before, reactivated at 96 kHz: a new latency
    };
    for (const Case c : {Case{"state load", true, false}, Case{"state load, restarting host", true, true},
                         Case{"drop set while inactive", false, false},
                         Case{"drop set while inactive, restarting host", false, true}}) {
        SCOPED_TRACE(c.what);
        Instance instance(module);
        RestartingHandler handler(instance.component);
        // Set before the first activation, so that every restart request is counted.
        ASSERT_EQ(instance.controller->setComponentHandler(&handler), kResultOk);
        ASSERT_EQ(instance.component->initialize(nullptr), kResultOk);
        SpeakerArrangement in_arr = kSpeakerStereo, out_arr = kSpeakerStereo;
        ASSERT_EQ(instance.processor->setBusArrangements(&in_arr, 1, &out_arr, 1), kResultOk);
        // The first activation settles a latency for 48 kHz. The later one at 96 kHz changes it,
        // and that is what makes the component ask for a restart.
        if (c.restart) {
            ProcessSetup first{0, kSample32, 512, 48000.0};
            ASSERT_EQ(instance.processor->setupProcessing(first), kResultOk);
            ASSERT_EQ(instance.component->setActive(1), kResultOk);
            EXPECT_EQ(instance.processor->getLatencySamples(), 512u);
            ASSERT_EQ(instance.component->setActive(0), kResultOk);
        }
        if (c.by_state) {
            // A new stream for each case, so that reading starts at the first byte.
            MemoryStream state(saved.bytes_, 16);
            ASSERT_EQ(instance.component->setState(&state), kResultOk);
        } else {
            // The legacy value is still at its default, 0 st, so with the drop at -9 activation
            // has to move it to -6 here too.
            ASSERT_EQ(instance.controller->setParamNormalized(k_drop, 0.25), kResultOk);
        }
        ProcessSetup setup{0, kSample32, 512, c.restart ? 96000.0 : 48000.0};
        ASSERT_EQ(instance.processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(instance.component->setActive(1), kResultOk);
        ASSERT_EQ(instance.processor->setProcessing(1), kResultOk);
        // One request for the new latency. The activation nested in the handler must not lead to
        // another, or the count would be higher.
        EXPECT_EQ(handler.restarts.size(), c.restart ? 1u : 0u);
        EXPECT_LE(handler.deepest, 1);
        // Read before any process call: the controller has the corrected value already, while the
        // host is told with the first block.
        EXPECT_EQ(instance.controller->getParamNormalized(k_legacy), 0.0) << "-6, moved by the reset";

        Buses buses(2, 512);
        // Held by pointer so that a block's output list can become the next block's input while a
        // new list collects the answers.
        auto out = std::make_unique<ParameterChangeList>();
        // No input changes, so whatever comes out was moved by the plug-in itself.
        ProcessData data = buses.data(512, nullptr, out.get());
        ASSERT_EQ(instance.processor->process(data), kResultOk);
        const testing::ValueQueue* legacy = out->find(k_legacy);
        ASSERT_NE(legacy, nullptr);
        ASSERT_EQ(legacy->points.size(), 1u);
        EXPECT_EQ(legacy->points[0].value, 0.0);
        EXPECT_EQ(out->queues.size(), 1u) << "only the legacy value moved";
        // The first round writes the legacy value back as if the user had set it. Answering it
        // with another change would keep host and plug-in talking in circles. The later rounds
        // send empty lists and must stay quiet as well.
        for (int block = 0; block < 3; ++block) {
            // The host writes back what it heard.
            auto echoed = std::move(out);
            out = std::make_unique<ParameterChangeList>();
            ProcessData next = buses.data(512, echoed.get(), out.get());
            ASSERT_EQ(instance.processor->process(next), kResultOk);
            EXPECT_TRUE(out->queues.empty()) << "block " << block;
        }
        // The echoed legacy value of -6 must not act as a new setting: the drop stays at -9.
        EXPECT_EQ(instance.controller->getParamNormalized(k_drop), 0.25);
        EXPECT_EQ(instance.controller->getParamNormalized(k_legacy), 0.0);
        instance.stop();
        // The handler is declared after the instance and so destroyed before it. The controller
        // has to let go of it first.
        ASSERT_EQ(instance.controller->setComponentHandler(nullptr), kResultOk);
    }
}

TEST(Vst3ModuleHost, StateRoundTripsThroughShortReads) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    MemoryStream saved;
    {
        Instance source(module);
        ASSERT_EQ(source.controller->setParamNormalized(k_power, 1.0), kResultOk);
        ASSERT_EQ(source.controller->setParamNormalized(k_drop, 0.25), kResultOk);   // -9
        ASSERT_EQ(source.controller->setParamNormalized(k_legacy, 0.5), kResultOk);  // -3
        // Makes the stream take small pieces, so getState must carry on until the whole frame is
        // written.
        saved.write_piece = 7;
        ASSERT_EQ(source.component->getState(&saved), kResultOk);
    }
    // The frame has a fixed size and starts with a four-letter tag.
    ASSERT_EQ(saved.bytes_.size(), 72u);
    EXPECT_EQ(std::string(saved.bytes_.begin(), saved.bytes_.begin() + 4), "OAST");

    Instance target(module);
    // The target is neither initialized nor activated, so the legacy value stays at the stored -3.
    // An activation would move it to -6, as LegacyValueMovedAtActivationGoesOutOnce shows.
    MemoryStream trickle(saved.bytes_, 5);
    ASSERT_EQ(target.component->setState(&trickle), kResultOk);
    // The first stream has been read to its end, so the controller gets one of its own, with
    // another piece size.
    MemoryStream same(saved.bytes_, 3);
    EXPECT_EQ(target.controller->setComponentState(&same), kResultOk);
    EXPECT_EQ(target.controller->getParamNormalized(k_power), 1.0);
    EXPECT_EQ(target.controller->getParamNormalized(k_drop), 0.25);
    EXPECT_EQ(target.controller->getParamNormalized(k_legacy), 0.5);

    // A damaged state is refused and changes nothing.
    std::vector<std::uint8_t> damaged = saved.bytes_;
    // One byte too many is enough: the frame's own bytes are all intact, so the length has to be
    // checked before any value is taken over.
    damaged.push_back(0);
    MemoryStream bad(damaged, 5);
    EXPECT_EQ(target.component->setState(&bad), kResultFalse);
    EXPECT_EQ(target.controller->getParamNormalized(k_drop), 0.25);
    // Saving again covers every stored value, not just the drop read above.
    MemoryStream resaved;
    ASSERT_EQ(target.component->getState(&resaved), kResultOk);
    EXPECT_EQ(resaved.bytes_, saved.bytes_);
}

// The state frame of power on, drop -12, legacy -6 as the Linux build
// writes it (the CLAP adapter's tests pin the same bytes).
std::vector<std::uint8_t> pinned_frame() {
    const std::string hex =
        "4f41535401000000b4433879fde288080300000010000000000000000000f03f11000000"
        "00000000000018c06700000000000000000028c000000000000000000000000000000000";
    std::vector<std::uint8_t> bytes;
    // Two hex digits make one byte: "4f" gives 79. Two digits cannot exceed 255, so the cast loses
    // nothing.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

// At every rate hosts run: start, play, save the pinned frame, restore it
// into a fresh instance.
TEST(Vst3ModuleHost, EveryRatePlaysSavesThePinnedFrameAndRestoresIt) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Instance source(module);
        ASSERT_NE(source.controller, nullptr);
        ASSERT_EQ(source.controller->setParamNormalized(k_power, 1.0), kResultOk);
        // Unlike the -9 and -3 pair in other tests, these two are in step: max(-12, -6) is -6.
        // Activation and playing leave them alone, so the same frame is due at every rate.
        ASSERT_EQ(source.controller->setParamNormalized(k_drop, 0.0), kResultOk);    // -12
        ASSERT_EQ(source.controller->setParamNormalized(k_legacy, 0.0), kResultOk);  // -6
        // The values were set before initialize and activation, and both must keep them for the
        // saved frame to match.
        ASSERT_TRUE(source.start(rate, 512));
        Buses buses(2, 512);
        for (int block = 0; block < 16; ++block) {
            for (auto& channel : buses.in) {
                for (std::size_t i = 0; i < channel.size(); ++i) {
                    // The time runs on over the blocks and uses the current rate, so the tone is
                    // 440 Hz at each of them.
                    const double t = static_cast<double>(block * 512 + static_cast<int>(i)) / rate;
                    channel[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * t));
                }
            }
            ProcessData data = buses.data(512);
            ASSERT_EQ(source.processor->process(data), kResultOk);
            EXPECT_TRUE(std::isfinite(buses.out[0][511]));
        }
        MemoryStream saved;
        // Saved while the component is active and processing, as a host does when a project is
        // stored during playback.
        ASSERT_EQ(source.component->getState(&saved), kResultOk);
        EXPECT_EQ(saved.bytes_, pinned_frame());
        source.stop();

        Instance target(module);
        ASSERT_TRUE(target.start(rate, 512));
        // Restores the pinned bytes, not the ones just saved, so loading is tested independently
        // of saving.
        MemoryStream restore(pinned_frame());
        // The target is already running, so the new values must be readable without a restart.
        ASSERT_EQ(target.component->setState(&restore), kResultOk);
        EXPECT_EQ(target.controller->getParamNormalized(k_power), 1.0);
        EXPECT_EQ(target.controller->getParamNormalized(k_drop), 0.0);
        EXPECT_EQ(target.controller->getParamNormalized(k_legacy), 0.0);
        target.stop();
    }
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    // Works like the loop in pinned_frame(). std::stoi takes no string_view, so each pair is
    // copied into a string.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    }
    return bytes;
}

// Component and controller state of power on, drop -9, legacy -3, as each
// platform's bundle saved it (the Windows one under Wine): the same bytes.
// The controller keeps no state of its own: its state is empty.
struct SavedState {
    // Both fixtures are loaded on either platform. this_platform marks the one that a state saved
    // here is also compared with.
    const char* saved_by;
    bool this_platform;
    const char* component_hex;
    const char* controller_hex;
};
#ifdef _WIN32
// A constant instead of two versions of the table, so both entries are compiled on both platforms.
constexpr bool k_on_windows = true;
#else
constexpr bool k_on_windows = false;
#endif
// The two component states are equal byte for byte. A change of the state format would have to
// appear in both.
const SavedState k_saved_states[] = {
    {"the Linux bundle", !k_on_windows,
     "4f41535401000000b4433879fde288080300000010000000000000000000f03f11000000"
     "00000000000008c06700000000000000000022c000000000000000000000000000000000",
     ""},
    {"the Windows bundle", k_on_windows,
     "4f41535401000000b4433879fde288080300000010000000000000000000f03f11000000"
     "00000000000008c06700000000000000000022c000000000000000000000000000000000",
     ""},
};

// A project saved on either platform opens on this one with the same
// settings and saves back the same bytes; this platform saves the same
// settings as its own fixture says.
TEST(Vst3ModuleHost, StateSavedOnEitherPlatformLoadsAndSavesBackUnchanged) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    for (const SavedState& saved : k_saved_states) {
        SCOPED_TRACE(saved.saved_by);
        const std::vector<std::uint8_t> component_state = from_hex(saved.component_hex);
        const std::vector<std::uint8_t> controller_state = from_hex(saved.controller_hex);
        if (saved.this_platform) {
            // This source is not started on purpose of the fixture's values: activation would move
            // the legacy value from -3 to -6, and the saved bytes would differ.
            Instance source(module);
            ASSERT_EQ(source.controller->setParamNormalized(k_power, 1.0), kResultOk);
            ASSERT_EQ(source.controller->setParamNormalized(k_drop, 0.25), kResultOk);   // -9
            ASSERT_EQ(source.controller->setParamNormalized(k_legacy, 0.5), kResultOk);  // -3
            MemoryStream component_saved, controller_saved;
            ASSERT_EQ(source.component->getState(&component_saved), kResultOk);
            ASSERT_EQ(source.controller->getState(&controller_saved), kResultOk);
            EXPECT_EQ(component_saved.bytes_, component_state);
            EXPECT_EQ(controller_saved.bytes_, controller_state);
        }

        // As hosts restore a project: the component's state into the
        // component and the controller, then the controller's own.
        Instance target(module);
        // Started before the state is loaded. The legacy value stays at -3 below because no
        // activation follows the load.
        ASSERT_TRUE(target.start(48000.0, 512));
        // Each receiver gets its own stream, since reading uses one up, and each stream has a
        // different piece size.
        MemoryStream into_component(component_state, 5), into_controller(component_state, 3),
            controller_own(controller_state, 2);
        ASSERT_EQ(target.component->setState(&into_component), kResultOk);
        ASSERT_EQ(target.controller->setComponentState(&into_controller), kResultOk);
        ASSERT_EQ(target.controller->setState(&controller_own), kResultOk);
        EXPECT_EQ(target.controller->getParamNormalized(k_power), 1.0);
        EXPECT_EQ(target.controller->getParamNormalized(k_drop), 0.25);
        EXPECT_EQ(target.controller->getParamNormalized(k_legacy), 0.5);
        MemoryStream component_again, controller_again;
        // Saved again from the running target, so loading and saving together must keep every
        // byte.
        ASSERT_EQ(target.component->getState(&component_again), kResultOk);
        ASSERT_EQ(target.controller->getState(&controller_again), kResultOk);
        EXPECT_EQ(component_again.bytes_, component_state);
        EXPECT_EQ(controller_again.bytes_, controller_state);
        target.stop();
    }
}

TEST(Vst3ModuleHost, ControllerCreatesTheEditorView) {
    const Module& module = Module::shared();
    REQUIRE_MODULE(module);
    Instance instance(module);
    ASSERT_NE(instance.controller, nullptr);
    ASSERT_EQ(instance.component->initialize(nullptr), kResultOk);
    // Only the view name "editor" is tested to give a view; an unknown name and a null name must
    // both return null without failing.
    EXPECT_EQ(instance.controller->createView("other"), nullptr);
    EXPECT_EQ(instance.controller->createView(nullptr), nullptr);
    IPlugView* created = instance.controller->createView("editor");
#if !KELVANE_HAS_EDITOR
    EXPECT_EQ(created, nullptr) << "a build without the editor offers no view";
#else
    ASSERT_NE(created, nullptr);
    namespace view_abi = talvo::gui::vst3_view_abi;
    // The controller's interface and the editor's are separate declarations of the same view. The
    // cast relies on both having the same virtual function layout.
    auto* view = reinterpret_cast<view_abi::IPlugView*>(created);
    // The platform's own parent type only: "HWND" on Windows, X11 elsewhere.
    const bool windows = std::string_view(view_abi::k_platform_native) == view_abi::k_platform_hwnd;
    // Platform types are strings, so they are compared by content above and passed by name here.
    EXPECT_EQ(view->isPlatformTypeSupported(view_abi::k_platform_native), kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(windows ? view_abi::k_platform_x11 : view_abi::k_platform_hwnd),
              kResultTrue);
    view_abi::ViewRect size{};
    // The size is known before the view is attached to a parent window: 960 by 600 to begin with.
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 960);
    EXPECT_EQ(size.bottom - size.top, 600);
    EXPECT_EQ(view->canResize(), kResultTrue);
    // Below the minimum both ways. checkSizeConstraint corrects the rectangle in place, from 700
    // by 400 to 760 by 480, and reports success.
    view_abi::ViewRect small{0, 0, 700, 400};
    EXPECT_EQ(view->checkSizeConstraint(&small), kResultTrue);
    EXPECT_EQ(small.right - small.left, 760);
    EXPECT_EQ(small.bottom - small.top, 480);
    view_abi::ViewRect wider{0, 0, 1200, 700};
    // A size above the minimum is taken as it is, and getSize must report it from then on.
    EXPECT_EQ(view->onSize(&wider), kResultOk);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 1200);
    // The view keeps the component alive: the host may release them in either order.
    instance.component->terminate();
    // createView handed over one reference and it is the last, so the count drops to 0. Here the
    // view goes first; the component's references follow when the instance is destroyed.
    EXPECT_EQ(view->release(), 0u);
#endif
}

}  // namespace
}  // namespace talvo::vst3
