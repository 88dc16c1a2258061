// How well the pitch tracker reads, at 44.1 and 48 kHz:
//
//   halvorn_sweep [--phrases | --aubio | --chromatic] [seconds per note, default 0.5]
//
// Without a mode: the semitone sweep E2..E6 (a fresh tracker per sine of
// amplitude 0.5), per frequency band the worst deviation of the reported
// frequency from the true one in cents and how the notes were read.
// --phrases: the plucked phrases of the plug-in tests, per phrase the notes
// the plug-in would publish, how many were wrong, and the worst deviation of
// the settled readings (from 250 ms after each onset to the note's end).
// --aubio: both tables side by side with `aubio pitch -m yinfft` (Debian
// aubio-tools) run on the same audio, written to WAV files in a temporary
// folder; aubio's frames are scored like our analyses.
// --chromatic: the sweep E1..E6 through the DSP core's chromatic tuner
// (orvel_core::PreparedChromaticTuner) instead, in its own bands.

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "pitch/core/chromatic_tuner.hpp"
#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"
#include "platform/number_argument.hpp"
#include "plugin/lib/quorl.hpp"
#include "plugin/lib/tests/phrase_table.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

using quorl::testing::PhraseScore;
using quorl::testing::RenderedPhrase;

// Both ends are inclusive, so the sweep covers 49 semitones. sweep_aubio turns a position in the
// audio back into a note by counting up from k_lowest_note, so the rendering loop and that lookup
// must keep the same start.
constexpr int k_lowest_note = 40;   // E2
constexpr int k_highest_note = 88;  // E6
// Passed to aubio and also subtracted from a frame's end to find where its buffer began, so
// command and scoring must share one value.
constexpr std::size_t k_aubio_buffer = 2048;
constexpr std::size_t k_aubio_hop = 256;

// Running score of the readings whose true frequency falls in the band. A reading is filed by the
// tone that was played, so a 220 Hz tone read as 440 Hz counts against the band holding 220 Hz.
struct Band {
    const char* name;
    double low_hz, high_hz;  // [low, high)
    double worst_cents = 0.0;
    double worst_at_hz = 0.0;
    // These count readings, not distinct notes: one tone adds one per analysis. notes stays equal
    // to right_note + wrong_note + rejected.
    int notes = 0, right_note = 0, wrong_note = 0, rejected = 0;

    void add(double hz, int midi, std::optional<double> reading_hz, std::optional<int> reading_note) {
        notes += 1;
        // A reading without a frequency counts as rejected and leaves the worst deviation alone.
        if (!reading_hz) {
            rejected += 1;
            return;
        }
        // Signed cents, 1200 to the octave: 445 Hz read for a true 440 Hz gives about +19.6, and a
        // reading an octave too low gives -1200.
        const double error = 1200.0 * std::log2(*reading_hz / hz);
        // Magnitudes are compared but the signed value is kept, so the table can show sharp or
        // flat. On a tie the earlier reading stays.
        if (std::fabs(error) > std::fabs(worst_cents)) {
            worst_cents = error;
            worst_at_hz = hz;
        }
        // An empty reading_note compares unequal to midi and would count as wrong.
        if (reading_note == midi) {
            right_note += 1;
        } else {
            wrong_note += 1;
        }
    }
};

// Ranges join without gaps and the last one is open upwards in effect. Our table and aubio's are
// printed side by side by index, so both must come from this list in this order.
std::vector<Band> bands() {
    return {{"E2..250 Hz", 0, 250},
            {"250..500 Hz", 250, 500},
            {"500..1000 Hz", 500, 1000},
            {"1000..1200 Hz", 1000, 1200},
            {"1200 Hz..E6", 1200, 1e9}};
}

// Returns a reference into the caller's table so that add() changes it in place. A frequency
// outside the listed ranges lands in the last band.
Band& band_of(std::vector<Band>& table, double hz) {
    for (Band& b : table) {
        if (hz >= b.low_hz && hz < b.high_hz) return b;
    }
    return table.back();
}

// Equal temperament around note 69 at 440 Hz: note 40 gives about 82.41 Hz and note 88 about
// 1318.5 Hz. The divisor 12.0 keeps the fraction that an integer division would drop.
double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// The phase is computed afresh from n in double precision instead of being summed up, so rounding
// does not build up over a long tone and shift its frequency.
std::vector<float> sine(double hz, double rate, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
    }
    return out;
}

// The note number a frequency rounds to.
int nearest_note(double hz) { return static_cast<int>(std::lround(12.0 * std::log2(hz / 440.0) + 69.0)); }

// Our tracker over `samples` in hops of one analysis; calls
// sink(end frame, window frames, measured frames, reading) after every
// analysis (its frequency comes from the newest 256 decimated samples' worth
// of audio and one period before them).
template <typename Sink>
void run_tracker(std::uint32_t rate, const std::vector<float>& samples, Sink&& sink) {
    auto tracker = halvorn_tuner::BriskoFullPitchTracker::prepare(rate);
    // The tuner works on decimated audio, so hop and window are multiplied back into input frames,
    // the unit the scoring uses.
    const std::size_t hop = 128 * tracker->tuner().decimation();
    const std::size_t window = 1024 * tracker->tuner().decimation();
    std::uint64_t seen = 0;
    for (std::size_t at = 0; at < samples.size(); at += hop) {
        // The last hop may be shorter; clipping it keeps subspan within the samples.
        const std::size_t n = std::min(hop, samples.size() - at);
        tracker->observe_block(std::span<const float>(samples).subspan(at, n));
        // The counter only moves when an analysis has run. Without this test, a block that
        // completes none would have the previous reading scored again.
        if (tracker->tuner().analyses() == seen) continue;
        seen = tracker->tuner().analyses();
        const auto& r = tracker->reading();
        // One period in input frames, rounded down: 44100 / 110 gives 400. A frequency of 0 gives
        // 0 and avoids the division.
        const std::size_t period = r.frequency_hz > 0.0f ? static_cast<std::size_t>(rate / r.frequency_hz) : 0;
        sink(at + n, window,
             halvorn_tuner::PreparedHalvornTuner::k_recent_decimated * tracker->tuner().decimation() + period, r);
    }
}

// run_tracker prepares a new tracker for each tone, so the first readings of a note carry nothing
// over from the one before.
std::vector<Band> sweep_ours(std::uint32_t rate, double seconds) {
    std::vector<Band> table = bands();
    for (int midi = k_lowest_note; midi <= k_highest_note; ++midi) {
        const double hz = note_hz(midi);
        run_tracker(rate, sine(hz, rate, static_cast<std::size_t>(seconds * rate)),
                    [&](std::size_t, std::size_t, std::size_t, const halvorn_tuner::PitchReading& r) {
                        // Both stay empty when the tracker reports no note, which Band::add counts
                        // as rejected.
                        std::optional<double> reading_hz;
                        std::optional<int> reading_note;
                        if (r.has_note()) {
                            reading_hz = r.frequency_hz;
                            // Turns octave and pitch class into the numbering of note_hz: octave
                            // 4, class 9 gives (4 + 1) * 12 + 9 = 69.
                            reading_note = (r.octave + 1) * 12 + r.pitch_class;
                        }
                        band_of(table, hz).add(hz, midi, reading_hz, reading_note);
                    });
    }
    return table;
}

// One tracker hears the whole phrase, so unlike in the sweep its state carries over from note to
// note and the transitions are scored too.
PhraseScore phrase_ours(const RenderedPhrase& phrase) {
    PhraseScore score;
    run_tracker(static_cast<std::uint32_t>(phrase.rate), phrase.samples,
                [&](std::size_t end, std::size_t window, std::size_t measured, const halvorn_tuner::PitchReading& r) {
                    const auto word = quorl::note_word(r, 0);
                    std::optional<int> published;
                    // The note number sits above the low 8 bits of the word: 0x4500 shifts down to
                    // 69.
                    if (word) published = static_cast<int>(*word >> 8);
                    // Published note and measured frequency are decided separately, the first by
                    // note_word and the second by has_note, so the score can receive one without
                    // the other.
                    score.add(phrase, end, end, window, measured, published,
                              r.has_note() ? std::optional<double>(r.frequency_hz) : std::nullopt);
                });
    return score;
}

// Same scoring as sweep_ours, but with band edges at 470 and 930 Hz and a start at note 28 (about
// 41.2 Hz), so its rows cannot be paired with those of bands().
std::vector<Band> sweep_chromatic(std::uint32_t rate, double seconds) {
    std::vector<Band> table = {{"E1..250 Hz", 0, 250},
                               {"250..470 Hz", 250, 470},
                               {"470..930 Hz", 470, 930},
                               {"930..1200 Hz", 930, 1200},
                               {"1200 Hz..E6", 1200, 1e9}};
    const auto spec = orvel_core::AudioSpec::create(rate, 512, 1).value();
    for (int midi = 28; midi <= k_highest_note; ++midi) {
        const double hz = note_hz(midi);
        // Prepared inside the loop so that each tone meets a tuner without history.
        auto tuner = orvel_core::PreparedChromaticTuner::prepare(spec);
        const std::vector<float> samples = sine(hz, rate, static_cast<std::size_t>(seconds * rate));
        const std::size_t hop = 128 * tuner.decimation();
        std::uint64_t seen = 0;
        for (std::size_t at = 0; at < samples.size(); at += hop) {
            tuner.observe_block(std::span<const float>(samples).subspan(at, std::min(hop, samples.size() - at)));
            // As in run_tracker, a block that finishes no analysis must not score the old reading
            // twice.
            if (tuner.analyses() == seen) continue;
            seen = tuner.analyses();
            std::optional<double> reading_hz;
            std::optional<int> reading_note;
            if (tuner.has_note()) {
                reading_hz = tuner.frequency_hz();
                reading_note = (tuner.octave() + 1) * 12 + tuner.pitch_class();
            }
            band_of(table, hz).add(hz, midi, reading_hz, reading_note);
        }
    }
    return table;
}

// ---- aubio ----

struct AubioFrame {
    // Counted from the start of the audio handed to aubio, so end minus the buffer length is the
    // first frame analysed.
    std::size_t end;  // frames heard when the analysis ran
    double hz;        // 0: no pitch
};

// Writes mono, so frames and samples are the same number. False means the file could not be opened
// or not all frames were written.
bool write_wav(const std::string& path, const std::vector<float>& samples, double rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    // Float samples reach aubio without being rounded to integers, so both programs judge the same
    // values.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    // Closing completes the header and flushes the data, which has to happen before aubio opens
    // the file.
    sf_close(file);
    return ok;
}

// aubio's frame at time t analysed the buffer that ends one hop later.
std::optional<std::vector<AubioFrame>> run_aubio(const std::string& dir, const std::vector<float>& samples,
                                                 double rate) {
    // Each call overwrites the same file. That works because calls run one after the other and
    // pclose waits for aubio to finish before the next write.
    const std::string wav = dir + "/input.wav";
    if (!write_wav(wav, samples, rate)) return std::nullopt;
    // With -T samples the time column is a sample count, which the parsing below relies on.
    // aubio's own messages are dropped; failure is judged by exit status.
    const std::string command = "aubio pitch -m yinfft -T samples -B " + std::to_string(k_aubio_buffer) + " -H " +
                                std::to_string(k_aubio_hop) + " -i '" + wav + "' 2>/dev/null";
    // popen starts a shell, so a missing aubio does not give a null pipe here; it shows as a
    // nonzero status from pclose.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::vector<AubioFrame> frames;
    double t = 0.0, hz = 0.0;
    // Stops at the end of the output or at the first line that does not begin with two numbers.
    while (std::fscanf(pipe, "%lf %lf", &t, &hz) == 2) {
        // The stamp is moved to the end of the hop: 0 becomes 256, and 1792 becomes 2048, the
        // first frame with a full buffer.
        frames.push_back({static_cast<std::size_t>(t) + k_aubio_hop, hz});
    }
    const int status = pclose(pipe);
    // An exit status of 0 without any frame counts as failure too, so the tables never show an
    // empty run as a result.
    if (status != 0 || frames.empty()) return std::nullopt;
    return frames;
}

// The sweep's sines one after the other with a quarter second of silence
// between them; only frames whose whole buffer lies inside a tone count.
std::optional<std::vector<Band>> sweep_aubio(const std::string& dir, std::uint32_t rate, double seconds) {
    // At 0.5 s and 44100 Hz a tone is 22050 frames and the stride 33075, so tone k starts at k *
    // 33075.
    const auto tone = static_cast<std::size_t>(seconds * rate);
    const std::size_t stride = tone + rate / 4;
    std::vector<float> samples;
    for (int midi = k_lowest_note; midi <= k_highest_note; ++midi) {
        std::vector<float> s = sine(note_hz(midi), rate, tone);
        // Pads each tone with silence to exactly one stride, which makes the division below find
        // the right tone.
        s.resize(stride, 0.0f);
        samples.insert(samples.end(), s.begin(), s.end());
    }
    const auto frames = run_aubio(dir, samples, rate);
    if (!frames) return std::nullopt;
    std::vector<Band> table = bands();
    for (const AubioFrame& f : *frames) {
        // The buffer would reach back before the first sample, and the unsigned subtraction below
        // would wrap.
        if (f.end < k_aubio_buffer) continue;
        const std::size_t start = f.end - k_aubio_buffer;
        const std::size_t k = start / stride;
        // One test rejects both buffers that run over the end of a tone and those that start in
        // the silence. For k = 1 in the example above, the end may be at most 33075 + 22050 =
        // 55125. At 0.05 s and 44100 Hz a tone has 2205 frames, so at most one buffer position per
        // tone fits.
        if (f.end > k * stride + tone) continue;
        const int midi = k_lowest_note + static_cast<int>(k);
        // Guards against a frame that starts past the last stride, for which no note was rendered.
        if (midi > k_highest_note) continue;
        const double hz = note_hz(midi);
        // aubio gives only a frequency, so its note is the nearest semitone: up to 50 cents off
        // still counts as right.
        band_of(table, hz).add(hz, midi, f.hz > 0.0 ? std::optional<double>(f.hz) : std::nullopt,
                               f.hz > 0.0 ? std::optional<int>(nearest_note(f.hz)) : std::nullopt);
    }
    return table;
}

std::optional<PhraseScore> phrase_aubio(const std::string& dir, const RenderedPhrase& phrase) {
    const auto frames = run_aubio(dir, phrase.samples, phrase.rate);
    if (!frames) return std::nullopt;
    PhraseScore score;
    for (const AubioFrame& f : *frames) {
        // Skips buffers that are not filled entirely with the phrase, at its start and at its end.
        if (f.end < k_aubio_buffer || f.end > phrase.samples.size()) continue;
        const bool voiced = f.hz > 0.0;
        // The whole buffer is given as the measured stretch as well, whereas run_tracker reports a
        // shorter one for our tracker.
        score.add(phrase, f.end, f.end, k_aubio_buffer, k_aubio_buffer,
                  voiced ? std::optional<int>(nearest_note(f.hz)) : std::nullopt,
                  voiced ? std::optional<double>(f.hz) : std::nullopt);
    }
    return score;
}

void print_sweep_header(std::uint32_t rate, double seconds) {
    std::printf("%u Hz, %.2f s per semitone, amplitude 0.5\n", rate, seconds);
}

void print_band(const char* who, const Band& b) {
    // Without an accepted reading the worst deviation is still its initial 0, which would look
    // like a perfect score, so dashes are printed.
    if (b.right_note + b.wrong_note == 0) {
        std::printf("  %-14s %-6s %12s %10s %9d %8d %8d %8d\n", b.name, who, "-", "-", b.notes, b.right_note,
                    b.wrong_note, b.rejected);
        return;
    }
    std::printf("  %-14s %-6s %+12.2f %10.2f %9d %8d %8d %8d\n", b.name, who, b.worst_cents, b.worst_at_hz, b.notes,
                b.right_note, b.wrong_note, b.rejected);
}

// For aubio's row the caller passes an empty name, so it reads as a second line under ours.
// first_wrong comes last because its length is not fixed.
void print_phrase(const char* name, const char* who, const PhraseScore& s) {
    std::printf("  %-20s %-6s %9d %6d %9d %8d %+12.2f  %s\n", name, who, s.published, s.wrong, s.settled,
                s.settled_none, s.worst_cents, s.first_wrong.c_str());
}

// Owns a temporary folder for its lifetime. An empty path is the sign that creation failed, and
// the destructor then removes nothing.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/halvorn_sweep.XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

}  // namespace

namespace {

// Returns 0 on success, 1 when the temporary folder or aubio fails and 2 on a bad argument. Modes
// can be combined: --chromatic wins over the others, and --aubio prints both tables with or
// without --phrases.
int run(int argc, char** argv) {
    bool phrases = false, aubio = false, chromatic = false;
    double seconds = 0.5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--phrases") == 0) {
            phrases = true;
        } else if (std::strcmp(argv[i], "--aubio") == 0) {
            aubio = true;
        } else if (std::strcmp(argv[i], "--chromatic") == 0) {
            chromatic = true;
        } else {
            // Whatever is not a known mode is read as the note length, so a mistyped option ends
            // here with the usage text. If several lengths are given, the last one counts.
            const auto parsed = platform::parse_real_argument("seconds per note", argv[i], 0.05, 60.0);
            if (!parsed) {
                std::fprintf(stderr, "halvorn_sweep: %s\n", to_string(parsed.error()).c_str());
                std::fputs("usage: halvorn_sweep [--phrases | --aubio | --chromatic] [seconds per note]\n", stderr);
                return 2;
            }
            seconds = *parsed;
        }
    }
    if (chromatic) {
        for (const std::uint32_t rate : {44100u, 48000u}) {
            std::printf("chromatic tuner, %u Hz, E1..E6, %.2f s per semitone, amplitude 0.5\n", rate, seconds);
            std::printf("  %-14s %-6s %12s %10s %9s %8s %8s %8s\n", "band", "", "worst cents", "at Hz", "readings",
                        "right", "wrong", "none");
            for (const Band& b : sweep_chromatic(rate, seconds)) print_band("", b);
        }
        return 0;
    }
    // Local to this function, so the early returns below also remove the folder and the WAV in it.
    // A failure to create it matters only when aubio is to run.
    TempDir dir;
    if (aubio && dir.path.empty()) {
        std::fputs("halvorn_sweep: cannot make a temporary folder\n", stderr);
        return 1;
    }
    // The source column stays blank when there is nothing to tell apart.
    const char* ours = aubio ? "ours" : "";
    for (const std::uint32_t rate : {44100u, 48000u}) {
        if (!phrases || aubio) {
            print_sweep_header(rate, seconds);
            std::printf("  %-14s %-6s %12s %10s %9s %8s %8s %8s\n", "band", "", "worst cents", "at Hz", "readings",
                        "right", "wrong", "none");
            const std::vector<Band> mine = sweep_ours(rate, seconds);
            std::optional<std::vector<Band>> theirs;
            if (aubio) {
                theirs = sweep_aubio(dir.path, rate, seconds);
                if (!theirs) {
                    std::fputs("halvorn_sweep: `aubio pitch` failed (Debian package aubio-tools)\n", stderr);
                    return 1;
                }
            }
            // Both tables come from bands(), so index b means the same range in each.
            for (std::size_t b = 0; b < mine.size(); ++b) {
                print_band(ours, mine[b]);
                if (theirs) print_band("aubio", (*theirs)[b]);
            }
        }
        if (phrases || aubio) {
            std::printf("%u Hz, plucked phrases\n", rate);
            std::printf("  %-20s %-6s %9s %6s %9s %8s %12s\n", "phrase", "", "published", "wrong", "settled", "none",
                        "worst cents");
            for (const auto& spec : quorl::testing::phrase_table()) {
                // Rendered once per rate and given to both trackers, so their rows compare the
                // same audio.
                const RenderedPhrase phrase = quorl::testing::render_phrase(spec, rate);
                print_phrase(spec.name, ours, phrase_ours(phrase));
                if (aubio) {
                    const auto theirs = phrase_aubio(dir.path, phrase);
                    if (!theirs) {
                        std::fputs("halvorn_sweep: `aubio pitch` failed (Debian package aubio-tools)\n", stderr);
                        return 1;
                    }
                    print_phrase("", "aubio", *theirs);
                }
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("halvorn_sweep", argc, argv, run); }
