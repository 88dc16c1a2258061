#include "platform/fft/portable_fft.hpp"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/portable_math.hpp"

namespace platform {

std::expected<void, FftError> portable_forward_fft(std::span<std::complex<double>> data) {
    const std::size_t n = data.size();
    if (n == 0 || (n & (n - 1)) != 0 || n > (std::size_t{1} << 30)) {
        return std::unexpected(FftError{FftError::Kind::NotPowerOfTwo, n});
    }
    std::vector<double> root_re, root_im;
    try {
        root_re.resize(n / 2);
        root_im.resize(n / 2);
    } catch (const std::bad_alloc&) { return std::unexpected(FftError{FftError::Kind::StorageUnavailable, n}); }
    // The first eighth of the turn from the series, the rest by the circle's
    // symmetries, which portable_math::turn satisfies exactly (zeros +0).
    const std::size_t direct = n >= 8 ? n / 8 + 1 : n / 2;
    for (std::size_t k = 0; k < direct; ++k) {
        const std::complex<double> w = portable_math::forward_root(k, n);
        root_re[k] = w.real();
        root_im[k] = w.imag();
    }
    if (n >= 8) {
        for (std::size_t k = direct; k <= n / 4; ++k) {
            // A quarter turn back from k: cosine and sine swap.
            root_re[k] = -root_im[n / 4 - k] + 0.0;
            root_im[k] = -root_re[n / 4 - k] + 0.0;
        }
        for (std::size_t k = n / 4 + 1; k < n / 2; ++k) {
            // A quarter turn on from k - n / 4.
            root_re[k] = root_im[k - n / 4] + 0.0;
            root_im[k] = -root_re[k - n / 4] + 0.0;
        }
    }
    // Bit-reversed order, then butterflies of doubling span (decimation in
    // time), each product written out so that it is the same on every build.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t span = 1; span < n; span *= 2) {
        const std::size_t stride = n / (2 * span);
        for (std::size_t start = 0; start < n; start += 2 * span) {
            for (std::size_t j = 0; j < span; ++j) {
                const double wr = root_re[j * stride], wi = root_im[j * stride];
                const std::complex<double> a = data[start + j];
                const std::complex<double> b = data[start + j + span];
                const double tr = wr * b.real() - wi * b.imag();
                const double ti = wr * b.imag() + wi * b.real();
                data[start + j] = {a.real() + tr, a.imag() + ti};
                data[start + j + span] = {a.real() - tr, a.imag() - ti};
            }
        }
    }
    return {};
}

}  // namespace platform
