// clap_host: drives a CLAP plug-in from the command line.
//
//   clap_host PLUGIN.clap [--input IN.wav | --demo] [--output OUT.wav]
//             [--rate HZ] [--block FRAMES] [--power on|off] [--drop SEMITONES]
//             [--mono] [--id PLUGIN_ID]
//   clap_host PLUGIN.clap --editor [--seconds N] [--id PLUGIN_ID]
//
// Activates the plug-in at the rate (the WAV file's own rate when one is
// given) and maximum block, sets power and drop through parameter events in
// the first block, processes the audio in host-sized blocks, writes the
// output, and prints the latency and every change of the sounding note the
// plug-in publishes. With --editor it opens the plug-in's editor in a window
// instead and prints the edits the editor sends (tools/clap_host/editor_window.hpp).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvo/clap/host/clap_host.hpp"
#include "talvo/clap/host/plucked_phrase.hpp"
#include "tools/clap_host/audio_file.hpp"
#include "tools/clap_host/editor_window.hpp"
#include "tools/command_line/arguments.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

using namespace talvo::clap_host;
using clap_host_tool::Audio;

// Parameter ids for the two events sent with the first block; they have to match the ids the
// plug-in uses.
constexpr std::uint32_t k_power_id = 16;
constexpr std::uint32_t k_drop_id = 103;
constexpr std::uint32_t k_inspect_note_word = 0;
// Marks a note word that carries no note. It must be tested before the word is split into note and
// cents.
constexpr std::uint32_t k_no_note = 0xFFFFFFFFu;

// The defaults for power and drop are sent to the plug-in even when their flags are absent. An
// empty rate means the file's own rate, or 48000 Hz for the demo.
struct Options {
    std::string plugin_path;
    std::string plugin_id;
    std::string input;
    std::string output;
    bool demo = false;
    bool mono = false;
    bool editor = false;
    std::optional<double> editor_seconds;
    std::optional<double> rate;
    std::uint32_t block = 512;
    bool power = true;
    double drop = -5.0;
};

int usage() {
    std::fputs(
        "usage: clap_host PLUGIN.clap [--input IN.wav | --demo] [--output OUT.wav]\n"
        "                 [--rate HZ] [--block FRAMES] [--power on|off] [--drop SEMITONES]\n"
        "                 [--mono] [--id PLUGIN_ID]\n"
        "       clap_host PLUGIN.clap --editor [--seconds N] [--id PLUGIN_ID]\n",
        stderr);
    return 2;
}

// Returns nothing for any mistake, and run answers with the usage text. The values are
// range-checked here, so the later code uses them as they are.
std::optional<Options> parse(std::vector<std::string> words) {
    if (words.size() < 2) return std::nullopt;
    Options o;
    o.plugin_path = words[1];
    // Takes the plug-in path out, leaving the program name followed by the options for the
    // argument reader.
    words.erase(words.begin() + 1);
    quorl_tools::Arguments args("clap_host", std::move(words));
    while (!args.done()) {
        const std::string_view arg = args.next();
        if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--mono") {
            o.mono = true;
        } else if (arg == "--editor") {
            o.editor = true;
        } else if (arg == "--seconds") {
            o.editor_seconds = args.real(arg, 0.0, 86400.0);
            if (!o.editor_seconds) return std::nullopt;
        } else if (arg == "--input" || arg == "--output" || arg == "--id" || arg == "--power") {
            // These four flags share the fetch of one text value; the tests below sort out where
            // it goes.
            auto v = args.value();
            if (!v) return std::nullopt;
            if (arg == "--input") o.input = *v;
            if (arg == "--output") o.output = *v;
            if (arg == "--id") o.plugin_id = *v;
            if (arg == "--power") {
                if (*v != "on" && *v != "off") return std::nullopt;
                o.power = *v == "on";
            }
        } else if (arg == "--rate") {
            o.rate = args.real(arg, 8000.0, 384000.0);
            if (!o.rate) return std::nullopt;
        } else if (arg == "--block") {
            const auto block = args.whole(arg, 1, 65536);
            if (!block) return std::nullopt;
            o.block = static_cast<std::uint32_t>(*block);
        } else if (arg == "--drop") {
            const auto drop = args.real(arg, -24.0, 24.0);
            if (!drop) return std::nullopt;
            o.drop = *drop;
        } else {
            return std::nullopt;
        }
    }
    // Audio options such as --output or --rate are accepted beside --editor, but edit uses only
    // the path, the plug-in id and the seconds.
    if (o.editor) return o.demo || !o.input.empty() ? std::nullopt : std::optional(o);  // no audio with the editor
    if (o.editor_seconds) return std::nullopt;
    if (o.demo == !o.input.empty()) return std::nullopt;  // exactly one source
    return o;
}

// Formats a frame position with three decimals: frame 24000 at 48000 Hz gives "0.500 s". to_chars
// adds no terminator, so the string is built from the returned end pointer.
std::string seconds(std::size_t frame, double rate) {
    char buffer[32];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(frame) / rate, std::chars_format::fixed, 3);
    (void)ec;
    return std::string(buffer, end) + " s";
}

// The low byte holds the cents plus 128 and the bits above it the note number. The word 17797 is
// 69 * 256 + 133, so it reads as note 69, +5 cents.
std::string describe_note_word(std::uint32_t word) {
    if (word == k_no_note) return "no note";
    const int note = static_cast<int>(word >> 8);
    const int cents = static_cast<int>(word & 0xFF) - 128;
    return note_name(note) + " (note " + std::to_string(note) + ", " + (cents >= 0 ? "+" : "") + std::to_string(cents) +
           " cents)";
}

// --editor: the plug-in's editor in a window, its edits printed.
int edit(const Options& o) {
    auto library = ClapLibrary::open(o.plugin_path);
    if (!library) {
        std::fprintf(stderr, "clap_host: %s\n", to_string(library.error()).c_str());
        return 1;
    }
    // Created from the opened library. As the later local it is also destroyed first, before the
    // library object goes away.
    auto plugin = HostedPlugin::create(**library, o.plugin_id);
    if (!plugin) {
        std::fprintf(stderr, "clap_host: %s\n", to_string(plugin.error()).c_str());
        return 1;
    }
    return run_editor(**plugin, {o.editor_seconds});
}

// Takes one path from the command line to the output file: parse, obtain the input, load the
// plug-in, choose its configuration, activate it, process and write. Bad usage returns 2 and any
// later failure 1.
int run(std::vector<std::string> words) {
    const std::optional<Options> parsed = parse(std::move(words));
    if (!parsed) return usage();
    const Options& o = *parsed;
    if (o.editor) return edit(o);
    const std::size_t channel_count = o.mono ? 1 : 2;

    Audio input;
    if (o.demo) {
        input.rate = o.rate.value_or(48000.0);
        const PluckedPhrase phrase = demo_phrase(input.rate);
        // Every channel gets the same phrase.
        input.channels.assign(channel_count, phrase.samples);
        std::printf("input: plucked phrase, %zu notes at %g Hz\n", phrase.notes.size(), input.rate);
        for (const PhraseNote& note : phrase.notes) {
            std::printf("  %9s  played  %s (note %d)\n", seconds(note.start, input.rate).c_str(),
                        note_name(note.note).c_str(), note.note);
        }
    } else {
        std::optional<Audio> read = clap_host_tool::read_audio_file(o.input);
        if (!read) return 1;
        input = std::move(*read);
        // Nothing is resampled. With a file, --rate only states the expected rate, and a mismatch
        // ends the run.
        if (o.rate && *o.rate != input.rate) {
            std::fprintf(stderr, "clap_host: %s is at %g Hz, not %g Hz\n", o.input.c_str(), input.rate, *o.rate);
            return 1;
        }
        // Fit the file's channels to the configuration: first channel for
        // mono, the first one doubled for a mono file into stereo.
        if (input.channels.empty()) return 1;
        // A file with more channels than needed keeps its first ones: six channels into stereo
        // leave the first two.
        input.channels.resize(channel_count, input.channels.front());
        std::printf("input: %s, %zu frames at %g Hz\n", o.input.c_str(), input.channels[0].size(), input.rate);
    }

    auto library = ClapLibrary::open(o.plugin_path);
    if (!library) {
        std::fprintf(stderr, "clap_host: %s\n", to_string(library.error()).c_str());
        return 1;
    }
    auto plugin = HostedPlugin::create(**library, o.plugin_id);
    if (!plugin) {
        std::fprintf(stderr, "clap_host: %s\n", to_string(plugin.error()).c_str());
        return 1;
    }
    HostedPlugin& host = **plugin;
    // CLAP allows a configuration to be selected only while the plug-in is inactive, so this has
    // to come before activate. The 1 is the id of the configuration asked for.
    if (o.mono) {
        const auto* configs = host.extension<talvo::clap_abi::clap_plugin_audio_ports_config_t>(
            talvo::clap_abi::CLAP_EXT_AUDIO_PORTS_CONFIG);
        if (configs == nullptr || !configs->select(host.raw(), 1)) {
            std::fputs("clap_host: the plug-in offers no mono configuration\n", stderr);
            return 1;
        }
    }
    // The block size given here is the upper bound the processing loop keeps to.
    if (!host.activate(input.rate, o.block)) {
        std::fputs("clap_host: the plug-in refused to activate\n", stderr);
        return 1;
    }
    std::printf("plug-in: %s, latency %u frames (%s)\n", host.raw()->desc->name, host.latency(),
                seconds(host.latency(), input.rate).c_str());
    std::printf("settings: power %s, drop %g\n", o.power ? "on" : "off", o.drop);

    const std::size_t frames = input.channels[0].size();
    Audio output;
    output.rate = input.rate;
    // As long as the input, with no extra frames for latency, so the plug-in's delay remains in
    // the written audio.
    output.channels.assign(channel_count, std::vector<float>(frames, 0.0f));
    // Both events carry time 0 and accompany the first block, so the settings hold from the first
    // frame.
    const talvo::clap_abi::clap_event_param_value_t first_events[] = {
        param_value_event(0, k_power_id, o.power ? 1.0 : 0.0), param_value_event(0, k_drop_id, o.drop)};

    std::printf("sounding notes as the plug-in publishes them:\n");
    // The last word printed, empty until the plug-in first publishes one, so the first word is
    // shown even if it means no note.
    std::optional<std::uint32_t> shown;
    std::vector<float*> in(channel_count), out(channel_count);
    for (std::size_t at = 0; at < frames; at += o.block) {
        // The last block holds what is left: 1000 frames at the default size run as 512 and 488.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(o.block, frames - at));
        for (std::size_t c = 0; c < channel_count; ++c) {
            // The pointers are moved forward for each block, so the plug-in reads and writes the
            // full-length vectors directly, without copies.
            in[c] = input.channels[c].data() + at;
            out[c] = output.channels[c].data() + at;
        }
        const auto status = host.process(
            in, out, n,
            at == 0 ? std::span(first_events) : std::span<const talvo::clap_abi::clap_event_param_value_t>{});
        if (status == talvo::clap_abi::CLAP_PROCESS_ERROR) {
            std::fputs("clap_host: the plug-in failed a process call\n", stderr);
            return 1;
        }
        // Event times count from the start of the block, so the block's position is added: time 10
        // in the block starting at 512 is frame 522.
        for (const auto& event : host.output_events()) {
            std::printf("  %9s  plug-in set parameter %u to %g\n", seconds(at + event.header.time, input.rate).c_str(),
                        event.param_id, event.value);
        }
        // Shown when the note itself changes; cents wander while it rings.
        const std::optional<std::uint32_t> word = host.inspect_word(k_inspect_note_word);
        // Drops the cents for the comparison but leaves the no-note marker whole, so starting and
        // stopping notes also count as changes.
        const auto note_of = [](std::uint32_t w) { return w == k_no_note ? w : w >> 8; };
        if (word && (!shown || note_of(*word) != note_of(*shown))) {
            // The word is read once after each block, so the time shown is the block's end. A
            // smaller --block gives finer times, and a note that comes and goes within one block
            // is not seen.
            std::printf("  %9s  sounding  %s\n", seconds(at + n, input.rate).c_str(),
                        describe_note_word(*word).c_str());
            shown = word;
        }
    }
    host.deactivate();
    // Without --output the processed audio is discarded and the printed report is the only result.
    if (!o.output.empty()) {
        if (!clap_host_tool::write_float_wav(o.output, output)) return 1;
        std::printf("output: %s\n", o.output.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("clap_host", argc, argv, run); }
