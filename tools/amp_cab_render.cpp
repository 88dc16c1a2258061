// Renders a WAV file through the amp-and-cab chain.
//
//   amp_cab_render --input IN.wav --output OUT.wav [--factory-cab N]
//                  [--ir-root DIR --ir-ordinal K] [--channel C]
//                  [--set HOST_ID=VALUE]...
//
// The chain is prepared at the input's rate with the default controls; each
// --set applies a host parameter (its normalised value) before rendering,
// --channel picks the amp channel the chain is prepared on, so it plays from
// the first sample (0 clean, 1 crunch, 2 lead). The cabinet is
// factory cabinet N (1..9, default 1) or the user IR with ordinal K of the
// library at DIR. Mono input is played on both sides. The output is 32-bit
// float stereo, the input's length plus the chain's latency. Prints the
// latency and the CPU seconds spent per second of audio.

#include <charconv>
#include <cstdint>
#include <ctime>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/brisko_full/amp_cab_session.hpp"
#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/managed_ir_library.hpp"
#include "platform/number_argument.hpp"
#include "platform/text_form.hpp"
#include "platform/wav.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

using namespace orvel_brisko_full;

// Both the largest block the chain is prepared for and the step of the render loop, so
// process_planar_in_place is never handed more frames than the format promised.
constexpr std::uint64_t k_block = 256;
// 256 MiB, counted in bytes of the input file: 268435456.
constexpr std::size_t k_input_limit = std::size_t{256} << 20;
constexpr std::int64_t k_max_ordinal = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_max_host_id = std::numeric_limits<std::uint32_t>::max();

// What parse hands to render. An empty channel means 0, and ir_root and ir_ordinal are either both
// set or both empty once parse has succeeded. When they are set, cabinet ignores factory_cab.
struct Options {
    std::string input, output;
    std::size_t factory_cab = 1;
    std::optional<std::string> ir_root;
    std::optional<std::uint64_t> ir_ordinal;
    std::optional<std::size_t> channel;
    std::vector<std::pair<std::uint32_t, float>> sets;
};

// Reads the arguments as pairs of a flag and its value. A repeated flag replaces the earlier
// value, except --set, which adds to the list in command-line order. The first bad argument ends
// the parse with its message.
std::expected<Options, std::string> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Checked before the flag is recognised, which keeps the ++i below within argv. An unknown
        // flag in last place is therefore reported as lacking a value.
        if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(flag));
        const std::string_view value = argv[++i];
        if (flag == "--input") {
            o.input = value;
        } else if (flag == "--output") {
            o.output = value;
        } else if (flag == "--factory-cab") {
            const auto n = platform::parse_whole_argument(flag, value, 1, 9);
            if (!n) return std::unexpected(to_string(n.error()));
            o.factory_cab = static_cast<std::size_t>(*n);
        } else if (flag == "--ir-root") {
            o.ir_root = value;
        } else if (flag == "--ir-ordinal") {
            const auto n = platform::parse_whole_argument(flag, value, 1, k_max_ordinal);
            if (!n) return std::unexpected(to_string(n.error()));
            o.ir_ordinal = static_cast<std::uint64_t>(*n);
        } else if (flag == "--channel") {
            const auto n = platform::parse_whole_argument(flag, value, 0, 2);
            if (!n) return std::unexpected(to_string(n.error()));
            o.channel = static_cast<std::size_t>(*n);
        } else if (flag == "--set") {
            // Splits at the first equals sign: "12=0.5" gives host id 12 and value 0.5, and any
            // later sign stays in the value text.
            const auto eq = value.find('=');
            if (eq == std::string_view::npos)
                return std::unexpected("--set takes HOST_ID=VALUE, not " + std::string(value));
            const auto id = platform::parse_whole_argument("--set HOST_ID", value.substr(0, eq), 0, k_max_host_id);
            if (!id) return std::unexpected(to_string(id.error()));
            // Values are normalised.
            const auto x = platform::parse_real_argument("--set VALUE", value.substr(eq + 1), 0.0, 1.0);
            if (!x) return std::unexpected(to_string(x.error()));
            o.sets.emplace_back(static_cast<std::uint32_t>(*id), static_cast<float>(*x));
        } else {
            return std::unexpected("unknown option " + std::string(flag));
        }
    }
    if (o.input.empty() || o.output.empty()) return std::unexpected("--input and --output are required");
    // The two has_value results differ exactly when one flag was given without the other.
    if (o.ir_root.has_value() != o.ir_ordinal.has_value()) {
        return std::unexpected("--ir-root and --ir-ordinal go together");
    }
    return o;
}

// Planar stereo. Both vectors must have the same length, because write_output counts frames on the
// left one and indexes the right one with the same number.
struct Audio {
    std::uint32_t rate = 0;
    std::vector<float> left, right;
};

// Loads the whole file, checks that its format suits the chain, then splits the interleaved
// samples into two float sides. Every failure message carries the path.
std::expected<Audio, std::string> read_input(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path);
    std::vector<std::uint8_t> bytes;
    char c;
    while (bytes.size() <= k_input_limit && in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    // The loop above stops one byte past the limit, so a file of exactly 256 MiB passes and a
    // larger one is detected without being read to its end.
    if (bytes.size() > k_input_limit) return std::unexpected(path + " is larger than 256 MiB");
    const auto reader = platform::WavReader::open(bytes);
    if (!reader) return std::unexpected(path + " is not a readable WAV file: " + to_string(reader.error()));
    const auto& f = reader->format();
    if (f.channels != 1 && f.channels != 2) return std::unexpected(path + ": 1 or 2 channels are read");
    if (!orvel_core::is_supported_sample_rate(f.sample_rate_hz)) {
        return std::unexpected(path + ": the chain runs at 44100, 48000, 88200 or 96000 Hz");
    }
    // Float samples are fetched through float32_bits below, so another float width has to be
    // turned away here.
    if (f.kind == platform::WavSampleKind::Float && f.bits_per_sample != 32) {
        return std::unexpected(path + ": only 32-bit float samples are read");
    }
    // The division drops an incomplete last frame: 7 declared samples in stereo give 3 frames, and
    // the loop below reads only 6 samples.
    const std::uint64_t frames = f.declared_samples / f.channels;
    Audio audio{f.sample_rate_hz, std::vector<float>(frames), std::vector<float>(frames)};
    // Maps integer samples to -1.0 up to just under 1.0. At 16 bits the divisor is 32768, so
    // -32768 becomes -1.0 and 32767 about 0.99997. Float samples bypass it.
    const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (f.bits_per_sample - 1));
    // Here i counts interleaved samples, not frames. In stereo, sample 5 is odd and lands in
    // right[2]; in mono every sample goes to the left side.
    for (std::uint64_t i = 0; i < frames * f.channels; ++i) {
        std::optional<float> v;
        if (f.kind == platform::WavSampleKind::Float) {
            if (const auto bits = reader->float32_bits(i)) v = std::bit_cast<float>(*bits);
        } else if (const auto s = reader->integer_sample(i)) {
            v = static_cast<float>(static_cast<double>(*s) * scale);
        }
        // A sample the reader cannot supply fails the whole file, so a truncated recording is not
        // rendered as if it were shorter.
        if (!v) return std::unexpected(path + ": the data ends before its declared length");
        (f.channels == 1 || i % 2 == 0 ? audio.left : audio.right)[i / f.channels] = *v;
    }
    if (f.channels == 1) audio.right = audio.left;
    return audio;
}

// Builds the complete 32-bit float stereo WAV in memory and writes it in one go, replacing an
// existing file.
std::expected<void, std::string> write_output(const std::string& path, std::uint32_t rate, const Audio& audio) {
    std::vector<std::uint8_t> b;
    // Appends the low bytes of v, least significant first, as RIFF requires: put(16, 4) appends
    // 16, 0, 0, 0.
    const auto put = [&b](std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    const auto tag = [&b](std::string_view t) { b.insert(b.end(), t.begin(), t.end()); };
    // Two floats make 8 bytes per frame. The input limit leaves room in 32 bits: even at one byte
    // per mono sample, 268435456 frames need 2147483648 bytes before the latency is added.
    const auto data = static_cast<std::uint32_t>(audio.left.size() * 8);
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36.
    put(36 + data, 4);
    tag("WAVEfmt ");
    put(16, 4);
    // Format tag 3 is IEEE float; the next field is the channel count.
    put(3, 2);
    put(2, 2);
    put(rate, 4);
    // Bytes per second, 384000 at 48000 Hz, followed by the 8-byte frame size and the 32 bits per
    // sample.
    put(rate * 8, 4);
    put(8, 2);
    put(32, 2);
    tag("data");
    put(data, 4);
    for (std::size_t k = 0; k < audio.left.size(); ++k) {
        put(std::bit_cast<std::uint32_t>(audio.left[k]), 4);
        put(std::bit_cast<std::uint32_t>(audio.right[k]), 4);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // One test covers opening, writing and flushing, because a stream that failed to open or write
    // keeps its error state through the later calls.
    if (!out.flush()) return std::unexpected("cannot write " + path);
    return {};
}

// Prepares the bank for the same format as the chain that will take it over, and prints which
// cabinet was chosen. The user path goes from library to selected state to recalled bank, each
// step needing the one before.
std::expected<PreparedBriskoFullCabBank, std::string> cabinet(const Options& o, const orvel_core::AudioSpec& format) {
    if (!o.ir_root) {
        auto bank = prepare_brisko_full_factory_cab_bank(o.factory_cab, format);
        if (!bank) return std::unexpected("cannot prepare the factory cabinet: " + to_string(bank.error()));
        std::cout << "cabinet: factory cabinet " << o.factory_cab << "\n";
        return std::move(*bank);
    }
    auto library = BriskoFullManagedIrLibrary::open(*o.ir_root);
    if (!library) return std::unexpected("cannot open the IR library: " + to_string(library.error()));
    const auto state = library->select_user_ir_state(BriskoFullControlState{}, *o.ir_ordinal);
    if (!state) return std::unexpected("cannot select the ordinal: " + to_string(state.error()));
    auto recalled = library->prepare_recalled_user_cab(*state, format.sample_rate_hz(), format.max_block_frames());
    if (!recalled) return std::unexpected("cannot prepare the user cabinet: " + to_string(recalled.error()));
    // The ordinal is taken from the prepared bank, so the line reports what was loaded and not
    // merely what was asked for.
    std::cout << "cabinet: user ordinal " << recalled->bank.membership().ordinal << "\n";
    return std::move(recalled->bank);
}

// CPU time of the whole process across its threads, not wall-clock time, so waiting for the disk
// or for other programs does not count.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::expected<void, std::string> render(const Options& o) {
    auto input = read_input(o.input);
    if (!input) return std::unexpected(input.error());
    // The result is dereferenced without a test, which relies on read_input having refused
    // unsupported rates; block size and channel count are fixed.
    const auto format = *orvel_core::AudioSpec::create(input->rate, k_block, 2);
    auto bank = cabinet(o, format);
    if (!bank) return std::unexpected(bank.error());
    auto mailbox = prepare_brisko_full_cab_mailbox(format);
    if (!mailbox) return std::unexpected("cannot prepare the cab mailbox: " + to_string(mailbox.error()));
    // The control half stays in this function while the audio half moves into the chain. Being
    // declared before the chain, it is destroyed after it.
    CabControl control(std::move(mailbox->control));
    AmpCabSessionConfig config;
    config.amp_channels.channel = o.channel.value_or(0);
    auto chain = BriskoFullAmpCabChain::prepare(format, config, std::move(mailbox->audio), std::move(*bank));
    if (!chain) return std::unexpected("cannot prepare the chain: " + to_string(chain.error()));
    // Applied in command-line order before the first block, so for a repeated id the last value is
    // applied last. An id or value that gives no live control ends the render before any output is
    // written.
    for (const auto& [id, value] : o.sets) {
        const auto live = BriskoFullLiveControl::from_parameter_id(id, value);
        if (!live) return std::unexpected("--set " + platform::to_text(id) + ": " + to_string(live.error()));
        chain->apply_live_control(*live);
    }
    const std::uint64_t latency = chain->latency_frames();
    // The added silence pushes the last input frames out through the chain's delay. The delay at
    // the start stays in the output: 1000 frames with a latency of 64 would give 1064.
    input->left.resize(input->left.size() + latency, 0.0f);
    input->right.resize(input->right.size() + latency, 0.0f);
    // Started after loading and preparation, so only block processing is measured.
    const double start = cpu_seconds();
    for (std::size_t at = 0; at < input->left.size(); at += k_block) {
        // The last block may be short: 1000 frames run as 256, 256, 256 and 232.
        const std::size_t n = std::min<std::size_t>(k_block, input->left.size() - at);
        // The result overwrites the input, so after the loop the input vectors hold the rendered
        // audio that write_output stores.
        const auto done = chain->process_planar_in_place(std::span(input->left).subspan(at, n),
                                                         std::span(input->right).subspan(at, n));
        if (!done) return std::unexpected("a block was refused: " + to_string(done.error()));
    }
    const double spent = cpu_seconds() - start;
    // The length includes the latency padding, since those frames were processed too. Spending 0.5
    // s on 10 s of audio prints 0.05.
    const double seconds = static_cast<double>(input->left.size()) / input->rate;
    std::cout << "latency: " << latency << " frames\n";
    std::cout << "cpu: " << spent / seconds << " s per s of audio\n";
    return write_output(o.output, input->rate, *input);
}

}  // namespace

namespace {

// Exit status 2 means a bad command line and comes with the usage text; 1 means the render failed.
int run(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "amp_cab_render: " << options.error()
                  << "\nusage: amp_cab_render --input IN.wav --output OUT.wav [--factory-cab N] "
                     "[--ir-root DIR --ir-ordinal K] [--channel C] [--set HOST_ID=VALUE]...\n";
        return 2;
    }
    if (const auto done = render(*options); !done) {
        std::cerr << "amp_cab_render: " << done.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("amp_cab_render", argc, argv, run); }
