#include "platform/fft/real_fft.hpp"

#include <new>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

// KissFFT's real transforms (single precision, twiddles computed in double).
#include <kissfft/kiss_fftr.h>

namespace platform {

namespace {
bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

struct KissRealFree {
    void operator()(kiss_fftr_state* cfg) const noexcept { kiss_fftr_free(cfg); }
};
}  // namespace

struct RealFft32::Backend {
    // Empty for length 1, where both transforms are the identity.
    std::unique_ptr<kiss_fftr_state, KissRealFree> forward;
    std::unique_ptr<kiss_fftr_state, KissRealFree> inverse;
};

std::expected<RealFft32, FftError> RealFft32::plan(std::size_t length) {
    static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
    static_assert(sizeof(kiss_fft_scalar) == sizeof(float));
    if (!is_power_of_two(length) || length > (std::size_t{1} << 30)) {
        return std::unexpected(FftError{FftError::Kind::NotPowerOfTwo, length});
    }
    try {
        auto backend = std::make_unique<Backend>();
        if (length > 1) {
            backend->forward.reset(kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr));
            backend->inverse.reset(kiss_fftr_alloc(static_cast<int>(length), 1, nullptr, nullptr));
            if (!backend->forward || !backend->inverse) throw std::bad_alloc();
        }
        return RealFft32(length, std::move(backend));
    } catch (const std::bad_alloc&) {
        return std::unexpected(FftError{FftError::Kind::StorageUnavailable, length});
    }
}

RealFft32::RealFft32(std::size_t length, std::unique_ptr<Backend> backend) noexcept
    : length_(length), backend_(std::move(backend)) {}

RealFft32::RealFft32(RealFft32&&) noexcept = default;
RealFft32& RealFft32::operator=(RealFft32&&) noexcept = default;
RealFft32::~RealFft32() = default;

void RealFft32::forward(std::span<const float> in, std::span<Complex> out) noexcept {
    if (in.size() != length_) fatal("real FFT forward input length", to_text(in.size()));
    if (out.size() != bins()) fatal("real FFT forward output length", to_text(out.size()));
    if (length_ == 1) {
        out[0] = Complex(in[0], 0.0f);
        return;
    }
    kiss_fftr(backend_->forward.get(), in.data(), reinterpret_cast<kiss_fft_cpx*>(out.data()));
}

void RealFft32::inverse(std::span<const Complex> in, std::span<float> out) noexcept {
    if (in.size() != bins()) fatal("real FFT inverse input length", to_text(in.size()));
    if (out.size() != length_) fatal("real FFT inverse output length", to_text(out.size()));
    if (length_ == 1) {
        out[0] = in[0].real();
        return;
    }
    kiss_fftri(backend_->inverse.get(), reinterpret_cast<const kiss_fft_cpx*>(in.data()), out.data());
}

}  // namespace platform
