// Writes the nine factory cabinet impulse responses, assets/cabinets/
// factory-1.wav ... factory-9.wav: mono, 24-bit PCM, 48000 Hz. Each is
// deterministic decaying noise shaped like a guitar cabinet: a band of
// roughly 80 Hz to 5 kHz, a low resonance near 100-150 Hz and a presence bump
// near 2-3 kHz, with its own seed, shape and decay, scaled so that its
// magnitude response peaks just below 0 dB (a cabinet never raises the
// level). Files 8 and 9 carry an 18-byte "fmt " chunk and a "JUNK" chunk
// before "data". The output depends only on this program and the C
// library's exp, sin, cos and sqrt, so it reproduces byte for byte.
//
//   cabinet_generator <output directory>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "tools/command_line/tool_main.hpp"

namespace {

constexpr double k_rate = 48000.0;
constexpr double k_peak_db = -0.2;

struct Cabinet {
    std::size_t frames;
    std::uint64_t seed;
    double decay_seconds;  // envelope time constant
    double low_hz;         // low resonance
    double low_gain_db;
    double presence_hz;  // presence bump
    double presence_gain_db;
    double high_cut_hz;  // low-pass corner
    bool extended_fmt;   // 18-byte fmt chunk and a JUNK chunk
};

const Cabinet k_cabinets[9] = {
    {10000, 0x5eed0001, 0.030, 110.0, 6.0, 2400.0, 4.0, 5200.0, false},
    {734, 0x5eed0002, 0.004, 140.0, 5.0, 2800.0, 5.0, 5000.0, false},
    {737, 0x5eed0003, 0.0042, 125.0, 4.0, 2200.0, 3.0, 4600.0, false},
    {749, 0x5eed0004, 0.0045, 100.0, 7.0, 3000.0, 6.0, 5500.0, false},
    {3960, 0x5eed0005, 0.015, 120.0, 5.5, 2600.0, 4.5, 4800.0, false},
    {24000, 0x5eed0006, 0.060, 105.0, 6.5, 2000.0, 3.5, 4200.0, false},
    {24000, 0x5eed0007, 0.070, 150.0, 4.5, 2900.0, 5.5, 5800.0, false},
    {3026, 0x5eed0008, 0.012, 130.0, 6.0, 2500.0, 4.0, 5000.0, true},
    {3026, 0x5eed0009, 0.011, 115.0, 5.0, 2700.0, 5.0, 4900.0, true},
};

// splitmix64: a fixed generator, independent of the standard library's
// distributions.
struct Random {
    std::uint64_t state;
    double uniform() {  // [-1, 1)
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1p-52 - 1.0;
    }
};

// Audio-cookbook biquad, transposed direct form II, in double.
struct Biquad {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    static Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
        return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
    static Biquad high_pass(double f, double q) {
        const double w = 2 * std::numbers::pi * f / k_rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Biquad low_pass(double f, double q) {
        const double w = 2 * std::numbers::pi * f / k_rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
    static Biquad peak(double f, double q, double gain_db) {
        const double a = std::pow(10.0, gain_db / 40.0);
        const double w = 2 * std::numbers::pi * f / k_rate, c = std::cos(w), alpha = std::sin(w) / (2 * q);
        return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }
};

std::vector<double> shaped_response(const Cabinet& cab) {
    Random random{cab.seed};
    std::vector<Biquad> chain = {Biquad::high_pass(80.0, 0.707),
                                 Biquad::high_pass(80.0, 0.707),
                                 Biquad::peak(cab.low_hz, 1.6, cab.low_gain_db),
                                 Biquad::peak(cab.presence_hz, 1.1, cab.presence_gain_db),
                                 Biquad::low_pass(cab.high_cut_hz, 0.707),
                                 Biquad::low_pass(cab.high_cut_hz, 0.707)};
    std::vector<double> h(cab.frames);
    const std::size_t fade = std::max<std::size_t>(cab.frames / 10, 16);
    for (std::size_t n = 0; n < cab.frames; ++n) {
        const double t = static_cast<double>(n) / k_rate;
        double x = random.uniform() * std::exp(-t / cab.decay_seconds);
        if (n == 0) x += 1.0;  // a clear onset, as a close microphone hears
        for (auto& stage : chain) x = stage.run(x);
        // A raised-cosine fade over the last tenth keeps the end quiet.
        if (n + fade >= cab.frames) {
            const double r = static_cast<double>(cab.frames - 1 - n) / static_cast<double>(fade);
            x *= 0.5 - 0.5 * std::cos(std::numbers::pi * r);
        }
        h[n] = x;
    }
    return h;
}

// The largest magnitude of the response over a dense grid up to Nyquist.
double peak_magnitude(const std::vector<double>& h) {
    double peak = 0.0;
    for (double f = 10.0; f <= 24000.0; f += 5.0) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f / k_rate);
        std::complex<double> phasor = 1.0, acc = 0.0;
        for (double v : h) {
            acc += v * phasor;
            phasor *= step;
        }
        peak = std::max(peak, std::abs(acc));
    }
    return peak;
}

void put_u16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}
void put_u32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string wav_file(const Cabinet& cab, const std::vector<std::int32_t>& samples) {
    std::string fmt;
    put_u16(fmt, 1);
    put_u16(fmt, 1);
    put_u32(fmt, 48000);
    put_u32(fmt, 144000);
    put_u16(fmt, 3);
    put_u16(fmt, 24);
    if (cab.extended_fmt) put_u16(fmt, 0);  // cbSize
    std::string body = "WAVE";
    body += "fmt ";
    put_u32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    if (cab.extended_fmt) {
        body += "JUNK";
        put_u32(body, 28);
        body += std::string(28, '\0');
    }
    body += "data";
    put_u32(body, static_cast<std::uint32_t>(samples.size() * 3));
    for (std::int32_t s : samples) {
        const auto u = static_cast<std::uint32_t>(s);
        for (int i = 0; i < 3; ++i) body += static_cast<char>((u >> (8 * i)) & 0xFF);
    }
    if (body.size() % 2 == 1) body += '\0';
    std::string out = "RIFF";
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: cabinet_generator <output directory>\n";
        return 2;
    }
    for (int k = 0; k < 9; ++k) {
        const Cabinet& cab = k_cabinets[k];
        auto h = shaped_response(cab);
        const double gain = std::pow(10.0, k_peak_db / 20.0) / peak_magnitude(h);
        std::vector<std::int32_t> samples(h.size());
        for (std::size_t n = 0; n < h.size(); ++n) {
            const double s = std::round(h[n] * gain * 8388608.0);
            samples[n] = static_cast<std::int32_t>(std::clamp(s, -8388608.0, 8388607.0));
        }
        const std::string path = std::string(argv[1]) + "/factory-" + std::to_string(k + 1) + ".wav";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << wav_file(cab, samples);
        if (!file) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("cabinet_generator", argc, argv, run); }
