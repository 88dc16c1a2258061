// effects_rack_demo: runs a WAV file or the plucked demo phrase through the
// effects rack and writes what a person can listen to.
//
//   effects_rack_demo (--input IN.wav | --demo) --output OUT.wav [--preset NAME]
//                     [--set SYMBOL=VALUE]... [--tail SECONDS] [--block N] [--list]
//                     [--echo AMOUNT] [--amp-doubler AMOUNT] [--depth AMOUNT] [--low-end AMOUNT]
//
// --low-end, --depth, --echo and --amp-doubler run the amp chain's low-end
// synthesis (its own sidechain, latency 0, compressor on), depth engine (on
// its own signal), echo and doubler (amounts 0..1) before the rack; the tool prints the order of the stages it runs.
// The output is a stereo 32-bit float WAV: the input followed by the tail
// (3 s unless --tail says otherwise). It prints the preset and every value
// that differs from the default, the children that are on, the input and
// output peaks and the rack's four non-finite counters; with the clean
// preset also whether the output is bit-identical to the input.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effects/amp_chain/depth.hpp"
#include "effects/amp_chain/doubler.hpp"
#include "effects/amp_chain/echo.hpp"
#include "effects/amp_chain/gallowmere.hpp"
#include "effects/suite/rack.hpp"
#include "pitch/core/audio_spec.hpp"
#include "talvo/clap/host/plucked_phrase.hpp"
#include "tools/clap_host/audio_file.hpp"
#include "tools/command_line/arguments.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

namespace fx = orvel_full_effects_suite;
using Id = fx::FullEffectsParameterId;

// A named starting point for run(): the values are normalized and are written over the defaults in
// list order, before the --set options, so a --set of the same parameter wins.
struct Preset {
    const char* name;
    std::vector<std::pair<Id, float>> values;
    // Byte c of the word, counted from the low end, belongs to child c, and print_children looks
    // at its lowest bit: 0x00010100 has bytes 1 and 2 set, which prints as phaser and flanger.
    // With no word, child_word_from_mode builds one from the mode.
    std::optional<std::uint32_t> modulation_children;  // enable word, else the mode's child
    std::optional<std::uint32_t> delay_children;       // the same for the delay
    std::optional<std::uint32_t> reverb_children;      // and the reverb
};

// The table is a function-local static, built on the first call and returned by reference. run()
// depends on that: it takes begin() and end() from separate calls and keeps an iterator into the
// table until it returns, so returning a copy would leave that iterator dangling.
const std::vector<Preset>& presets() {
    static const std::vector<Preset> all = {
        {"clean", {}, std::nullopt, std::nullopt, std::nullopt},
        {"chorus-hall",
         {{Id::ModEnabled, 1.0f},
          {Id::ModMode, 0.0f},
          {Id::ModRate, 0.3f},
          {Id::ModDepth, 0.5f},
          {Id::ModMix, 0.5f},
          {Id::ReverbEnabled, 1.0f},
          {Id::ReverbMode, 2.0f / 3.0f},
          {Id::ReverbDecay, 0.5f},
          {Id::ReverbMix, 0.3f}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"slapback-room",
         {{Id::DelayEnabled, 1.0f},
          {Id::DelayMode, 0.0f},
          {Id::DelayTime, 0.395f},
          {Id::DelayFeedback, 0.2f},
          {Id::DelayMix, 0.4f},
          {Id::ReverbEnabled, 1.0f},
          {Id::ReverbMode, 0.0f},
          {Id::ReverbMix, 0.2f}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"doubled",
         {{Id::DoublerEnabled, 1.0f},
          {Id::DoublerAmount, 0.8f},
          {Id::DoublerWidth, 0.9f},
          {Id::PostEqEnabled, 1.0f},
          {Id::PostEqHighPass, 0.4f},
          {Id::PostEqBand4Gain, 0.6f}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"tempo-echo",
         {{Id::DelayEnabled, 1.0f},
          {Id::DelayMode, 0.5f},
          {Id::DelaySync, 1.0f},
          {Id::Tempo, 0.4f},
          {Id::DelayDivision, 7.0f / 9.0f},
          {Id::DelayFeedback, 0.45f},
          {Id::DelayMix, 0.35f},
          {Id::DelayPingPong, 1.0f},
          {Id::ReverbEnabled, 1.0f},
          {Id::ReverbMode, 1.0f / 3.0f},
          {Id::ReverbMix, 0.25f}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"swirl",
         {{Id::ModEnabled, 1.0f},
          {Id::ModRate, 0.2f},
          {Id::ModDepth, 0.7f},
          {Id::ModFeedback, 0.8f},
          {Id::ModMix, 0.5f},
          {Id::DelayEnabled, 1.0f},
          {Id::DelayMode, 1.0f},
          {Id::DelayMix, 0.3f},
          {Id::ReverbEnabled, 1.0f},
          {Id::ReverbMode, 1.0f},
          {Id::ReverbMix, 0.3f}},
         0x00010100u,
         std::nullopt,
         std::nullopt},  // phaser and flanger
        // Every unit and every child on: the rack's largest cost.
        {"every-unit",
         {{Id::PostEqEnabled, 1.0f},
          {Id::PostEqHighPass, 0.4f},
          {Id::PostEqBand4Gain, 0.6f},
          {Id::ModEnabled, 1.0f},
          {Id::ModDepth, 0.5f},
          {Id::ModMix, 0.5f},
          {Id::DoublerEnabled, 1.0f},
          {Id::DoublerAmount, 0.8f},
          {Id::DelayEnabled, 1.0f},
          {Id::DelayFeedback, 0.3f},
          {Id::DelayMix, 0.3f},
          {Id::ReverbEnabled, 1.0f},
          {Id::ReverbMix, 0.3f}},
         0x01010101u,
         0x00010101u,
         0x01010101u},
    };
    return all;
}

// What parse() hands to run(). Preset names and --set symbols are still plain text here; run()
// looks them up, so parse() accepts an unknown one.
struct Options {
    std::string input;
    std::string output;
    bool demo = false;
    bool list = false;
    // This text must match a name in presets(), and run() also compares the chosen name with
    // "clean" to decide on the bit-identity check.
    std::string preset = "clean";
    // Kept in command-line order with duplicates, so when a symbol is given twice run() writes
    // both values and the later one stands.
    std::vector<std::pair<std::string, std::string>> sets;
    double tail_seconds = 3.0;
    std::size_t block = 512;
    // Empty means the stage is not built at all. An amount of 0 is different: the stage is built
    // and run, and the bit-identity check is skipped.
    std::optional<float> echo;         // the amp chain's echo amount
    std::optional<float> amp_doubler;  // the amp chain's doubler amount
    std::optional<float> depth;        // the amp chain's depth amount
    std::optional<float> low_end;      // the amp chain's low-end synthesis amount
};

// Returns the exit status for a bad command line, the same 2 that run() gives for an unknown
// preset or a refused --set; failures of the input, the processing or the output give 1.
int usage() {
    std::fputs(
        "usage: effects_rack_demo (--input IN.wav | --demo) --output OUT.wav [--preset NAME]\n"
        "                         [--set SYMBOL=VALUE]... [--tail SECONDS] [--block N] [--list]\n"
        "                         [--echo AMOUNT] [--amp-doubler AMOUNT] [--depth AMOUNT] [--low-end AMOUNT]\n",
        stderr);
    return 2;
}

// Walks the words once; an option that needs a value takes it from args before the loop goes on.
// An empty result makes run() print the usage text, and an unknown word ends the parse at once.
std::optional<Options> parse(std::vector<std::string> words) {
    Options o;
    quorl_tools::Arguments args("effects_rack_demo", std::move(words));
    while (!args.done()) {
        const std::string_view arg = args.next();
        if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--input" || arg == "--output" || arg == "--preset") {
            const auto v = args.value();
            if (!v) return std::nullopt;
            (arg == "--input" ? o.input : arg == "--output" ? o.output : o.preset) = std::string(*v);
        } else if (arg == "--set") {
            const auto v = args.value();
            if (!v) return std::nullopt;
            // The split is at the first equals sign, so a=b=c gives the symbol a and the text b=c.
            // The text becomes a number later, in run().
            const auto eq = v->find('=');
            if (eq == std::string_view::npos) return std::nullopt;
            o.sets.emplace_back(std::string(v->substr(0, eq)), std::string(v->substr(eq + 1)));
        } else if (arg == "--tail") {
            const auto tail = args.real(arg, 0.0, 600.0);
            if (!tail) return std::nullopt;
            o.tail_seconds = *tail;
        } else if (arg == "--echo" || arg == "--amp-doubler" || arg == "--depth" || arg == "--low-end") {
            const auto read = args.real(arg, 0.0, 1.0);
            if (!read) return std::nullopt;
            const auto amount = static_cast<float>(*read);
            // The check is made on the narrowed float, which is the value that gets stored. For
            // the echo, run() makes the same create call again and dereferences its result, so a
            // refused amount has to stop here.
            if (!orvel_full_dsp::FullEchoAmount::create(amount)) return std::nullopt;
            (arg == "--echo"      ? o.echo
             : arg == "--depth"   ? o.depth
             : arg == "--low-end" ? o.low_end
                                  : o.amp_doubler) = amount;
        } else if (arg == "--block") {
            // The lower bound matters: the block size is the step of the processing loop in run(),
            // and a step of 0 would never advance.
            const auto block = args.whole(arg, 1, 1024);
            if (!block) return std::nullopt;
            o.block = static_cast<std::size_t>(*block);
        } else {
            return std::nullopt;
        }
    }
    // This comes before the input and output check so that --list works alone. The words after it
    // have still been parsed, so a bad option beside --list gives the usage text.
    if (o.list) return o;
    // The comparison is true when --demo and --input are both given or both absent, so exactly one
    // source is required, along with an output path.
    if (o.demo == !o.input.empty() || o.output.empty()) return std::nullopt;
    return o;
}

// A linear search for an exact match over the ids 0 to k_parameter_count - 1. It relies on the ids
// having no gaps, since the result of parameter_id_from_u32 is unwrapped for each index tried. An
// unknown symbol gives an empty result, which run() reports.
std::optional<Id> id_of_symbol(std::string_view text) {
    for (std::uint32_t i = 0; i < fx::k_parameter_count; ++i) {
        const Id id = fx::parameter_id_from_u32(i).value();
        if (fx::symbol(id) == text) return id;
    }
    return std::nullopt;
}

void list() {
    std::puts("presets:");
    for (const Preset& p : presets()) std::printf("  %s\n", p.name);
    std::puts("parameters (symbol, default):");
    const auto defaults = fx::FullEffectsParameters::default_parameters();
    for (std::uint32_t i = 0; i < fx::k_parameter_count; ++i) {
        const Id id = fx::parameter_id_from_u32(i).value();
        // The std::string supplies the terminated text that %s needs and lives until the end of
        // the full expression, so its c_str() is valid for the whole printf call.
        std::printf("  %3u %-28s %.8g\n", i, std::string(fx::symbol(id)).c_str(), static_cast<double>(defaults[id]));
    }
}

// Planar stereo. Both vectors must have the same length, because run() takes the frame count from
// left and applies it to right as well.
struct Audio {
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t rate = 48000;
};

// Mono or stereo at one of the four rates; anything else is refused.
std::optional<Audio> read_wav(const std::string& path) {
    std::optional<clap_host_tool::Audio> file = clap_host_tool::read_audio_file(path);
    if (!file) return std::nullopt;
    // Prints the reason with the path and returns the empty result, so that each refusal below is
    // a single return statement.
    auto refuse = [&](const std::string& why) -> std::optional<Audio> {
        std::fprintf(stderr, "effects_rack_demo: %s: %s\n", path.c_str(), why.c_str());
        return std::nullopt;
    };
    const std::size_t channels = file->channels.size();
    if (channels != 1 && channels != 2)
        return refuse(std::to_string(channels) + " channels; only mono or stereo files are supported");
    const double rate = file->rate;
    // The range test comes first because converting a double that does not fit to uint32_t is
    // undefined. Written as a negation it also refuses NaN, for which both comparisons are false.
    // The round trip then refuses fractions: 44100.5 becomes 44100, which differs. The last test
    // narrows what is left to the supported rates.
    if (!(rate > 0.0 && rate <= 192000.0) || rate != static_cast<double>(static_cast<std::uint32_t>(rate)) ||
        !orvel_core::is_supported_sample_rate(static_cast<std::uint32_t>(rate)))
        return refuse("sample rate " + std::to_string(rate) + " Hz; supported are 44100, 48000, 88200 and 96000 Hz");
    // At 48000 Hz the limit is 600 x 48000 = 28,800,000 frames, and a file of exactly that length
    // is accepted.
    if (file->channels.front().size() > static_cast<std::size_t>(600 * rate)) return refuse("longer than ten minutes");
    Audio audio;
    audio.rate = static_cast<std::uint32_t>(rate);
    audio.left = std::move(file->channels.front());
    // For a mono file this copies audio.left, so it has to follow the line that fills it; front()
    // has been moved from by now and can't be used as the source.
    audio.right = channels == 2 ? std::move(file->channels.back()) : audio.left;
    return audio;
}

// Takes the samples over rather than copying them.
bool write_wav(const std::string& path, Audio&& audio) {
    clap_host_tool::Audio file;
    file.rate = static_cast<double>(audio.rate);
    file.channels.reserve(2);
    file.channels.push_back(std::move(audio.left));
    file.channels.push_back(std::move(audio.right));
    return clap_host_tool::write_float_wav(path, file);
}

// The largest absolute sample, or 0 for an empty vector. The order of the arguments matters:
// std::max returns its first argument when the comparison is false, so a NaN sample leaves p as it
// was, while swapped arguments would let NaN into p.
float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float x : samples) p = std::max(p, std::fabs(x));
    return p;
}

// Sets the lowest bit of the byte that belongs to the mode: mode 0 gives 0x00000001 and mode 2
// gives 0x00010000. The mode must be 0 to 3, since 4 would shift a 32-bit value by 32, which is
// undefined.
std::uint32_t child_word_from_mode(std::uint32_t mode) { return 1u << (8 * mode); }

// The names must be listed in the byte order of the word, because the position in the list selects
// the byte. Children are printed even when the unit is off, so the line shows what is selected as
// well as what is heard.
void print_children(const char* unit, bool on, std::uint32_t word, std::initializer_list<const char*> names) {
    std::printf("  %-10s %s", unit, on ? "on " : "off");
    std::size_t c = 0;
    for (const char* name : names) {
        if (((word >> (8 * c)) & 1u) != 0) std::printf("  %s", name);
        ++c;
    }
    std::printf("\n");
}

// Settles the parameters first, then loads the audio, since the rack and the amp stages are
// prepared for its rate. The output file is written last, so an error on the way returns before it
// is touched.
int run(std::vector<std::string> words) {
    const std::optional<Options> parsed = parse(std::move(words));
    if (!parsed) return usage();
    const Options& o = *parsed;
    if (o.list) {
        list();
        return 0;
    }

    const auto preset =
        std::find_if(presets().begin(), presets().end(), [&](const Preset& p) { return o.preset == p.name; });
    if (preset == presets().end()) {
        std::fprintf(stderr, "effects_rack_demo: unknown preset %s (--list shows them)\n", o.preset.c_str());
        return 2;
    }
    // Three layers, later ones winning: the defaults, the preset, then the --set options.
    auto params = fx::FullEffectsParameters::default_parameters();
    for (const auto& [id, v] : preset->values) (void)params.set_normalized(id, v);
    for (const auto& [symbol, text] : o.sets) {
        const auto id = id_of_symbol(symbol);
        if (!id) {
            std::fprintf(stderr, "effects_rack_demo: unknown parameter %s (--list shows them)\n", symbol.c_str());
            return 2;
        }
        // Values are normalized, 0 to 1, as in the presets. A number in that range can still be
        // refused by set_normalized, which is reported with its own error.
        const auto value = quorl_tools::real_argument("effects_rack_demo", "--set " + symbol, text, 0.0, 1.0);
        if (!value) return 2;
        if (auto written = params.set_normalized(*id, static_cast<float>(*value)); !written) {
            std::fprintf(stderr, "effects_rack_demo: --set %s=%s refused: %s\n", symbol.c_str(), text.c_str(),
                         fx::to_string(written.error()).c_str());
            return 2;
        }
    }

    Audio input;
    if (o.demo) {
        input.rate = 48000;
        const auto phrase = talvo::clap_host::demo_phrase(input.rate);
        // The phrase is mono, so both channels get the same samples.
        input.left = phrase.samples;
        input.right = phrase.samples;
        std::printf("input: plucked phrase, %zu notes at %u Hz\n", phrase.notes.size(), input.rate);
    } else {
        auto read = read_wav(o.input);
        if (!read) return 1;
        input = std::move(*read);
        std::printf("input: %s, %zu frames at %u Hz\n", o.input.c_str(), input.left.size(), input.rate);
    }

    // o.block is the largest block the loop below passes in; the last one may be shorter.
    auto prepared = fx::PreparedFullEffectsRack::prepare(o.block, input.rate, params);
    if (!prepared) {
        std::fprintf(stderr, "effects_rack_demo: %s\n", fx::to_string(prepared.error()).c_str());
        return 1;
    }
    fx::PreparedFullEffectsRack& rack = *prepared;
    // The modes are read after the --set options, so a changed mode selects another child. A word
    // given by the preset takes precedence: with swirl, setting the modulation mode leaves phaser
    // and flanger as the enabled children.
    const std::uint32_t mod_word = preset->modulation_children.value_or(child_word_from_mode(params.mod_mode()));
    const std::uint32_t delay_word = preset->delay_children.value_or(child_word_from_mode(params.delay_mode()));
    const std::uint32_t reverb_word = preset->reverb_children.value_or(child_word_from_mode(params.reverb_mode()));
    rack.set_child_enables(mod_word, delay_word, reverb_word);
    rack.reset();  // start with the chosen children at rest, not fading in

    std::printf("preset: %s\n", preset->name);
    const auto defaults = fx::FullEffectsParameters::default_parameters();
    for (std::uint32_t i = 0; i < fx::k_parameter_count; ++i) {
        const Id id = fx::parameter_id_from_u32(i).value();
        // Compares bits, so 0.0 and -0.0 count as different. The final value is what matters: a
        // --set that writes the default prints no line here.
        if (std::bit_cast<std::uint32_t>(params[id]) != std::bit_cast<std::uint32_t>(defaults[id]))
            std::printf("  %-28s %.8g (default %.8g)\n", std::string(fx::symbol(id)).c_str(),
                        static_cast<double>(params[id]), static_cast<double>(defaults[id]));
    }
    std::puts("units and children:");
    std::printf("  %-10s %s\n", "post EQ", params[Id::PostEqEnabled] == 1.0f ? "on" : "off");
    print_children("modulation", params[Id::ModEnabled] == 1.0f, mod_word, {"chorus", "phaser", "flanger", "tremolo"});
    std::printf("  %-10s %s\n", "doubler", params[Id::DoublerEnabled] == 1.0f ? "on" : "off");
    print_children("delay", params[Id::DelayEnabled] == 1.0f, delay_word, {"analog", "digital", "tape"});
    print_children("reverb", params[Id::ReverbEnabled] == 1.0f, reverb_word, {"room", "plate", "hall", "quorl"});

    // The amp chain's stages that run before the rack, in order.
    const auto amp_spec = orvel_core::AudioSpec::create(input.rate, o.block, 2);
    if (!amp_spec) {
        std::fprintf(stderr, "effects_rack_demo: %s\n", orvel_core::to_string(amp_spec.error()).c_str());
        return 1;
    }
    // These optionals stay empty unless the option was given, and whether they hold a value
    // decides both the printed order and the calls in the processing loop.
    std::optional<orvel_full_dsp::PreparedFullEcho> echo;
    std::optional<orvel_full_dsp::PreparedFullDoubler> amp_doubler;
    if (o.echo)
        echo = *orvel_full_dsp::PreparedFullEcho::prepare(*amp_spec, *orvel_full_dsp::FullEchoAmount::create(*o.echo));
    if (o.amp_doubler) {
        amp_doubler = *orvel_full_dsp::PreparedFullDoubler::prepare(
            *amp_spec, *orvel_full_dsp::FullDoublerAmount::create(*o.amp_doubler));
    }
    std::optional<orvel_full_dsp::PreparedFullDepth> depth;
    if (o.depth) {
        depth =
            *orvel_full_dsp::PreparedFullDepth::prepare(*amp_spec, *orvel_full_dsp::FullDepthAmount::create(*o.depth));
    }
    std::optional<orvel_full_dsp::PreparedFullGallowmere> low_end;
    if (o.low_end) {
        low_end = *orvel_full_dsp::PreparedFullGallowmere::prepare(
            *amp_spec, *orvel_full_dsp::FullDepthAmount::create(*o.low_end));
    }
    // Sized for a full block once, outside the loop; a shorter last block uses the first n
    // samples.
    std::vector<float> sidechain_left(o.block), sidechain_right(o.block);
    // This text is built apart from the processing loop, so a stage moved there must be moved here
    // too. With --depth 0.5 and --echo 0.25 it prints amp depth 0.500000 -> amp echo 0.250000 ->
    // effects rack.
    std::string order;
    if (low_end) order += "amp low end " + std::to_string(*o.low_end) + " -> ";
    if (depth) order += "amp depth " + std::to_string(*o.depth) + " -> ";
    if (echo) order += "amp echo " + std::to_string(*o.echo) + " -> ";
    if (amp_doubler) order += "amp doubler " + std::to_string(*o.amp_doubler) + " -> ";
    std::printf("stages: %seffects rack\n", order.c_str());

    const std::size_t input_frames = input.left.size();
    // Rounds to the nearest frame, so a product just below a whole number does not lose one. The
    // default 3 s at 48000 Hz gives 144000 frames.
    const auto tail_frames = static_cast<std::size_t>(std::llround(o.tail_seconds * input.rate));
    // The input followed by silence for the tail, each channel allocated once.
    Audio output{{}, {}, input.rate};
    // The input is copied rather than moved because the peaks and the bit comparison read it after
    // the processing.
    for (auto [to, from] : {std::pair{&output.left, &input.left}, std::pair{&output.right, &input.right}}) {
        to->reserve(input_frames + tail_frames);
        to->assign(from->begin(), from->end());
        to->resize(input_frames + tail_frames, 0.0f);
    }
    // The tail goes through the same loop as the input, so echoes and reverb can ring out into it.
    // With 1000 frames and a block of 512 the passes are 512 and 488 frames long.
    for (std::size_t at = 0; at < output.left.size(); at += o.block) {
        const std::size_t n = std::min(o.block, output.left.size() - at);
        // The spans view the output buffers directly, so each stage works on what the one before
        // it left there.
        const std::span<float> left(output.left.data() + at, n), right(output.right.data() + at, n);
        if (low_end) {
            // The stage rewrites left and right in place while reading the sidechain, so it gets a
            // copy of the block taken before the call.
            std::copy(left.begin(), left.end(), sidechain_left.begin());
            std::copy(right.begin(), right.end(), sidechain_right.begin());
            (void)low_end->process_sidechain_planar_in_place(std::span<const float>(sidechain_left.data(), n),
                                                             std::span<const float>(sidechain_right.data(), n), left,
                                                             right);
        }
        if (depth) (void)depth->process_planar_in_place(left, right);
        if (echo) (void)echo->process_planar_in_place(left, right);
        if (amp_doubler) (void)amp_doubler->process_planar_in_place(left, right);
        const auto processed = rack.process_planar_in_place(left, right);
        if (!processed) {
            std::fprintf(stderr, "effects_rack_demo: %s\n", orvel_effects::to_string(processed.error()).c_str());
            return 1;
        }
    }

    std::printf("input peak  %.6f / %.6f\n", static_cast<double>(peak(input.left)),
                static_cast<double>(peak(input.right)));
    std::printf("output peak %.6f / %.6f\n", static_cast<double>(peak(output.left)),
                static_cast<double>(peak(output.right)));
    // Read after the last block, so the tail is included. peak() passes over NaN, so the peaks
    // above would not reveal one.
    std::printf("non-finite samples: input %llu / %llu, output %llu / %llu\n",
                static_cast<unsigned long long>(rack.non_finite_input_left()),
                static_cast<unsigned long long>(rack.non_finite_input_right()),
                static_cast<unsigned long long>(rack.non_finite_output_left()),
                static_cast<unsigned long long>(rack.non_finite_output_right()));
    // A --set skips the check even if it writes a default value, and so does an amp stage with
    // amount 0.
    if (std::string_view(preset->name) == "clean" && o.sets.empty() && !echo && !amp_doubler && !depth && !low_end) {
        bool identical = true;
        for (std::size_t f = 0; f < output.left.size() && identical; ++f) {
            // Past the end of the input the expected sample is +0.0. As bits are compared, a -0.0
            // in the tail counts as a difference, while a NaN with unchanged bits counts as equal.
            const float in_l = f < input_frames ? input.left[f] : 0.0f;
            const float in_r = f < input_frames ? input.right[f] : 0.0f;
            identical = std::bit_cast<std::uint32_t>(in_l) == std::bit_cast<std::uint32_t>(output.left[f]) &&
                        std::bit_cast<std::uint32_t>(in_r) == std::bit_cast<std::uint32_t>(output.right[f]);
        }
        std::printf("output bit-identical to the input: %s\n", identical ? "yes" : "no");
    }
    // Taken before the call below, which moves the samples out of output.
    const std::size_t output_frames = output.left.size();
    if (!write_wav(o.output, std::move(output))) return 1;
    std::printf("wrote %s: %zu frames (%.2f s of tail)\n", o.output.c_str(), output_frames, o.tail_seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("effects_rack_demo", argc, argv, run); }
