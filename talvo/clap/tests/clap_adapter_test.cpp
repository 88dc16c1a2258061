// The CLAP adapter as a host sees it: the framework's test logic built into a
// .clap file, loaded at run time and driven through its entry point.

#include <xmmintrin.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dynamic_library.hpp"
#include "platform/test_support/allocation_guard.hpp"
#include "talvo/clap/clap_entry.hpp"
#include "talvo/clap/clap_instance.hpp"
#include "talvo/clap/host/clap_host.hpp"
#include "talvo/tests/test_logic.hpp"

namespace talvo::clap {
namespace {

using namespace clap_abi;
using clap_host::ClapLibrary;
using clap_host::HostedPlugin;
using clap_host::param_value_event;

constexpr const char* k_id = "invalid.example.tester";

// gtest's ASSERT macros need a void function, so a failed load is recorded with ADD_FAILURE and
// null is returned. Each caller then stops at its own ASSERT_TRUE.
std::unique_ptr<ClapLibrary> open_tester() {
    auto library = ClapLibrary::open(TALVO_TEST_PLUGIN_PATH);
    if (!library) ADD_FAILURE() << clap_host::to_string(library.error());
    return library ? std::move(*library) : nullptr;
}

// The plug-in's code lives in the library, so callers declare the library first. Locals are
// destroyed in reverse order, which destroys the plug-in before the library is unloaded.
std::unique_ptr<HostedPlugin> create_tester(const ClapLibrary& library) {
    auto plugin = HostedPlugin::create(library, k_id);
    if (!plugin) ADD_FAILURE() << clap_host::to_string(plugin.error());
    return plugin ? std::move(*plugin) : nullptr;
}

// Planar buffers of one block.
struct Buffers {
    // Outputs start at 99, so a block the plug-in never wrote differs from one it filled with
    // silence. The pointer lists refer to this object's own vectors, and a copy would still point
    // at the original's samples.
    Buffers(std::size_t channels, std::size_t frames, float fill = 0.0f)
        : in(channels, std::vector<float>(frames, fill)), out(channels, std::vector<float>(frames, 99.0f)) {
        for (auto& c : in) in_ptrs.push_back(c.data());
        for (auto& c : out) out_ptrs.push_back(c.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> in_ptrs, out_ptrs;
};

TEST(ClapEntry, AnswersOnlyThePluginFactoryId) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    const clap_plugin_entry_t& entry = library->entry();
    EXPECT_EQ(entry.clap_version.major, 1u);
    EXPECT_EQ(entry.clap_version.minor, 2u);
    EXPECT_EQ(entry.clap_version.revision, 2u);
    EXPECT_TRUE(entry.init(TALVO_TEST_PLUGIN_PATH)) << "init may be repeated";

    EXPECT_NE(entry.get_factory("clap.plugin-factory"), nullptr);
    // These ids are one character too long, one too short, empty, or belong to another kind of
    // factory. Together they rule out a prefix match in either direction.
    for (const char* id : {"clap.plugin-factory!", "clap.plugin-factor", "", "clap.preset-discovery-factory/2",
                           "clap.preset-discovery-factory/draft-2"}) {
        EXPECT_EQ(entry.get_factory(id), nullptr) << id;
    }
    EXPECT_EQ(entry.get_factory(nullptr), nullptr);
}

TEST(ClapEntry, FactoryListsOneDescriptorAndCreatesOnlyForItsExactId) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    const clap_plugin_factory_t* factory = library->plugin_factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    // With one plug-in, index 1 is the first past the end and must give null.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor_t* desc = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->id, k_id);
    EXPECT_STREQ(desc->name, "Tester");
    EXPECT_STREQ(desc->vendor, "Talvo Tests");
    EXPECT_STREQ(desc->url, "https://example.invalid/tester");
    EXPECT_STREQ(desc->support_url, "https://example.invalid/tester");
    EXPECT_EQ(desc->manual_url, nullptr);
    EXPECT_EQ(desc->description, nullptr);
    EXPECT_STREQ(desc->version, "0.0.1");
    ASSERT_NE(desc->features, nullptr);
    EXPECT_STREQ(desc->features[0], "audio-effect");
    // The feature list has no count; a null pointer ends it, so this entry is as much a part of
    // the contract as the one before.
    EXPECT_EQ(desc->features[1], nullptr);

    HostedPlugin::create(*library, k_id);  // a host for the raw calls below
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    const std::string id(k_id);
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    // The match must cover the whole string. The empty id matters here because
    // HostedPlugin::create takes it to mean the first descriptor, while the factory itself must
    // refuse it.
    for (const std::string& wrong : {id + "x", id.substr(0, id.size() - 1), std::string()}) {
        EXPECT_EQ(factory->create_plugin(factory, &host, wrong.c_str()), nullptr) << wrong;
    }
    EXPECT_EQ(factory->create_plugin(factory, &host, nullptr), nullptr);
    // This instance is destroyed without ever being initialised, so the bare host, with nothing
    // set but its version, is enough for it.
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, k_id);
    ASSERT_NE(plugin, nullptr);
    // Compares addresses: the instance points at the factory's own descriptor and not at an equal
    // copy.
    EXPECT_EQ(plugin->desc, desc);
    plugin->destroy(plugin);
}

bool still_loaded(const char* path) { return platform::DynamicLibrary::is_loaded(path); }

// Once it has created a plug-in, the library holds itself until the host's
// last deinit (a host may unload while something of ours still runs). There
// it lets go on Windows, so the host's FreeLibrary unloads it; on Linux the
// hold (RTLD_NODELETE) lasts as long as the process. Checked in a fresh
// process, where nothing has held it yet.
#ifdef _WIN32
constexpr bool k_held_after_the_last_deinit = false;
#else
constexpr bool k_held_after_the_last_deinit = true;
#endif
// EXPECT_EXIT runs the block in a child process, and only its exit status comes back, so the steps
// are gathered in `ok` instead of using EXPECT macros. The created plug-in is a temporary that is
// gone at the end of its statement, before the library closes. The first open and close makes no
// plug-in and must unload on both platforms; the second must match the platform's constant.
TEST(ClapEntry, CreatingAPluginHoldsTheLibraryUntilTheLastDeinit) {
    EXPECT_EXIT(
        {
            bool ok = true;
            {
                auto library = ClapLibrary::open(TALVO_TEST_PLUGIN_PATH);
                ok = ok && library.has_value();
            }
            ok = ok && !still_loaded(TALVO_TEST_PLUGIN_PATH);  // no plug-in made yet: unloaded
            {
                auto library = ClapLibrary::open(TALVO_TEST_PLUGIN_PATH);
                ok = ok && library.has_value();
                if (ok) ok = HostedPlugin::create(**library, k_id).has_value();
            }
            ok = ok && still_loaded(TALVO_TEST_PLUGIN_PATH) == k_held_after_the_last_deinit;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Walks the life cycle through the raw function table, because HostedPlugin::activate also starts
// processing and would skip the state between the two calls. Every refused step must leave the
// plug-in able to take the correct next one.
TEST(ClapLifeCycle, RefusesCallsOutOfOrder) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    const clap_plugin_t* p = hosted->raw();
    Buffers buffers(2, 64, 0.5f);

    EXPECT_FALSE(p->init(p)) << "second init";
    EXPECT_EQ(hosted->process(buffers.in_ptrs, buffers.out_ptrs, 64), CLAP_PROCESS_ERROR) << "before activate";
    EXPECT_EQ(buffers.out[0][0], 99.0f) << "a refused process writes nothing";
    EXPECT_FALSE(p->start_processing(p)) << "start before activate";

    ASSERT_TRUE(p->activate(p, 48000.0, 1, 512));
    EXPECT_FALSE(p->activate(p, 48000.0, 1, 512)) << "double activate";
    EXPECT_EQ(hosted->process(buffers.in_ptrs, buffers.out_ptrs, 64), CLAP_PROCESS_ERROR) << "not started";
    ASSERT_TRUE(p->start_processing(p));
    EXPECT_FALSE(p->start_processing(p));
    EXPECT_EQ(hosted->process(buffers.in_ptrs, buffers.out_ptrs, 64), CLAP_PROCESS_CONTINUE);
    // The switch, parameter 16, is off by default, so audio passes through unchanged. The last
    // sample of the second channel shows that the whole block was written.
    EXPECT_EQ(buffers.out[1][63], 0.5f);
    // The activation was made on the raw table, so it is undone there too, in reverse order.
    p->stop_processing(p);
    p->deactivate(p);
    EXPECT_EQ(hosted->process(buffers.in_ptrs, buffers.out_ptrs, 64), CLAP_PROCESS_ERROR) << "after deactivate";
}

// Reactivates one instance at four rates. The expected call count is cumulative: the first
// activation counts as a change to 7, 44100 Hz keeps 7 and adds none, 96000 Hz moves to 14 and
// adds one, and 88200 Hz keeps 14.
TEST(ClapLifeCycle, LatencyIsAnnouncedOnlyWhenActivationChangesIt) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    struct Step {
        double rate;
        std::uint32_t latency;
        int changed_calls;
    };
    for (const Step& step : {Step{48000.0, 7, 1}, Step{44100.0, 7, 1}, Step{96000.0, 14, 2}, Step{88200.0, 14, 2}}) {
        ASSERT_TRUE(hosted->activate(step.rate, 256));
        EXPECT_EQ(hosted->latency(), step.latency) << step.rate;
        EXPECT_EQ(hosted->latency_changed_calls(), step.changed_calls) << step.rate;
        // Needed on each round, since an active plug-in refuses another activate.
        hosted->deactivate();
    }
}

TEST(ClapAudioPorts, StereoThenMonoSelectableOnlyWhileInactive) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    const auto* ports = hosted->extension<clap_plugin_audio_ports_t>("clap.audio-ports");
    const auto* configs = hosted->extension<clap_plugin_audio_ports_config_t>("clap.audio-ports-config");
    ASSERT_NE(ports, nullptr);
    ASSERT_NE(configs, nullptr);
    const clap_plugin_t* p = hosted->raw();

    ASSERT_EQ(configs->count(p), 2u);
    struct Expected {
        std::uint32_t channels;
        const char* type;
    };
    // The order is part of the check: the position in this table is both the configuration's index
    // and the id that select takes.
    const Expected expected[] = {{2, "stereo"}, {1, "mono"}};
    for (std::uint32_t i = 0; i < 2; ++i) {
        clap_audio_ports_config_t config{};
        ASSERT_TRUE(configs->get(p, i, &config));
        EXPECT_EQ(config.id, i);
        EXPECT_EQ(config.input_port_count, 1u);
        EXPECT_EQ(config.output_port_count, 1u);
        EXPECT_EQ(config.main_input_channel_count, expected[i].channels);
        EXPECT_STREQ(config.main_output_port_type, expected[i].type);
    }
    clap_audio_ports_config_t unused{};
    EXPECT_FALSE(configs->get(p, 2, &unused));

    // Nothing has been selected yet, so both directions must show configuration 0, which is
    // stereo. Index 1 is refused because there is one port each way.
    for (bool is_input : {true, false}) {
        clap_audio_port_info_t info{};
        EXPECT_EQ(ports->count(p, is_input), 1u);
        ASSERT_TRUE(ports->get(p, 0, is_input, &info));
        EXPECT_STREQ(info.name, "Main");
        EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, "stereo");
        EXPECT_FALSE(ports->get(p, 1, is_input, &info));
    }

    EXPECT_FALSE(configs->select(p, 2));
    ASSERT_TRUE(hosted->activate(48000.0, 128));
    EXPECT_FALSE(configs->select(p, 1)) << "select while active";
    hosted->deactivate();
    // The same call that was refused a moment ago succeeds once the plug-in is inactive, so the
    // earlier refusal came from the state and not from the id.
    ASSERT_TRUE(configs->select(p, 1));
    clap_audio_port_info_t info{};
    ASSERT_TRUE(ports->get(p, 0, false, &info));
    EXPECT_EQ(info.channel_count, 1u);
    EXPECT_STREQ(info.port_type, "mono");

    // A mono block passes through the mono configuration.
    ASSERT_TRUE(hosted->activate(48000.0, 128));
    Buffers mono(1, 32, 0.25f);
    EXPECT_EQ(hosted->process(mono.in_ptrs, mono.out_ptrs, 32), CLAP_PROCESS_CONTINUE);
    // Compares all 32 samples exactly; 0.25 has an exact float value and the switch is off, so no
    // tolerance is needed.
    EXPECT_EQ(mono.out[0], mono.in[0]);
}

TEST(ClapParams, DescribesValuesAndRefusesTypedText) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    const auto infos = hosted->params();
    ASSERT_EQ(infos.size(), 3u);
    struct Expected {
        std::uint32_t id;
        std::uint32_t flags;
        const char* name;
        double min, max, def;
    };
    // Rows follow the index order of get_info. The ids are sparse, so an index cannot stand in for
    // an id: index 1 is id 103.
    const Expected expected[] = {
        {16, 0x21, "Power", 0, 1, 0},
        {103, 0x21, "Drop", -12, 0, 0},
        {200, 0x24, "Amount", 0, 1, 0.25},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].id, expected[i].id);
        EXPECT_EQ(infos[i].flags, expected[i].flags) << infos[i].id;
        EXPECT_STREQ(infos[i].name, expected[i].name);
        EXPECT_STREQ(infos[i].module, "");
        EXPECT_EQ(infos[i].min_value, expected[i].min);
        EXPECT_EQ(infos[i].max_value, expected[i].max);
        EXPECT_EQ(infos[i].default_value, expected[i].def);
    }
    const auto* params = hosted->extension<clap_plugin_params_t>("clap.params");
    clap_param_info_t info{};
    // Index 3 is the first past the end; the id lookups below must likewise refuse 42, which no
    // parameter has.
    EXPECT_FALSE(params->get_info(hosted->raw(), 3, &info));
    EXPECT_EQ(hosted->value(42), std::nullopt);
    EXPECT_EQ(hosted->value_text(103, -7.0), "-7 st");
    EXPECT_EQ(hosted->value_text(42, 0.0), std::nullopt);
    // "-7 st" needs six bytes with its terminator. Three bytes leave room for two characters and
    // the terminator, and the call still reports success.
    char tiny[3];
    ASSERT_TRUE(params->value_to_text(hosted->raw(), 103, -7.0, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "-7") << "cut to the host's buffer";
    // The starting value lies outside every parameter's range, so it shows that a refused parse
    // leaves the host's variable alone.
    double parsed = 123.0;
    EXPECT_FALSE(params->text_to_value(hosted->raw(), 103, "-3 st", &parsed));
    EXPECT_EQ(parsed, 123.0);
}

TEST(ClapParams, FlushAppliesEventsWhileInactive) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    // The plug-in is never activated here. Drop moves in whole steps, so -4.4 is rounded to -4,
    // and the event for the unknown id 42 must be skipped without disturbing the others.
    const clap_event_param_value_t events[] = {param_value_event(0, 103, -4.4), param_value_event(0, 42, 1.0)};
    // The event list is the first member, so a pointer to it is also a pointer to the whole
    // struct. That lets the callbacks, which can capture nothing, reach the events by a cast. They
    // return the header's address, as an input list hands out headers whatever the event's type.
    struct List {
        clap_input_events_t list;
        const clap_event_param_value_t* events;
    } in{{nullptr, [](const clap_input_events_t*) -> std::uint32_t { return 2; },
          [](const clap_input_events_t* l, std::uint32_t i) {
              return &reinterpret_cast<const List*>(l)->events[i].header;
          }},
         events};
    const auto* params = hosted->extension<clap_plugin_params_t>("clap.params");
    // The output list is null, so flush has to cope with having nowhere to send events.
    params->flush(hosted->raw(), &in.list, nullptr);
    EXPECT_EQ(hosted->value(103), -4.0);
    // The switch keeps its default: neither event was meant for it.
    EXPECT_EQ(hosted->value(16), 0.0);
}

// Output sample = drop while the switch is on: each change shows at its sample.
TEST(clap_process_t, EventsSplitTheBlockAtTheirSamples) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    ASSERT_TRUE(hosted->activate(48000.0, 512));
    Buffers buffers(2, 512, 0.5f);
    // Events are given in time order. The switch goes on at 0 while drop is still 0, so the first
    // 128 samples are 0 and not the input's 0.5.
    const clap_event_param_value_t events[] = {
        param_value_event(0, 16, 1.0),       param_value_event(128, 103, -3.0),
        param_value_event(130, 103, -4.0),    // too close: joins the change at 128
        param_value_event(300, 103, NAN),     // NaN reads as 0
        param_value_event(400, 42, -8.0),     // unknown id: ignored
        param_value_event(450, 103, -1e300),  // saturates, then clamps
    };
    ASSERT_EQ(hosted->process(buffers.in_ptrs, buffers.out_ptrs, 512, events), CLAP_PROCESS_CONTINUE);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 512; ++i) {
            // The change at 130 is heard from 128, because joined events share one split and the
            // later value, -4, wins. At 450 the huge value is clamped to the minimum, -12, which
            // the logic then raises to -10.
            const float expected = i < 128 ? 0.0f : i < 300 ? -4.0f : i < 450 ? 0.0f : -10.0f;
            // ASSERT stops at the first wrong sample; EXPECT could print up to 1024 failures for
            // one misplaced split.
            ASSERT_EQ(buffers.out[c][i], expected) << "channel " << c << " sample " << i;
        }
    }
    // The logic pulled -12 back to -10 on its own; the host hears of it at
    // that sub-block, and of nothing else.
    ASSERT_EQ(hosted->output_events().size(), 1u);
    const clap_event_param_value_t& out = hosted->output_events()[0];
    EXPECT_EQ(out.header.type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.header.size, sizeof(clap_event_param_value_t));
    // The time counts from the start of the host's block, not from the start of the sub-block.
    EXPECT_EQ(out.header.time, 450u);
    EXPECT_EQ(out.param_id, 103u);
    EXPECT_EQ(out.value, -10.0);
    EXPECT_EQ(hosted->value(103), -10.0);
}

TEST(clap_process_t, LeavesTheCallersControlWordAsItWas) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    ASSERT_TRUE(hosted->activate(48000.0, 64));
    Buffers buffers(2, 64);
    const std::uint32_t original = _mm_getcsr();
    // All four words contain the bits of 0x1F80 and three add others. Putting back a fixed default
    // instead of the caller's word would therefore fail on those three.
    for (std::uint32_t sentinel : {0x1F80u, 0x7F80u, 0x9FC0u, 0x3F80u}) {
        _mm_setcsr(sentinel);
        hosted->process(buffers.in_ptrs, buffers.out_ptrs, 64);
        const std::uint32_t after = _mm_getcsr();
        // The original word returns before the comparison, so gtest's own code, and later tests
        // after a failure, do not run under the sentinel.
        _mm_setcsr(original);
        EXPECT_EQ(after, sentinel);
    }
}

TEST(ClapState, RoundTripsThroughShortWritesAndReads) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto source = create_tester(*library);
    auto target = create_tester(*library);
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(source->activate(48000.0, 64));
    Buffers buffers(2, 64);
    // Both values differ from their defaults of 0, so a load that did nothing could not pass. -6
    // also stays clear of the low end, where the logic changes the value itself.
    const clap_event_param_value_t events[] = {param_value_event(0, 16, 1.0), param_value_event(0, 103, -6.0)};
    source->process(buffers.in_ptrs, buffers.out_ptrs, 64, events);

    const auto whole = source->save_state();
    // At five bytes a call the 28 bytes take six writes, the last one of three bytes. The adapter
    // has to continue from the count that the stream accepted.
    const auto pieces = source->save_state(5);
    ASSERT_TRUE(whole && pieces);
    EXPECT_EQ(*whole, *pieces);
    EXPECT_EQ(whole->size(), 28u);

    // Three bytes a call means ten reads that carry data, the last with one byte. The target was
    // never activated, so loading must also work on an inactive plug-in.
    ASSERT_TRUE(target->load_state(*whole, 3));
    EXPECT_EQ(target->value(16), 1.0);
    EXPECT_EQ(target->value(103), -6.0);
}

TEST(ClapState, RefusedLoadsLeaveParametersUnchanged) {
    auto library = open_tester();
    ASSERT_TRUE(library);
    auto hosted = create_tester(*library);
    ASSERT_TRUE(hosted);
    const auto* state = hosted->extension<clap_plugin_state_t>("clap.state");
    ASSERT_NE(state, nullptr);
    // Saved while every parameter is at its default, before the flush below sets drop to -2. The
    // stream therefore holds other values than the plug-in does.
    const auto good = hosted->save_state();
    ASSERT_TRUE(good);
    const auto* params = hosted->extension<clap_plugin_params_t>("clap.params");
    const clap_event_param_value_t set = param_value_event(0, 103, -2.0);
    struct One {
        clap_input_events_t list;
        const clap_event_param_value_t* event;
    } in{{nullptr, [](const clap_input_events_t*) -> std::uint32_t { return 1; },
          [](const clap_input_events_t* l, std::uint32_t) { return &reinterpret_cast<const One*>(l)->event->header; }},
         &set};
    params->flush(hosted->raw(), &in.list, nullptr);

    // One missing byte at the end is enough for a refusal.
    std::vector<std::uint8_t> truncated(good->begin(), good->end() - 1);
    EXPECT_FALSE(hosted->load_state(truncated));
    std::vector<std::uint8_t> foreign = *good;
    // The first byte is checked as well: a stream of the right length that starts differently is
    // refused.
    foreign[0] = 'X';
    EXPECT_FALSE(hosted->load_state(foreign));

    // A stream that fails, and one that never ends (cut at the 64 MiB limit).
    clap_istream_t failing{nullptr, [](const clap_istream_t*, void*, std::uint64_t) -> std::int64_t { return -1; }};
    // A negative count is the stream's way to report an error, as opposed to 0 for the end of the
    // data.
    EXPECT_FALSE(state->load(hosted->raw(), &failing));
    clap_istream_t endless{nullptr, [](const clap_istream_t*, void* buffer, std::uint64_t size) -> std::int64_t {
                               std::memset(buffer, 0, size);
                               // Each request is filled completely and 0 is never returned, so
                               // only the adapter's own limit can end this load.
                               return static_cast<std::int64_t>(size);
                           }};
    EXPECT_FALSE(state->load(hosted->raw(), &endless));
    // The adapter never asks the host for more than 4096 bytes at a time.
    struct Measuring {
        clap_istream_t stream;
        std::span<const std::uint8_t> bytes;
        std::size_t position = 0;
        std::uint64_t largest_request = 0;
    } measuring{{nullptr,
                 [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
                     // The stream comes first in the struct, which makes this cast valid. Dropping
                     // const is allowed because the object itself was not declared const.
                     auto* m = const_cast<Measuring*>(reinterpret_cast<const Measuring*>(s));
                     m->largest_request = std::max(m->largest_request, size);
                     // Once all bytes are given, the remainder is 0, and the returned 0 tells the
                     // adapter that the stream has ended.
                     const std::size_t n = std::min<std::uint64_t>(size, m->bytes.size() - m->position);
                     std::memcpy(buffer, m->bytes.data() + m->position, n);
                     m->position += n;
                     return static_cast<std::int64_t>(n);
                 }},
                *good};
    EXPECT_TRUE(state->load(hosted->raw(), &measuring.stream));
    // The state is only 28 bytes long, yet the request is the full 4096: the adapter asks for
    // whole chunks without knowing the size beforehand.
    EXPECT_EQ(measuring.largest_request, 4096u);
    // The load that just succeeded brought drop back to the saved 0, so -2 is set again for the
    // final check.
    params->flush(hosted->raw(), &in.list, nullptr);

    clap_ostream_t refusing{nullptr,
                            [](const clap_ostream_t*, const void*, std::uint64_t) -> std::int64_t { return 0; }};
    // A stream that accepts 0 bytes makes no progress, so save has to give up instead of trying
    // for ever.
    EXPECT_FALSE(state->save(hosted->raw(), &refusing));

    EXPECT_EQ(hosted->value(103), -2.0);
}

// In-process: the same adapter linked into this test binary, so the counting
// allocator sees everything the plug-in does inside process.
std::unique_ptr<Plugin> create_in_process() { return std::make_unique<testing::TestWrapper>(); }

TEST(clap_process_t, AllocatesNothing) {
    // Static, so the product outlives the plug-in created from it, which is a local of this test.
    static ClapProduct product(testing::test_identity(), &create_in_process);
    ASSERT_TRUE(product.init("in-process"));
    auto hosted = HostedPlugin::create(product.plugin_factory(), k_id);
    ASSERT_TRUE(hosted);
    ASSERT_TRUE((*hosted)->activate(48000.0, 512));
    Buffers buffers(2, 512, 0.1f);
    // The second event drives drop to its minimum, which the logic corrects to -10. The guarded
    // call thus covers block splitting and the sending of an output event as well as plain audio.
    const clap_event_param_value_t events[] = {param_value_event(0, 16, 1.0), param_value_event(100, 103, -12.0),
                                               param_value_event(300, 103, -2.0)};
    {
        // The braces confine the guard to the process call; creation, activation and the buffers
        // above may allocate.
        platform::testing::AllocationGuard guard;
        EXPECT_EQ((*hosted)->process(buffers.in_ptrs, buffers.out_ptrs, 512, events), CLAP_PROCESS_CONTINUE);
    }
    // Confirms that the correction event was really sent during the guarded call.
    EXPECT_EQ((*hosted)->output_events().size(), 1u);
}

// Extensions registered by other parts of the library (preset load, editor)
// are offered by every plug-in object and reach their instance.
TEST(ClapExtensions, RegisteredTablesAreOfferedAndReachTheirInstance) {
    // A product of its own, because the extension and the editor bridge registered below stay with
    // it.
    static ClapProduct product(testing::test_identity(), &create_in_process);
    // An extension is a plain table of functions that take the raw plug-in pointer. The probe
    // turns that pointer back into its Plugin and reads drop, giving 99 if the id is unknown.
    struct Probe {
        double (*drop)(const clap_plugin_t* plugin);
    };
    static const Probe probe{[](const clap_plugin_t* p) { return plugin_of(p).get_plain(103).value_or(99.0); }};
    EXPECT_TRUE(product.add_extension("test.probe", &probe));
    EXPECT_FALSE(product.add_extension("test.probe", &probe)) << "an id is taken once";
    // An id that the adapter answers itself cannot be taken either; the last check finds it still
    // offered.
    EXPECT_FALSE(product.add_extension("clap.state", nullptr));
    // Static, so the lambda below can count without capturing anything.
    static int bridges_built = 0;
    product.set_editor_bridge([](ClapInstance&) -> std::unique_ptr<EditorBridge> {
        ++bridges_built;
        return nullptr;
    });
    ASSERT_TRUE(product.init("in-process"));
    auto hosted = HostedPlugin::create(product.plugin_factory(), k_id);
    ASSERT_TRUE(hosted);
    const auto* found = (*hosted)->extension<Probe>("test.probe");
    // Hosts receive the registered table itself, at the same address.
    ASSERT_EQ(found, &probe);
    const clap_event_param_value_t set = param_value_event(0, 103, -9.0);
    struct One {
        clap_input_events_t list;
        const clap_event_param_value_t* event;
    } in{{nullptr, [](const clap_input_events_t*) -> std::uint32_t { return 1; },
          [](const clap_input_events_t* l, std::uint32_t) { return &reinterpret_cast<const One*>(l)->event->header; }},
         &set};
    (*hosted)->extension<clap_plugin_params_t>("clap.params")->flush((*hosted)->raw(), &in.list, nullptr);
    // Set through one extension and read through another, -9 shows that both reach the same
    // instance.
    EXPECT_EQ(found->drop((*hosted)->raw()), -9.0);
    EXPECT_EQ((*hosted)->extension<Probe>("test.other"), nullptr);
    // A plug-in without an editor offers none, even with an editor layer at hand.
    for (const char* id : {"clap.gui", "clap.timer-support", "clap.posix-fd-support"})
        EXPECT_EQ((*hosted)->extension<char>(id), nullptr) << id;
    // Asking for the editor ids must not build a bridge as a side effect.
    EXPECT_EQ(bridges_built, 0);
    EXPECT_NE((*hosted)->extension<clap_plugin_state_t>("clap.state"), nullptr);
}

}  // namespace
}  // namespace talvo::clap
