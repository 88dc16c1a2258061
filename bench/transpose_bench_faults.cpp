// The transposer bench's sections on what the shift adds to held notes.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/held_note_faults.hpp"
#include "bench/plucked_chord.hpp"
#include "bench/rubberband_runner.hpp"
#include "bench/transpose_bench.hpp"

namespace quorl_transpose_bench {

using quorl_bench::Signal;

// ---------------------------------------------------------------------------
// What the shift adds to held notes, ours and Rubber Band R3's:
//   stereo_side_mid_db[RATE/SHIFT/NOTE]: <ours> <theirs>   (centred note, own hiss per channel)
//   mono_sum_loss_db[RATE/SHIFT/NOTE]: <ours> <theirs>     (worst partial within 30 dB of the strongest)
//   gap_energy_db[RATE/SHIFT/SIGNAL]: <ours> <theirs> below <ours> <theirs>  (relative to the input's)
//   offset_line_db[RATE/SHIFT]: <ours> <theirs> (input <dB>)
// each followed by the worst over its cases.

namespace {

struct NoteCase {
    const char* name;
    double hz;
};

constexpr NoteCase k_stereo_notes[] = {{"a2", 110.0}, {"d3", 146.83}, {"g3", 196.0}, {"e4", 329.63}};

}  // namespace

void print_held_note_faults() {
    std::printf("\nheld notes lowered (capo_live, rubberband R3):\n");
    double worst_side[2] = {-1e9, -1e9}, worst_loss[2] = {-1e9, -1e9};
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        const std::uint64_t latency = transpose_setup(rate).latency_frames();
        for (int shift : {-2, -5, -12}) {
            const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
            for (const NoteCase& note : k_stereo_notes) {
                for (const bool after_chord : {false, true}) {
                    const Signal in = quorl_bench::centred_hissy_note(rate, note.hz, after_chord, k_seed);
                    const auto ours =
                        quorl_bench::stereo_figures(transposed(in, rate, shift), rate, note.hz, ratio, latency);
                    const auto theirs = quorl_bench::stereo_figures(
                        quorl_bench::rubberband_transposed(in, rate, shift, k_host_block), rate, note.hz, ratio, 0);
                    const auto input = quorl_bench::stereo_figures(in, rate, note.hz, 1.0, 0);
                    const char* variant = after_chord ? "_after_chord" : "";
                    std::printf("stereo_side_mid_db[%u/%d/%s%s]: %.1f %.1f (input %.1f)\n", rate, shift, note.name,
                                variant, ours.side_mid_db, theirs.side_mid_db, input.side_mid_db);
                    std::printf("mono_sum_loss_db[%u/%d/%s%s]: %.2f %.2f (input %.2f)\n", rate, shift, note.name,
                                variant, ours.mono_sum_loss_db, theirs.mono_sum_loss_db, input.mono_sum_loss_db);
                    worst_side[0] = std::max(worst_side[0], ours.side_mid_db);
                    worst_side[1] = std::max(worst_side[1], theirs.side_mid_db);
                    worst_loss[0] = std::max(worst_loss[0], ours.mono_sum_loss_db);
                    worst_loss[1] = std::max(worst_loss[1], theirs.mono_sum_loss_db);
                }
            }
        }
    }
    std::printf("stereo_side_mid_db: %.1f %.1f\n", worst_side[0], worst_side[1]);
    std::printf("mono_sum_loss_db: %.2f %.2f\n", worst_loss[0], worst_loss[1]);
    print_gap_faults(false);
    print_offset_faults();
}

// The energy between the partials of held low chords and below the lowest
// one. `quick` (--only=gaps_quick, for iterating on the shifter) measures
// 48 kHz alone and leaves Rubber Band out: its column repeats ours.
void print_gap_faults(bool quick) {
    struct GapCase {
        const char* name;
        std::vector<double> fundamentals_hz;
        bool plucked;
        std::uint32_t seed_offset = 0;
    };
    // The second voicing of each kind (its own strings and seed) shows whether
    // a change holds beyond the phases of the first.
    const GapCase gaps[] = {{"two_strings", {110.0, 164.81}, false},
                            {"low_chord", {82.41, 123.47, 164.81, 207.65, 246.94, 329.63}, false},
                            {"low_chord_d", {73.42, 110.0, 146.83, 220.0, 293.66}, false, 1},
                            {"plucked_chord", {98.00, 123.47, 146.83, 196.00, 246.94, 392.00}, true},
                            {"plucked_e_chord", {82.41, 123.47, 164.81, 207.65, 246.94, 329.63}, true, 1}};
    double worst_gap[2] = {-1e9, -1e9}, worst_below[2] = {-1e9, -1e9};
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        if (quick && rate != 48000u) continue;
        const std::uint64_t latency = transpose_setup(rate).latency_frames();
        for (const GapCase& g : gaps) {
            const std::uint32_t seed = k_seed + g.seed_offset;
            const Signal in = !g.plucked           ? quorl_bench::held_low_chord(rate, g.fundamentals_hz, seed)
                              : g.seed_offset == 0 ? material(rate)
                                                   : quorl_bench::strummed_chord(rate, 2.0, g.fundamentals_hz, seed);
            const std::vector<double> partials = g.plucked ? quorl_bench::plucked_partials(rate, g.fundamentals_hz)
                                                           : quorl_bench::held_partials(g.fundamentals_hz);
            const double from_s = 0.3;
            const auto input = quorl_bench::gap_figures(in, rate, partials, 1.0, 0, from_s);
            for (int shift : {-2, -5, -12}) {
                const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
                const auto ours =
                    quorl_bench::gap_figures(transposed(in, rate, shift), rate, partials, ratio, latency, from_s);
                const auto theirs =
                    quick ? ours
                          : quorl_bench::gap_figures(quorl_bench::rubberband_transposed(in, rate, shift, k_host_block),
                                                     rate, partials, ratio, 0, from_s);
                const double o = ours.between_db - input.between_db, t = theirs.between_db - input.between_db;
                const double ob = ours.below_db - input.below_db, tb = theirs.below_db - input.below_db;
                std::printf("gap_energy_db[%u/%d/%s]: %.1f %.1f below %.1f %.1f (input %.1f, below %.1f)\n", rate,
                            shift, g.name, o, t, ob, tb, input.between_db, input.below_db);
                worst_gap[0] = std::max(worst_gap[0], o);
                worst_gap[1] = std::max(worst_gap[1], t);
                worst_below[0] = std::max(worst_below[0], ob);
                worst_below[1] = std::max(worst_below[1], tb);
            }
        }
    }
    std::printf("gap_energy_db: %.1f %.1f below %.1f %.1f\n", worst_gap[0], worst_gap[1], worst_below[0],
                worst_below[1]);
}

// Where the gap energy of one chord sits: the output's energy between the
// partials, 20-200 Hz, in bands of 5 Hz, next to that of the chord ideally
// shifted (the same partials at ratio times their frequencies; held chords
// only) and to the input's energy between its own partials in the same band,
// each over its whole spectrum's energy; then the totals as in the gap table,
// ours and the ideal's over the input's (--only=gap_where[:RATE[:SHIFT[:CASE]]],
// by default 44100, -5 and the held low D chord; CASE e is the held low E
// chord, p the strummed E chord of the gap table). The ideal column is what
// the gap figures leave to a perfect shifter: the lowered partials lie closer
// together, so more of their skirts fall between them. Then when it sits: the
// energy between the partials and below the lowest one over the whole, both
// channels, in half seconds starting every 0.1 s, ours then the input's.
void print_gap_where(std::uint32_t rate, int shift, char chord) {
    const bool e_chord = chord == 'e' || chord == 'p', plucked = chord == 'p';
    const std::vector<double> fundamentals_hz = e_chord
                                                    ? std::vector<double>{82.41, 123.47, 164.81, 207.65, 246.94, 329.63}
                                                    : std::vector<double>{73.42, 110.0, 146.83, 220.0, 293.66};
    const std::uint32_t seed = k_seed + (e_chord && !plucked ? 0 : 1);
    const Signal in = plucked ? quorl_bench::strummed_chord(rate, 2.0, fundamentals_hz, seed)
                              : quorl_bench::held_low_chord(rate, fundamentals_hz, seed);
    const std::vector<double> partials =
        plucked ? quorl_bench::plucked_partials(rate, fundamentals_hz) : quorl_bench::held_partials(fundamentals_hz);
    const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
    const std::uint64_t latency = transpose_setup(rate).latency_frames();
    const Signal out = transposed(in, rate, shift);
    // A strummed chord has no ideal here: its column repeats ours.
    const Signal ideal = plucked ? out : quorl_bench::held_low_chord(rate, fundamentals_hz, seed, ratio);
    const auto start_in = static_cast<std::size_t>(0.3 * rate);
    const quorl_bench::StretchSpectrum si = quorl_bench::stretch_spectrum(in.left, start_in, rate, rate);
    const quorl_bench::StretchSpectrum so = quorl_bench::stretch_spectrum(out.left, start_in + latency, rate, rate);
    const quorl_bench::StretchSpectrum sd =
        quorl_bench::stretch_spectrum(ideal.left, start_in + (plucked ? latency : 0), rate, rate);
    auto total = [](const quorl_bench::StretchSpectrum& s) {
        double t = 0.0;
        for (const auto& b : s.bins) t += std::norm(b);
        return t;
    };
    const double ti = total(si), to = total(so), td = total(sd);
    std::printf(
        "\nwhere the gap energy sits (%u Hz, %d, %s chord; dB of the whole: ours, the chord ideally shifted, "
        "the input between its own partials):\n",
        rate, shift,
        plucked   ? "strummed E"
        : e_chord ? "E"
                  : "D");
    double between[3] = {}, below[3] = {};  // ours, ideal, input
    const double lowest[3] = {ratio * partials.front(), ratio * partials.front(), partials.front()};
    for (double lo = 20.0; lo < 200.0; lo += 5.0) {
        double e[3] = {};
        for (std::size_t b = 0; b < so.bins.size(); ++b) {
            const double f = static_cast<double>(b) * so.bin_hz;
            if (f < lo || f >= lo + 5.0) continue;
            bool near_out = false, near_in = false;
            for (double p : partials) {
                near_out = near_out || std::abs(f - ratio * p) <= 4.0;
                near_in = near_in || std::abs(f - p) <= 4.0;
            }
            const double energies[3] = {near_out ? 0.0 : std::norm(so.bins[b]), near_out ? 0.0 : std::norm(sd.bins[b]),
                                        near_in ? 0.0 : std::norm(si.bins[b])};
            for (int j = 0; j < 3; ++j) {
                e[j] += energies[j];
                if (f < lowest[j]) below[j] += energies[j];
            }
        }
        for (int j = 0; j < 3; ++j) between[j] += e[j];
        std::string marks;
        for (double p : partials)
            if (ratio * p >= lo && ratio * p < lo + 5.0) marks += " " + std::to_string(static_cast<int>(p)) + "*r";
        std::printf("  %5.0f-%5.0f Hz: ours %7.1f ideal %7.1f input %7.1f%s\n", lo, lo + 5.0,
                    10.0 * std::log10(e[0] / to + 1e-30), 10.0 * std::log10(e[1] / td + 1e-30),
                    10.0 * std::log10(e[2] / ti + 1e-30), marks.c_str());
    }
    const double input_between = 10.0 * std::log10(between[2] / ti), input_below = 10.0 * std::log10(below[2] / ti);
    std::printf("  left channel over the input's: ours %.1f below %.1f, ideal %.1f below %.1f\n",
                10.0 * std::log10(between[0] / to) - input_between, 10.0 * std::log10(below[0] / to) - input_below,
                10.0 * std::log10(between[1] / td) - input_between, 10.0 * std::log10(below[1] / td) - input_below);
    std::printf("when (half seconds from t; between and below, dB of the whole, ours then input's):\n");
    const auto count = static_cast<std::size_t>(0.5 * rate);
    for (int tenth = 0; tenth <= 10; ++tenth) {
        const double t = 0.1 * tenth;
        const auto from = static_cast<std::size_t>(t * rate);
        const auto fo = quorl_bench::gap_figures_over(out, rate, partials, ratio, from + latency, count);
        const auto fi = quorl_bench::gap_figures_over(in, rate, partials, 1.0, from, count);
        std::printf("  %.1f-%.1f s: between %6.1f %6.1f (%+5.1f)  below %6.1f %6.1f (%+5.1f)\n", t, t + 0.5,
                    fo.between_db, fi.between_db, fo.between_db - fi.between_db, fo.below_db, fi.below_db,
                    fo.below_db - fi.below_db);
    }
}

// The line a fading offset leaves.
void print_offset_faults() {
    double worst_line[2] = {-1e9, -1e9};
    constexpr double string_hz = 98.0;
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        const std::uint64_t latency = transpose_setup(rate).latency_frames();
        const Signal in = quorl_bench::plucked_offset_string(rate, string_hz, k_seed);
        // At -12 the line would sit on the lowered string itself.
        for (int shift : {-1, -2, -5, -7}) {
            const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
            const double ours =
                quorl_bench::offset_line_db(transposed(in, rate, shift), rate, string_hz, ratio, latency);
            const double theirs = quorl_bench::offset_line_db(
                quorl_bench::rubberband_transposed(in, rate, shift, k_host_block), rate, string_hz, ratio, 0);
            const double input = quorl_bench::offset_line_db(in, rate, string_hz, ratio, 0);
            std::printf("offset_line_db[%u/%d]: %.1f %.1f (input %.1f)\n", rate, shift, ours, theirs, input);
            worst_line[0] = std::max(worst_line[0], ours);
            worst_line[1] = std::max(worst_line[1], theirs);
        }
    }
    std::printf("offset_line_db: %.1f %.1f\n", worst_line[0], worst_line[1]);
}

}  // namespace quorl_transpose_bench
