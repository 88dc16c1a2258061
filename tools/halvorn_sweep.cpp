// Semitone sweep E2..E6 through the pitch tracker at 44.1 and 48 kHz: prints,
// per frequency band, the worst deviation of the reported frequency from the
// true one (in cents) and how the notes were read.
//
//   halvorn_sweep [seconds per note, default 0.5]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "pitch/halvorn_tuner/brisko_full_pitch_tracker.hpp"

namespace {

struct Band {
    const char* name;
    double low_hz, high_hz;  // [low, high)
    double worst_cents = 0.0;
    double worst_at_hz = 0.0;
    int notes = 0, right_note = 0, wrong_note = 0, rejected = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    for (const std::uint32_t rate : {44100u, 48000u}) {
        Band bands[] = {{"E2..250 Hz", 0, 250}, {"250..500 Hz", 250, 500}, {"500..1000 Hz", 500, 1000},
                        {"1000..1200 Hz", 1000, 1200}, {"1200 Hz..E6", 1200, 1e9}};
        for (int midi = 40; midi <= 88; ++midi) {
            const double hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
            Band* band = nullptr;
            for (Band& b : bands) {
                if (hz >= b.low_hz && hz < b.high_hz) band = &b;
            }
            auto tracker = halvorn_tuner::BriskoFullPitchTracker::prepare(rate);
            const std::size_t frames = static_cast<std::size_t>(seconds * rate);
            const std::size_t hop = 128 * tracker->tuner().decimation();
            std::vector<float> block(hop);
            std::size_t n = 0;
            std::uint64_t seen = 0;
            while (n < frames) {
                for (std::size_t i = 0; i < hop; ++i, ++n) {
                    block[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
                }
                tracker->observe_block(block);
                if (tracker->tuner().analyses() == seen) continue;
                seen = tracker->tuner().analyses();
                const auto r = tracker->reading();
                band->notes += 1;
                const double error = 1200.0 * std::log2(r.frequency_hz / hz);
                if (std::fabs(error) > std::fabs(band->worst_cents)) {
                    band->worst_cents = error;
                    band->worst_at_hz = hz;
                }
                if (!r.has_note()) {
                    band->rejected += 1;
                } else if (r.pitch_class == midi % 12 && r.octave == midi / 12 - 1) {
                    band->right_note += 1;
                } else {
                    band->wrong_note += 1;
                }
            }
        }
        std::printf("%u Hz, %.2f s per semitone, amplitude 0.5\n", rate, seconds);
        std::printf("  %-14s %12s %10s %9s %8s %8s %8s\n", "band", "worst cents", "at Hz", "analyses", "right", "wrong",
                    "rejected");
        for (const Band& b : bands) {
            std::printf("  %-14s %+12.2f %10.2f %9d %8d %8d %8d\n", b.name, b.worst_cents, b.worst_at_hz, b.notes,
                        b.right_note, b.wrong_note, b.rejected);
        }
    }
    return 0;
}
