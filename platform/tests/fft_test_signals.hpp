#pragma once

// Seeded random test signals and the error measure shared by the FFT tests.

#include <cmath>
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

// sqrt(sum |got - want|^2 / sum |want|^2), in long double.
template <typename Got, typename Want>
double relative_error(const std::vector<Got>& got, const std::vector<Want>& want) {
    using Wide = std::complex<long double>;
    long double err = 0, norm = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        err += std::norm(Wide(got[i]) - Wide(want[i]));
        norm += std::norm(Wide(want[i]));
    }
    return std::sqrt(static_cast<double>(err / norm));
}

}  // namespace platform::fft_test
