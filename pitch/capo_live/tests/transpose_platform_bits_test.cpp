#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "pitch/capo_live/prepared_transpose.hpp"
#include "pitch/capo_live/tests/transpose_test_support.hpp"

namespace capo_live {
namespace {

using test::run;
using test::spec_at;
using test::Stereo;

// An E major chord strummed every second on plucked strings (averaging
// delay lines): only additions and multiplications of values the integer
// generator gives exactly, so the input has the same bits on every platform.
Stereo strummed_chord(std::uint32_t rate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const std::uint32_t periods_at_48k[] = {582, 389, 291, 231, 194, 146};  // E2 B2 E3 G#3 B3 E4
    Stereo out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    std::mt19937_64 random(84);
    for (std::size_t s = 0; s < 6; ++s) {
        const std::size_t period = periods_at_48k[s] * rate / 48000;
        const std::size_t offset = s * rate / 80;
        const double gain = 0.2 - 0.01 * static_cast<double>(s);
        const double pan = 0.35 + 0.06 * static_cast<double>(s);
        std::vector<double> line(period + 1, 0.0);
        std::size_t at = 0;
        for (std::size_t n = offset; n < frames; ++n) {
            if ((n - offset) % rate == 0) {
                for (double& v : line) v = static_cast<double>(static_cast<std::int64_t>(random()) >> 11) * 0x1p-52;
            }
            const double value = line[at];
            const std::size_t next = at < period ? at + 1 : 0;
            line[at] = 0.4985 * (value + line[next]);
            at = next;
            out.left[n] += static_cast<float>((1.0 - pan) * gain * value);
            out.right[n] += static_cast<float>(pan * gain * value);
        }
    }
    return out;
}

std::uint64_t fnv1a_of_bits(const Stereo& x) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const auto* channel : {&x.left, &x.right}) {
        for (const float v : *channel) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
            for (int b = 0; b < 32; b += 8) hash = (hash ^ ((bits >> b) & 0xffu)) * 0x100000001b3ull;
        }
    }
    return hash;
}

// The output's bits, pinned from the Linux build: the Windows build must
// give the same, as every other build. Two seconds of each case are enough
// for the C runtimes' different last bits (in sines, cosines, magnitudes and
// the transforms' roots) to reach the output, had any of them stayed on the
// stream's path. A deliberate change of the stream's numerics re-pins these
// from Linux; every other platform must then agree.
TEST(PreparedTransposeBits, SameOutputBitsOnEveryPlatform) {
    struct Case {
        std::uint32_t rate;
        int shift;
        std::uint64_t digest;
    };
    const Case cases[] = {{48000, -2, 0x3f0f872f465a32bcull}, {96000, -12, 0x852074406d638913ull}};
    for (const Case& c : cases) {
        auto transpose = PreparedTranspose::prepare(spec_at(c.rate), true, static_cast<Shift>(c.shift));
        const Stereo out = run(transpose, strummed_chord(c.rate, 2.0), 512);
        const std::uint64_t digest = fnv1a_of_bits(out);
        EXPECT_EQ(digest, c.digest) << c.rate << " Hz, " << c.shift << ": 0x" << std::hex << digest;
    }
}

}  // namespace
}  // namespace capo_live
