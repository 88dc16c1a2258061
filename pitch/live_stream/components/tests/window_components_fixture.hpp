#pragma once

// The window-components tests' shared material: analysis geometries, a direct
// (slow) transform of windowed sinusoids, sinusoid rings, and one model per
// geometry built once for the whole test program.

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pitch/live_stream/components/window_components.hpp"

namespace experimental_live::components {
namespace {

using cd = std::complex<double>;
using cf = std::complex<float>;
constexpr double k_pi = std::numbers::pi;

struct Geometry {
    std::size_t n;  // analysis length
    std::size_t g;  // synthesis length
    std::size_t centre() const { return n - g / 2; }
    std::size_t bins() const { return n / 2 + 1; }
};
constexpr Geometry k_low{4096, 384};
constexpr Geometry k_high{8192, 768};

// The live stream's analysis window: a long sine-squared rise to 1 at the
// centre, then a quarter-cosine fall over the last g/2 samples.
inline std::vector<float> analysis_window(const Geometry& geo) {
    const double e = static_cast<double>(geo.centre());
    std::vector<float> w(geo.n);
    for (std::size_t i = 0; i < geo.n; ++i) {
        const double x = static_cast<double>(i);
        const double v =
            x < e ? std::pow(std::sin(k_pi / 2.0 * x / e), 2.0) : std::cos(k_pi * (x - e) / static_cast<double>(geo.g));
        w[i] = static_cast<float>(v);
    }
    return w;
}

// W(f) and dW/df evaluated directly from the window.
struct Direct {
    cd value, slope;
};
inline Direct direct_transform(const std::vector<float>& w, std::size_t centre, double f) {
    const double n = static_cast<double>(w.size());
    cd value{}, slope{};
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double t = static_cast<double>(i) - static_cast<double>(centre);
        const cd term = static_cast<double>(w[i]) * std::polar(1.0, -2.0 * k_pi * f * t / n);
        value += term;
        slope += term * cd(0.0, -2.0 * k_pi * t / n);
    }
    return {value, slope};
}

// e^(i 2 pi k e / N) in single precision, the stream's reference rotation.
inline std::vector<cf> reference_rotation(const Geometry& geo) {
    std::vector<cf> r(geo.bins());
    for (std::size_t k = 0; k < geo.bins(); ++k) {
        const double angle = 2.0 * k_pi * static_cast<double>((k * geo.centre()) % geo.n) / static_cast<double>(geo.n);
        r[k] = cf(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    return r;
}

struct Partial {
    double frequency;  // bins
    cd amplitude;      // referred to the centre
};

// Sum of 2 Re(A e^(i 2 pi nu (n - e) / N)) at sample n.
inline double partials_at(const std::vector<Partial>& partials, const Geometry& geo, double n) {
    double x = 0.0;
    for (const auto& p : partials) {
        const double angle =
            2.0 * k_pi * p.frequency * (n - static_cast<double>(geo.centre())) / static_cast<double>(geo.n);
        x += 2.0 * (p.amplitude * std::polar(1.0, angle)).real();
    }
    return x;
}

// The f32 spectrum of the windowed frame, as the stream computes it.
inline std::vector<cf> frame_spectrum(const std::vector<Partial>& partials, const Geometry& geo,
                                      const std::vector<float>& w) {
    std::vector<cf> x(geo.n);
    for (std::size_t i = 0; i < geo.n; ++i)
        x[i] = cf(static_cast<float>(partials_at(partials, geo, static_cast<double>(i))) * w[i], 0.0f);
    auto fft = platform::ComplexFft32::plan(geo.n).value();
    fft.forward(x, x);
    return x;
}

inline std::vector<float> ring_of(const std::vector<Partial>& partials, const Geometry& geo,
                                  std::uint64_t write_index) {
    // The oldest sample (frame sample 0) sits at write_index.
    std::vector<float> ring(geo.n);
    for (std::size_t i = 0; i < geo.n; ++i)
        ring[(write_index + i) % geo.n] = static_cast<float>(partials_at(partials, geo, static_cast<double>(i)));
    return ring;
}

// One model per geometry, built once for the whole test program.
struct Fixture {
    Geometry geo;
    std::vector<float> window;
    std::vector<cf> reference;
    WindowComponents model;
};
inline Fixture& fixture(const Geometry& geo) {
    static Fixture low{k_low, analysis_window(k_low), reference_rotation(k_low),
                       WindowComponents::create(analysis_window(k_low), k_low.centre())};
    if (geo.n == k_low.n) return low;
    static Fixture high{k_high, analysis_window(k_high), reference_rotation(k_high),
                        WindowComponents::create(analysis_window(k_high), k_high.centre())};
    return high;
}

}  // namespace
}  // namespace experimental_live::components
