// Kelvane.clap as hosts see it: the built library loaded at run time and
// driven through its entry point.

#include <xmmintrin.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support/allocation_guard.hpp"
#include "plugin/kelvane_logic.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/state/state_frame.hpp"
#include "talvo/clap/host/clap_host.hpp"
#include "talvo/clap/host/plucked_phrase.hpp"

namespace quorl {
namespace {

using namespace talvo::clap_abi;
using talvo::clap_host::ClapLibrary;
using talvo::clap_host::HostedPlugin;
using talvo::clap_host::param_value_event;

constexpr const char* k_id = "com.vantrel-audio.the-quorl";

// Members are destroyed in reverse order, so the plug-in goes before the library it was created
// from. Swapping the two declarations would reverse that.
struct Loaded {
    std::unique_ptr<ClapLibrary> library;
    std::unique_ptr<HostedPlugin> plugin;
};

// A failure is recorded without stopping the test, and the result comes back with an empty plug-in
// pointer. Tests therefore check that pointer before they use it.
Loaded load_kelvane() {
    Loaded out;
    auto library = ClapLibrary::open(KELVANE_CLAP_PATH);
    if (!library) {
        ADD_FAILURE() << talvo::clap_host::to_string(library.error());
        return out;
    }
    out.library = std::move(*library);
    auto plugin = HostedPlugin::create(*out.library, k_id);
    if (!plugin) {
        ADD_FAILURE() << talvo::clap_host::to_string(plugin.error());
        return out;
    }
    out.plugin = std::move(*plugin);
    return out;
}

// Runs a whole signal through the plug-in in host blocks; `events` go with the
// first block. Every channel gets the same input.
std::vector<std::vector<float>> run(HostedPlugin& plugin, const std::vector<float>& signal, std::size_t channels,
                                    std::uint32_t block, std::span<const clap_event_param_value_t> events = {}) {
    // Input and output are separate buffers here, so the plug-in does not work in place; several
    // tests below pass the same pointers for both instead.
    std::vector<std::vector<float>> in(channels, signal), out(channels, std::vector<float>(signal.size(), 0.0f));
    std::vector<float*> in_ptrs(channels), out_ptrs(channels);
    for (std::size_t at = 0; at < signal.size(); at += block) {
        // The last block may be shorter: 12000 samples in blocks of 37 make 324 full blocks and a
        // final one of 12.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, signal.size() - at));
        for (std::size_t c = 0; c < channels; ++c) {
            in_ptrs[c] = in[c].data() + at;
            out_ptrs[c] = out[c].data() + at;
        }
        EXPECT_EQ(
            plugin.process(in_ptrs, out_ptrs, frames, at == 0 ? events : std::span<const clap_event_param_value_t>{}),
            CLAP_PROCESS_CONTINUE);
    }
    return out;
}

std::vector<float> sine(double frequency, double rate, std::size_t frames, float amplitude = 0.5f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase is computed afresh from the sample index in double precision, so no rounding
        // error builds up over a long signal.
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    }
    return out;
}

// Frequency from the rising zero crossings of [from, to), interpolated.
double zero_crossing_frequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // A straight line between the two samples gives the fractional position. With -0.25 at
            // i - 1 and 0.75 at i the fraction is -0.25 / -1.0 = 0.25. The divisor cannot be zero,
            // since the first sample is below zero and the second is not.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // One crossing spans no full period, so there is nothing to measure and the result is 0.
    if (crossings < 2) return 0.0;
    // N crossings enclose N - 1 periods. Three crossings spread over 400 samples at 48000 Hz give
    // 2 * 48000 / 400 = 240 Hz.
    return (crossings - 1) * rate / (last - first);
}

// The arguments of param_value_event are the sample offset in the block, the parameter id and the
// value. Power is parameter 16 and the drop is 103; 17 is the legacy drop used further down.
clap_event_param_value_t power(bool on) { return param_value_event(0, 16, on ? 1.0 : 0.0); }
clap_event_param_value_t drop(double semitones, std::uint32_t at = 0) { return param_value_event(at, 103, semitones); }

TEST(KelvaneEntry, AnswersItsFactoryAndExactIdOnly) {
    auto library = ClapLibrary::open(KELVANE_CLAP_PATH);
    ASSERT_TRUE(library) << talvo::clap_host::to_string(library.error());
    const clap_plugin_entry_t& entry = (*library)->entry();
    EXPECT_EQ(entry.clap_version.major, 1u);
    EXPECT_EQ(entry.clap_version.minor, 2u);
    EXPECT_EQ(entry.clap_version.revision, 2u);
    EXPECT_TRUE(entry.init(KELVANE_CLAP_PATH));
    EXPECT_NE(entry.get_factory("clap.plugin-factory"), nullptr);
    // One extra character must be refused, which a comparison of the leading characters alone
    // would let through.
    EXPECT_EQ(entry.get_factory("clap.plugin-factoryx"), nullptr);
    EXPECT_EQ(entry.get_factory(""), nullptr);
    EXPECT_EQ(entry.get_factory(nullptr), nullptr);

    const clap_plugin_factory_t* factory = (*library)->plugin_factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    // With a count of one, index 1 is the first index out of range.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor_t* desc = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->id, k_id);
    EXPECT_STREQ(desc->name, "Kelvane");
    EXPECT_STREQ(desc->vendor, "Vantrel Audio");
    EXPECT_STREQ(desc->version, "1.0.3");
    EXPECT_STREQ(desc->url, std::string(k_web_address).c_str());
    EXPECT_STREQ(desc->support_url, desc->url);
    EXPECT_EQ(desc->manual_url, nullptr);
    EXPECT_EQ(desc->description, nullptr);
    ASSERT_NE(desc->features, nullptr);
    EXPECT_STREQ(desc->features[0], "audio-effect");
    EXPECT_EQ(desc->features[1], nullptr);

    // Apart from the version, the host structure is all zeros and offers no callbacks, so creating
    // and destroying a plug-in must work without calling back into the host.
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    const std::string id(k_id);
    for (const std::string& wrong : {id + "x", std::string()}) {
        EXPECT_EQ(factory->create_plugin(factory, &host, wrong.c_str()), nullptr) << wrong;
    }
    EXPECT_EQ(factory->create_plugin(factory, &host, nullptr), nullptr);
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, k_id);
    ASSERT_NE(plugin, nullptr);
    // The instance is destroyed without ever being initialised.
    plugin->destroy(plugin);
}

TEST(KelvaneLifeCycle, RefusesProcessBeforeActivateAndDoubleActivate) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    float* ch[] = {left.data(), right.data()};
    // The buffers are shared by input and output, so the unchanged sample checked next shows that
    // the refused call wrote nothing there.
    EXPECT_EQ(k.plugin->process(ch, ch, 64), CLAP_PROCESS_ERROR);
    EXPECT_EQ(left[0], 0.5f);
    ASSERT_TRUE(k.plugin->activate(48000.0, 512));
    // This goes through the raw CLAP pointer, so the second activation reaches the plug-in's own
    // function directly.
    EXPECT_FALSE(k.plugin->raw()->activate(k.plugin->raw(), 48000.0, 1, 512));
    EXPECT_EQ(k.plugin->process(ch, ch, 64), CLAP_PROCESS_CONTINUE);
    // The one notice belongs to the successful activation; the refused one adds none.
    EXPECT_EQ(k.plugin->latency_changed_calls(), 1);
}

TEST(KelvaneAudio, OctaveDropHalvesA440) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    ASSERT_TRUE(k.plugin->activate(48000.0, 512));
    const clap_event_param_value_t events[] = {power(true), drop(-12)};
    const auto out = run(*k.plugin, sine(440.0, 48000.0, 48000), 2, 512, events);
    for (const auto& channel : out) {
        // Only the second half second is measured, which leaves out the latency and the time the
        // shifter takes to settle. At 220 Hz that stretch holds about 110 periods.
        EXPECT_NEAR(zero_crossing_frequency(channel, 24000, 48000, 48000.0), 220.0, 1.0);
    }
}

// With the power off the plug-in is a pure delay of its reported latency.
TEST(KelvaneAudio, ImpulseWithPowerOffComesOutAfterTheLatency) {
    struct Case {
        double rate;
        std::uint32_t latency;
    };
    // The latency in samples doubles with the rate, so it stays near the same time: 512 at 48000
    // Hz and 1024 at 96000 Hz are both about 10.7 ms.
    for (const Case c : {Case{44100.0, 512}, Case{48000.0, 512}, Case{88200.0, 1024}, Case{96000.0, 1024}}) {
        SCOPED_TRACE(c.rate);
        Loaded k = load_kelvane();
        ASSERT_TRUE(k.plugin);
        ASSERT_TRUE(k.plugin->activate(c.rate, 256));
        EXPECT_EQ(k.plugin->latency(), c.latency);
        std::vector<float> impulse(4096, 0.0f);
        // The impulse sits away from the start so that a delay is told apart from a fixed
        // position. At 96000 Hz it must come out at 100 + 1024 = 1124, well inside the 4096
        // samples.
        impulse[100] = 1.0f;
        const auto out = run(*k.plugin, impulse, 2, 256);
        for (const auto& channel : out) {
            std::size_t peak = 0;
            for (std::size_t i = 0; i < channel.size(); ++i) {
                if (std::fabs(channel[i]) > std::fabs(channel[peak])) peak = i;
            }
            EXPECT_EQ(peak, 100 + c.latency);
            EXPECT_NEAR(channel[peak], 1.0f, 1e-3f);
        }
    }
}

TEST(KelvaneAudio, UnsupportedRateGivesSilenceAndNoLatency) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    // Activation itself succeeds at this rate. The refusal shows in the zero latency and the
    // silent output, even with power on and a drop set.
    ASSERT_TRUE(k.plugin->activate(22050.0, 512));
    EXPECT_EQ(k.plugin->latency(), 0u);
    const clap_event_param_value_t events[] = {power(true), drop(-5)};
    const auto out = run(*k.plugin, sine(440.0, 22050.0, 4096), 2, 512, events);
    for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(4096, 0.0f));
}

TEST(KelvaneAudio, MonoConfigurationShiftsTheSingleChannel) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    const auto* configs = k.plugin->extension<clap_plugin_audio_ports_config_t>("clap.audio-ports-config");
    ASSERT_NE(configs, nullptr);
    // CLAP allows a configuration to be selected only while the plug-in is inactive, so this must
    // come before activate.
    ASSERT_TRUE(configs->select(k.plugin->raw(), 1));
    ASSERT_TRUE(k.plugin->activate(48000.0, 480));
    const clap_event_param_value_t events[] = {power(true), drop(-12)};
    const auto out = run(*k.plugin, sine(440.0, 48000.0, 48000), 1, 480, events);
    EXPECT_NEAR(zero_crossing_frequency(out[0], 24000, 48000, 48000.0), 220.0, 1.0);
}

// A change at sample t inside one host block sounds exactly like the host
// splitting its block at t itself; the note counter counts the sub-blocks.
TEST(KelvaneProcess, ChangeInsideABlockMatchesAHostSplitThere) {
    const auto input = sine(196.0, 48000.0, 8192);
    // Renders the same input either way and returns the left output with the block count. The
    // first 1024 samples only switch the power on, the next 1024 hold the change, and the rest
    // plays on in plain blocks.
    auto render = [&](bool split_by_host) {
        Loaded k = load_kelvane();
        EXPECT_TRUE(k.plugin->activate(48000.0, 1024));
        std::vector<float> l = input, r = input;
        std::vector<float> out_l(input.size()), out_r(input.size());
        const clap_event_param_value_t start[] = {power(true)};
        float* in0[] = {l.data(), r.data()};
        float* out0[] = {out_l.data(), out_r.data()};
        k.plugin->process(in0, out0, 1024, start);
        if (split_by_host) {
            float* in1[] = {l.data() + 1024, r.data() + 1024};
            float* out1[] = {out_l.data() + 1024, out_r.data() + 1024};
            // The host split covers the second block as 300 + 724 = 1024 samples, with the drop at
            // offset 0 of the second part, at absolute sample 1024 + 300 = 1324.
            k.plugin->process(in1, out1, 300);
            const clap_event_param_value_t change[] = {drop(-7)};
            float* in2[] = {l.data() + 1324, r.data() + 1324};
            float* out2[] = {out_l.data() + 1324, out_r.data() + 1324};
            k.plugin->process(in2, out2, 724, change);
        } else {
            // The same absolute sample, expressed as offset 300 inside one undivided block.
            const clap_event_param_value_t change[] = {drop(-7, 300)};
            float* in1[] = {l.data() + 1024, r.data() + 1024};
            float* out1[] = {out_l.data() + 1024, out_r.data() + 1024};
            k.plugin->process(in1, out1, 1024, change);
        }
        // Read before the remaining blocks are played, so it covers just the part that differs: 1
        // + 2 sub-blocks when the plug-in splits, and 1 + 1 + 1 when the host does.
        const std::uint32_t blocks = k.plugin->inspect_word(k_inspect_blocks).value_or(0);
        for (std::size_t at = 2048; at < input.size(); at += 1024) {
            float* in[] = {l.data() + at, r.data() + at};
            float* out[] = {out_l.data() + at, out_r.data() + at};
            k.plugin->process(in, out, 1024);
        }
        return std::make_pair(out_l, blocks);
    };
    const auto [inside, inside_blocks] = render(false);
    const auto [host_split, host_blocks] = render(true);
    // The comparison is exact, sample by sample, with no tolerance: both ways must run the same
    // arithmetic over the same sub-blocks.
    EXPECT_EQ(inside, host_split);
    EXPECT_EQ(inside_blocks, 3u);
    EXPECT_EQ(host_blocks, 3u);
}

// The demo: a plucked phrase through the plug-in with the drop at -5. While
// each note rings, the note the plug-in publishes is mostly the played note
// five semitones down.
TEST(KelvaneNotes, PublishedNoteIsThePlayedNoteMovedByTheDrop) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    ASSERT_TRUE(k.plugin->activate(48000.0, 512));
    const auto phrase = talvo::clap_host::plucked_phrase(48000.0, {45, 50, 55, 52}, 0.5);
    std::vector<float> l = phrase.samples, r = phrase.samples;
    std::vector<std::uint32_t> published;  // the note word after each block
    const clap_event_param_value_t events[] = {power(true), drop(-5)};
    // Only whole blocks are played and any remainder is left out, so published[b] always belongs
    // to the 512 samples starting at b * 512.
    for (std::size_t at = 0; at + 512 <= l.size(); at += 512) {
        float* ch[] = {l.data() + at, r.data() + at};
        k.plugin->process(ch, ch, 512, at == 0 ? std::span(events) : std::span<const clap_event_param_value_t>{});
        published.push_back(k.plugin->inspect_word(k_inspect_note_word).value_or(0));
    }
    for (const auto& note : phrase.notes) {
        SCOPED_TRACE(note.note);
        // Blocks of the note's second half (the tracker needs time to settle).
        int matching = 0, total = 0;
        // The sample positions become block indices by integer division. A note of 24000 frames
        // starting at 24000 covers blocks 36000 / 512 = 70 up to, but not including, 48000 / 512 =
        // 93.
        for (std::size_t b = (note.start + note.frames / 2) / 512; b < (note.start + note.frames) / 512; ++b) {
            ++total;
            // The note number sits above the low eight bits, so a played 45 must be published as
            // 40 there. A word of all ones never counts as a match.
            if (published[b] != 0xFFFFFFFFu && static_cast<int>(published[b] >> 8) == note.note - 5) ++matching;
        }
        // At least 80 percent must match, written in whole numbers: of 23 blocks, 19 pass (190
        // against 184) and 18 do not (180 against 184).
        EXPECT_GE(matching * 10, total * 8) << matching << " of " << total;
    }
}

// Calls the plug-in's own CLAP flush with an event list built on the stack. The callbacks receive
// just the list pointer and cast it back to List, which works because list is the first member;
// moving it would break both casts.
void flush_events(HostedPlugin& plugin, std::span<const clap_event_param_value_t> events) {
    struct List {
        clap_input_events_t list;
        std::span<const clap_event_param_value_t> events;
    } in{{nullptr,
          [](const clap_input_events_t* l) {
              return static_cast<std::uint32_t>(reinterpret_cast<const List*>(l)->events.size());
          },
          [](const clap_input_events_t* l, std::uint32_t i) {
              return &reinterpret_cast<const List*>(l)->events[i].header;
          }},
         events};
    // There is no output list here, so anything the plug-in wants to tell the host during this
    // flush has nowhere to go.
    plugin.extension<clap_plugin_params_t>("clap.params")->flush(plugin.raw(), &in.list, nullptr);
}

// The host's block size does not change the sound, and a reset plays like an
// instance freshly activated with the same settings.
TEST(KelvaneProcess, OutputIndependentOfHostBlockSizeAndResetMatchesFresh) {
    const auto input = sine(233.0, 48000.0, 12000);
    const clap_event_param_value_t settings[] = {power(true), drop(-7)};
    auto render = [&](HostedPlugin& plugin, std::uint32_t block) { return run(plugin, input, 2, block)[0]; };
    auto fresh = [&]() {
        Loaded k = load_kelvane();
        EXPECT_TRUE(k.plugin);
        // The settings go in before activation, so the first sample already plays with them and no
        // event has to travel with the first block. The limit of 1024 below covers the largest
        // block tried.
        flush_events(*k.plugin, settings);
        EXPECT_TRUE(k.plugin->activate(48000.0, 1024));
        return k;
    };

    Loaded k = fresh();
    const auto reference = render(*k.plugin, 512);
    // Without this check, a plug-in that returned silence for all block sizes would pass the
    // comparisons below.
    ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 0.3f) << "the shifted sine comes through";
    // 100 and 37 do not divide 512 or 1024, so their block edges fall at different places from
    // those of the reference run.
    for (std::uint32_t block : {1024u, 100u, 37u}) {
        Loaded other = fresh();
        EXPECT_EQ(render(*other.plugin, block), reference) << block;
    }
    // This instance has already played the whole signal, and the settings are not sent again: the
    // reset must clear the audio history but keep the parameter values.
    k.plugin->raw()->reset(k.plugin->raw());
    EXPECT_EQ(render(*k.plugin, 512), reference) << "after reset";
}

// Values as the host sends them, applied through flush while inactive. The
// flush keeps the legacy drop in step with the drop as process does, so each
// case starts from a pair already in step (the drop at 0 for a legacy value,
// where the legacy value leads), then sends the value under test alone.
TEST(KelvaneParams, EventValuesRoundSaturateAndClamp) {
    struct Case {
        std::uint32_t id;
        double sent;
        std::uint32_t read_id;
        double expected;
    };
    // Power is on only above 0.5. Drops round to whole semitones with halves away from zero, so
    // -2.5 becomes -3, and the result is held in range: 7 becomes 0 and -1e300 becomes -12. NaN
    // becomes 0. Id 42 is not a parameter, so the drop keeps its starting -1.
    const Case cases[] = {
        {16, 0.5, 16, 0.0},     {16, 0.50001, 16, 1.0}, {16, NAN, 16, 0.0},    {103, -12.5, 103, -12.0},
        {103, -2.5, 103, -3.0}, {103, NAN, 103, 0.0},   {103, 7.0, 103, 0.0},  {103, -1e300, 103, -12.0},
        {17, -9.0, 17, -6.0},   {17, -0.4, 17, 0.0},    {42, -5.0, 103, -1.0},
    };
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " <- " + std::to_string(c.sent));
        // Starting at -1 makes a result of 0 meaningful: the NaN and 7.0 cases must really write
        // the value rather than leave it alone.
        const double start = c.id == 17 ? 0.0 : -1.0;
        const clap_event_param_value_t known[] = {power(false), param_value_event(0, 17, start), drop(start)};
        k.plugin->flush(known);
        const clap_event_param_value_t sent[] = {param_value_event(0, c.id, c.sent)};
        k.plugin->flush(sent);
        EXPECT_EQ(k.plugin->value(c.read_id), c.expected);
    }
}

// A drop sent through the params flush (the plug-in inactive, or active with
// the host stopped) moves the hidden legacy drop in that flush and tells the
// host there, with the event a process with the same drop sends; the next
// process has nothing more to tell.
TEST(KelvaneParams, FlushedDropMovesTheLegacyDropAsProcessDoes) {
    struct Case {
        const char* what;
        bool active;
        double drop, legacy;
    };
    // The legacy parameter reaches down to -6 only, so a drop of -3 is copied as it is while -9
    // and -12 both end at -6.
    const Case cases[] = {
        {"inactive, -3", false, -3.0, -3.0},
        {"inactive, -9", false, -9.0, -6.0},
        {"stopped, -4", true, -4.0, -4.0},
        {"stopped, -12", true, -12.0, -6.0},
    };
    const auto legacy_events = [](const HostedPlugin& plugin) {
        std::vector<std::pair<std::uint32_t, double>> told;
        for (const auto& e : plugin.output_events()) {
            if (e.param_id == 17) told.emplace_back(e.header.time, e.value);
        }
        return told;
    };
    const std::vector<float> silent(256, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const clap_event_param_value_t change[] = {drop(c.drop)};

        Loaded by_process = load_kelvane();
        ASSERT_TRUE(by_process.plugin);
        ASSERT_TRUE(by_process.plugin->activate(48000.0, 256));
        run(*by_process.plugin, silent, 2, 256);
        // 256 samples in blocks of 256 make exactly one process call, so the output read
        // afterwards belongs to the call that carried the change.
        run(*by_process.plugin, silent, 2, 256, change);
        const auto processed = legacy_events(*by_process.plugin);
        // Exactly one legacy event, at offset 0 of the block; this list is then the yardstick for
        // the flush.
        ASSERT_EQ(processed, (std::vector<std::pair<std::uint32_t, double>>{{0, c.legacy}}));

        Loaded by_flush = load_kelvane();
        ASSERT_TRUE(by_flush.plugin);
        HostedPlugin& plugin = *by_flush.plugin;
        if (c.active) {
            ASSERT_TRUE(plugin.activate(48000.0, 256));
            run(plugin, silent, 2, 256);
            // Stopping leaves the plug-in active, which sets this case apart from the inactive
            // one, where activate has not been called at all.
            plugin.raw()->stop_processing(plugin.raw());
        }
        plugin.flush(change);
        EXPECT_EQ(plugin.value(103), c.drop);
        EXPECT_EQ(plugin.value(17), c.legacy);
        EXPECT_EQ(legacy_events(plugin), processed);

        // Each case resumes the way it was paused: a stopped plug-in starts processing again, an
        // inactive one is activated for the first time.
        if (c.active) {
            ASSERT_TRUE(plugin.raw()->start_processing(plugin.raw()));
        } else {
            ASSERT_TRUE(plugin.activate(48000.0, 256));
        }
        run(plugin, silent, 2, 256);
        EXPECT_TRUE(legacy_events(plugin).empty()) << "told once, in the flush";
        EXPECT_EQ(plugin.value(17), c.legacy);
    }
}

TEST(KelvaneParams, DescriptorsAsHostsSeeThem) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    const auto infos = k.plugin->params();
    ASSERT_EQ(infos.size(), 3u);
    struct Expected {
        std::uint32_t id;
        std::uint32_t flags;
        const char* name;
        double min, max;
    };
    // In CLAP's flag bits, 0x21 is stepped (0x1) plus automatable (0x20). The legacy parameter
    // adds hidden (0x4), giving 0x25.
    const Expected expected[] = {
        {16, 0x21, "Kelvane Power", 0, 1}, {17, 0x25, "Kelvane (legacy)", -6, 0}, {103, 0x21, "Kelvane", -12, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].id, expected[i].id);
        EXPECT_EQ(infos[i].flags, expected[i].flags);
        EXPECT_STREQ(infos[i].name, expected[i].name);
        EXPECT_STREQ(infos[i].module, "");
        EXPECT_EQ(infos[i].min_value, expected[i].min);
        EXPECT_EQ(infos[i].max_value, expected[i].max);
        EXPECT_EQ(infos[i].default_value, 0.0);
    }
    // The text follows the same rules as the stored values: -7.5 rounds away from zero to -8, and
    // exactly 0.5 is still off. An unknown id has no text.
    EXPECT_EQ(k.plugin->value_text(103, -7.5), "-8 st");
    EXPECT_EQ(k.plugin->value_text(16, 0.5), "Off");
    EXPECT_EQ(k.plugin->value_text(5, 0.0), std::nullopt);
}

// Builds a state frame under this plug-in's hash. If writing fails, the failure is recorded and an
// empty vector comes back, so the caller carries on with a frame of no bytes.
std::vector<std::uint8_t> frame_with(std::initializer_list<quorl_state::ParamValue> values) {
    std::vector<quorl_state::ParamValue> list(values);
    auto frame = quorl_state::write_state_frame(k_plugin_id_hash, list, {}, {});
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(std::vector<std::uint8_t>{});
}

TEST(KelvaneState, SavesTheFrameAndLoadsItThroughShortReads) {
    Loaded source = load_kelvane();
    Loaded target = load_kelvane();
    ASSERT_TRUE(source.plugin && target.plugin);
    ASSERT_TRUE(source.plugin->activate(48000.0, 256));
    const clap_event_param_value_t events[] = {power(true), drop(-12)};
    // One silent block is enough to apply the events, and it also brings the legacy drop to -6,
    // which the expected frame below contains although it was never sent.
    run(*source.plugin, std::vector<float>(256, 0.0f), 2, 256, events);

    const auto saved = source.plugin->save_state(7);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, frame_with({{16, 1.0}, {17, -6.0}, {103, -12.0}}));
    EXPECT_EQ(saved->size(), 72u);

    // The target is never activated, so its values must be readable right after the load, without
    // a process call.
    ASSERT_TRUE(target.plugin->load_state(*saved, 5));
    EXPECT_EQ(target.plugin->value(16), 1.0);
    EXPECT_EQ(target.plugin->value(17), -6.0);
    EXPECT_EQ(target.plugin->value(103), -12.0);
}

// The host state frame of power on, drop -12 (legacy -6) as the Linux build
// writes it; every platform's build writes the same 72 bytes.
const std::vector<std::uint8_t>& pinned_frame() {
    // The static is filled once, on first use, and later calls return the same vector by
    // reference.
    static const std::vector<std::uint8_t> frame = [] {
        const char* hex =
            "4f41535401000000b4433879fde288080300000010000000000000000000f03f11000000"
            "00000000000018c06700000000000000000028c000000000000000000000000000000000";
        std::vector<std::uint8_t> bytes;
        // Takes two digits at a time, so "f0" becomes the byte 240. Checking both characters stops
        // the loop at the terminator and keeps it from reading past the end if a single digit were
        // left over.
        for (const char* at = hex; at[0] != '\0' && at[1] != '\0'; at += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(at, 2), nullptr, 16)));
        }
        return bytes;
    }();
    return frame;
}

// At every rate hosts run: activate, play, save the pinned frame, restore it
// into a fresh instance, unload.
TEST(KelvaneState, EveryRatePlaysSavesThePinnedFrameAndRestoresIt) {
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Loaded source = load_kelvane();
        Loaded target = load_kelvane();
        ASSERT_TRUE(source.plugin && target.plugin);
        ASSERT_TRUE(source.plugin->activate(rate, 512));
        const clap_event_param_value_t events[] = {power(true), drop(-12)};
        const auto out = run(*source.plugin, sine(440.0, rate, 8192), 2, 512, events);
        EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](float x) { return std::isfinite(x); }));
        const auto saved = source.plugin->save_state();
        ASSERT_TRUE(saved);
        // The same bytes are expected at each rate, so nothing that depends on the sample rate may
        // enter the frame.
        EXPECT_EQ(*saved, pinned_frame());
        source.plugin->deactivate();

        ASSERT_TRUE(target.plugin->activate(rate, 512));
        ASSERT_TRUE(target.plugin->load_state(pinned_frame()));
        EXPECT_EQ(target.plugin->value(16), 1.0);
        EXPECT_EQ(target.plugin->value(17), -6.0);
        EXPECT_EQ(target.plugin->value(103), -12.0);
        // Saving straight after the load, with no block played in between, must give back the same
        // bytes even though the plug-in is active.
        EXPECT_EQ(target.plugin->save_state(), pinned_frame());
        target.plugin->deactivate();
    }
}

TEST(KelvaneState, RefusedFramesLeaveTheParametersUnchanged) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    // All three values differ from the defaults, so a frame that was partly applied before being
    // refused would show up in the zeros checked below.
    auto good = frame_with({{16, 1.0}, {17, -3.0}, {103, -3.0}});
    std::vector<std::vector<std::uint8_t>> refused;
    refused.push_back({good.begin(), good.end() - 1});  // truncated
    refused.push_back(good);
    refused.back().push_back(0);  // trailing byte
    refused.push_back(good);
    refused.back()[4] = 2;  // unknown version
    refused.push_back(good);
    refused.back()[8] ^= 1;  // another plug-in's hash
    refused.push_back({'n', 'o', 'p', 'e'});
    for (const auto& bytes : refused) {
        // The same instance takes all the refused frames in turn, so a change left behind by one
        // would also fail the cases after it.
        EXPECT_FALSE(k.plugin->load_state(bytes, 4096));
        EXPECT_EQ(k.plugin->value(16), 0.0);
        EXPECT_EQ(k.plugin->value(17), 0.0);
        EXPECT_EQ(k.plugin->value(103), 0.0);
    }
}

TEST(KelvaneState, LegacyOnlyFrameMovesTheDropAtTheNextProcessAndTellsTheHost) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    ASSERT_TRUE(k.plugin->activate(48000.0, 256));
    run(*k.plugin, std::vector<float>(256, 0.0f), 2, 256);
    // The frame names the legacy drop alone. Its own value is readable at once, but the drop that
    // follows from it has to wait for the audio thread.
    ASSERT_TRUE(k.plugin->load_state(frame_with({{17, -4.0}})));
    EXPECT_EQ(k.plugin->value(17), -4.0);
    EXPECT_EQ(k.plugin->value(103), 0.0) << "not before the audio thread takes the recall";

    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* ch[] = {l.data(), r.data()};
    // This block carries no events, so the new drop and the notice to the host can come only from
    // the loaded state.
    ASSERT_EQ(k.plugin->process(ch, ch, 256), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(k.plugin->value(103), -4.0);
    const auto events = k.plugin->output_events();
    const auto told = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.param_id == 103; });
    ASSERT_NE(told, events.end());
    EXPECT_EQ(told->value, -4.0);
    EXPECT_EQ(told->header.time, 0u);
    EXPECT_EQ(told->header.type, CLAP_EVENT_PARAM_VALUE);
}

TEST(KelvaneProcess, LeavesTheCallersControlWordAsItWas) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    ASSERT_TRUE(k.plugin->activate(48000.0, 256));
    const auto input = sine(440.0, 48000.0, 256);
    std::vector<float> l = input, r = input;
    float* ch[] = {l.data(), r.data()};
    const clap_event_param_value_t events[] = {power(true), drop(-5)};
    const std::uint32_t original = _mm_getcsr();
    // The values cover the default mode (0x1F80), rounding toward zero (0x7F80), both denormal
    // bits set (0x9FC0) and flush-to-zero alone (0x9F80). A plug-in that simply put back the
    // default, or cleared the bits it had set, would fail on one of them.
    for (std::uint32_t sentinel : {0x1F80u, 0x7F80u, 0x9FC0u, 0x1F80u | 0x8000u}) {
        _mm_setcsr(sentinel);
        k.plugin->process(ch, ch, 256, events);
        const std::uint32_t after = _mm_getcsr();
        // The test's own mode is restored before the check, so the test framework does not run
        // under an altered control word.
        _mm_setcsr(original);
        EXPECT_EQ(after, sentinel);
    }
}

// Inside the call denormals read as zero: a denormal input never raises the
// input peak meter, while the smallest normal number does.
TEST(KelvaneProcess, DenormalInputReadsAsZeroInsideTheCall) {
    Loaded k = load_kelvane();
    ASSERT_TRUE(k.plugin);
    ASSERT_TRUE(k.plugin->activate(48000.0, 256));
    struct Case {
        float sample;
        float expected_peak;
    };
    const float smallest_normal = std::numeric_limits<float>::min();
    // A quarter of the smallest normal number is exactly representable as a denormal, so the
    // sample is not zero when it is handed over.
    const float denormal = smallest_normal / 4.0f;
    for (const Case c : {Case{denormal, 0.0f}, Case{smallest_normal, smallest_normal}, Case{-denormal, 0.0f}}) {
        // The buffers are filled anew for each case because processing in place overwrites them.
        std::vector<float> l(256, c.sample), r(256, c.sample);
        float* ch[] = {l.data(), r.data()};
        ASSERT_EQ(k.plugin->process(ch, ch, 256), CLAP_PROCESS_CONTINUE);
        // Ids 0x1000000 and 0x1000001 are checked as the two channels' input peaks, with exact
        // equality: the smallest normal number must come through unchanged.
        EXPECT_EQ(k.plugin->meter(0x1000000), c.expected_peak) << c.sample;
        EXPECT_EQ(k.plugin->meter(0x1000001), c.expected_peak) << c.sample;
    }
}

// The shared object exports exactly the symbols its version script lists
// (the Windows DLL's table is checked with objdump: talvo/clap/clap_bundle.cmake).
#ifndef _WIN32
TEST(KelvaneLibrary, ExportsOnlyTheEntrySymbols) {
    std::ifstream map(KELVANE_MAP_PATH);
    ASSERT_TRUE(map);
    std::set<std::string> listed;
    std::string word;
    bool global = false;
    // Words are split at white space, and names count only between "global:" and "local:". A word
    // such as "clap_entry;" loses its semicolon before it is stored, to match the bare names that
    // nm prints.
    while (map >> word) {
        if (word == "global:")
            global = true;
        else if (word == "local:")
            global = false;
        else if (global && word.back() == ';')
            listed.insert(word.substr(0, word.size() - 1));
    }
    // Guards against a map that was read but yielded no names, in which case the comparison at the
    // end would prove little.
    ASSERT_TRUE(listed.contains("clap_entry"));

    FILE* pipe = popen("nm -D --defined-only '" KELVANE_CLAP_PATH "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol's line has three columns: address, type and name. Lines with fewer
        // leave the name empty and are skipped.
        fields >> address >> type >> name;
        if (!name.empty()) exported.insert(name);
    }
    // A non-zero status means nm failed or could not be run, and its output cannot then be relied
    // on for the comparison.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(exported, listed);
}
#endif

// In-process, so the counting allocator sees the plug-in's own allocations.
TEST(KelvaneProcess, AllocatesNothing) {
    // Static, so the product outlives the plug-in created from its factory below.
    static talvo::clap::ClapProduct product(identity_record(), &create_kelvane);
    ASSERT_TRUE(product.init("in-process"));
    auto hosted = HostedPlugin::create(product.plugin_factory(), k_id);
    ASSERT_TRUE(hosted);
    ASSERT_TRUE((*hosted)->activate(48000.0, 512));
    auto l = sine(440.0, 48000.0, 512), r = l;
    float* ch[] = {l.data(), r.data()};
    // Four events at offsets 0, 100, 300 and 400, in the ascending order CLAP requires, change the
    // settings in the middle of the block. The last moves the legacy drop, so both directions of
    // the link between the two drops are exercised.
    const clap_event_param_value_t events[] = {power(true), drop(-3, 100), drop(-12, 300),
                                               param_value_event(400, 17, -2)};
    {
        // The guard covers the process calls alone, since creation and activation above may
        // allocate. Eight calls take the check past the first block, and its scope closes before
        // the plug-in is destroyed.
        platform::testing::AllocationGuard guard;
        for (int i = 0; i < 8; ++i) (*hosted)->process(ch, ch, 512, events);
    }
}

}  // namespace
}  // namespace quorl
