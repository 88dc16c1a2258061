#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/capo_live/tests/transpose_test_support.hpp"

namespace capo_live {
namespace {

using test::first_difference;
using test::run;
using test::spec_at;
using test::Stereo;

constexpr int k_partials = 6;

// A held note of six partials (amplitude 0.1 / h, decaying slowly).
std::vector<double> held_note(std::size_t frames, std::uint32_t rate, double fundamental_hz) {
    std::vector<double> out(frames, 0.0);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double attack = std::min(1.0, t / 0.005);
        for (int h = 1; h <= k_partials; ++h)
            out[n] += attack * std::exp(-0.3 * h * t) * 0.1 / h * std::sin(two_pi * fundamental_hz * h * t + 0.7 * h);
    }
    return out;
}

// Uniform hiss of -75 dBFS RMS from its own sequence.
void add_hiss(std::vector<float>& x, std::uint32_t seed) {
    const double amplitude = std::pow(10.0, -75.0 / 20.0) * std::sqrt(3.0);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v += static_cast<float>(amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
}

std::vector<float> to_float(const std::vector<double>& x) { return {x.begin(), x.end()}; }

// The complex amplitude at f of a Hann-windowed stretch.
std::complex<double> amplitude_at(const std::vector<float>& x, std::size_t from, std::size_t count, double f,
                                  std::uint32_t rate) {
    std::complex<double> sum;
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(two_pi * static_cast<double>(i) / static_cast<double>(count));
        sum +=
            w * static_cast<double>(x[from + i]) * std::polar(1.0, -two_pi * f * static_cast<double>(from + i) / rate);
    }
    return sum;
}

// A note centred between the channels, each channel with its own hiss,
// stays centred: its side is far below its mid, and no partial within 30 dB
// of the strongest loses level when the channels are summed to mono. Each
// stream choosing its partials' output phases on its own turned the small
// differences the hiss makes into a lasting phase split of some partials.
TEST(PreparedTransposeStereo, ACentredNoteWithHissOfItsOwnPerChannelStaysCentred) {
    struct Note {
        const char* name;
        double hz;
    };
    const Note notes[] = {{"A2", 110.0}, {"D3", 146.83}, {"G3", 196.0}, {"E4", 329.63}};
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (int shift : {-2, -5, -12}) {
            for (const Note& note : notes) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << shift << ", " << note.name);
                const auto frames = static_cast<std::size_t>(0.75 * rate);
                const std::vector<float> centre = to_float(held_note(frames, rate, note.hz));
                Stereo input{centre, centre};
                add_hiss(input.left, 1);
                add_hiss(input.right, 2);
                auto transpose = PreparedTranspose::prepare(spec_at(rate), true, static_cast<Shift>(shift));
                const Stereo out = run(transpose, input, 256);

                const auto from = static_cast<std::size_t>(0.4 * rate);
                const auto count = static_cast<std::size_t>(0.32 * rate);
                double side = 0.0, mid = 0.0;
                for (std::size_t n = from; n < from + count; ++n) {
                    const double l = out.left[n], r = out.right[n];
                    side += (l - r) * (l - r);
                    mid += (l + r) * (l + r);
                }
                EXPECT_LT(10.0 * std::log10(side / mid), -30.0);

                const double ratio = std::exp2(shift / 12.0);
                std::complex<double> left[k_partials], right[k_partials];
                double strongest = 0.0;
                for (int h = 0; h < k_partials; ++h) {
                    const double f = ratio * note.hz * (h + 1);
                    left[h] = amplitude_at(out.left, from, count, f, rate);
                    right[h] = amplitude_at(out.right, from, count, f, rate);
                    strongest = std::max(strongest, std::norm(left[h]) + std::norm(right[h]));
                }
                for (int h = 0; h < k_partials; ++h) {
                    if (std::norm(left[h]) + std::norm(right[h]) < 1e-3 * strongest) continue;
                    const double apart = std::abs(left[h]) + std::abs(right[h]);
                    const double loss_db = 20.0 * std::log10(apart / std::abs(left[h] + right[h]));
                    EXPECT_LT(loss_db, 0.5) << "partial " << h + 1;
                }
            }
        }
    }
}

// Channels that hold different notes (hard-panned) are each shifted as
// alone: the left side is the left input's output on its own, bit for bit,
// and each partial of the right side has the level it has when the right
// input is shifted alone (where both notes have a partial in the same bin,
// it may take the left one's phase).
TEST(PreparedTransposeStereo, HardPannedDifferentNotesAreEachShiftedAsAlone) {
    for (std::uint32_t rate : {48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const auto frames = static_cast<std::size_t>(0.6 * rate);
        const double right_hz = 130.81;
        Stereo input{to_float(held_note(frames, rate, 110.0)), to_float(held_note(frames, rate, right_hz))};
        add_hiss(input.left, 3);
        add_hiss(input.right, 4);
        auto pair = PreparedTranspose::prepare(spec_at(rate), true, -5);
        auto left_only = PreparedTranspose::prepare(spec_at(rate), true, -5);
        auto right_only = PreparedTranspose::prepare(spec_at(rate), true, -5);
        const Stereo out = run(pair, input, 300);
        const Stereo ll = run(left_only, {input.left, input.left}, 300);
        const Stereo rr = run(right_only, {input.right, input.right}, 300);
        EXPECT_EQ(first_difference(out.left, ll.left), -1);
        const auto from = static_cast<std::size_t>(0.2 * rate);
        const auto count = static_cast<std::size_t>(0.35 * rate);
        double energy = 0.0, alone_energy = 0.0;
        for (std::size_t n = from; n < from + count; ++n) {
            energy += static_cast<double>(out.right[n]) * out.right[n];
            alone_energy += static_cast<double>(rr.left[n]) * rr.left[n];
        }
        EXPECT_NEAR(10.0 * std::log10(energy / alone_energy), 0.0, 0.1);
        for (int h = 1; h <= k_partials; ++h) {
            const double f = std::exp2(-5.0 / 12.0) * right_hz * h;
            const double level = std::abs(amplitude_at(out.right, from, count, f, rate));
            const double alone = std::abs(amplitude_at(rr.left, from, count, f, rate));
            EXPECT_NEAR(20.0 * std::log10(level / alone), 0.0, 0.2) << "partial " << h;
        }
    }
}

}  // namespace
}  // namespace capo_live
