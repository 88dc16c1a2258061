#pragma once

// Seeded random test signals shared by the FFT tests.

#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace platform::fft_test {

// n samples uniform in [-1, 1).
inline std::vector<float> random_signal(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// count complex values with both parts uniform in [-1, 1).
inline std::vector<std::complex<float>> random_spectrum(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::complex<float>> v(count);
    for (auto& x : v) x = {dist(rng), dist(rng)};
    return v;
}

}  // namespace platform::fft_test
