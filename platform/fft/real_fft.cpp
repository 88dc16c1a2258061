/*
 * Puts a real-input FFT behind a plan object that checks lengths, while the transform itself is
 * done by fast_fft::FastRealFft. plan validates the length and builds the backend, and reports
 * failure as an FftError. forward and inverse then only compare span sizes with the planned length
 * and pass raw pointers on, so those checks are the last place where a wrong size is caught.
 */
#include "platform/fft/real_fft.hpp"

#include <new>
#include <optional>

#include "platform/fatal.hpp"
#include "platform/fft/fast_real_fft.hpp"
#include "platform/text_form.hpp"

namespace platform {

namespace {
bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }
}  // namespace

// Defined here so that the header can hold it by pointer without including fast_real_fft.hpp.
struct RealFft32::Backend {
    // Empty for length 1, where both transforms are the identity.
    std::optional<fast_fft::FastRealFft> fft;
};

std::expected<RealFft32, FftError> RealFft32::plan(std::size_t length) {
    if (!is_power_of_two(length) || length > (std::size_t{1} << 30)) {
        return std::unexpected(FftError{FftError::Kind::NotPowerOfTwo, length});
    }
    try {
        auto backend = std::make_unique<Backend>();
        // The optional stays empty for length 1, so forward and inverse must return before they
        // dereference it.
        if (length > 1) {
            auto fft = fast_fft::FastRealFft::plan(length);
            if (!fft) return std::unexpected(fft.error());
            backend->fft.emplace(std::move(*fft));
        }
        return RealFft32(length, std::move(backend));
    } catch (const std::bad_alloc&) { return std::unexpected(FftError{FftError::Kind::StorageUnavailable, length}); }
}

RealFft32::RealFft32(std::size_t length, std::unique_ptr<Backend> backend) noexcept
    : length_(length), backend_(std::move(backend)) {}

// Defaulted here rather than in the header because unique_ptr needs the complete Backend to delete
// it. A moved-from plan keeps length_ but has a null backend_, so only assign to it or destroy it.
RealFft32::RealFft32(RealFft32&&) noexcept = default;
RealFft32& RealFft32::operator=(RealFft32&&) noexcept = default;
RealFft32::~RealFft32() = default;

void RealFft32::forward(std::span<const float> in, std::span<Complex> out) noexcept {
    if (in.size() != length_) fatal("real FFT forward input length", to_text(in.size()));
    if (out.size() != bins()) fatal("real FFT forward output length", to_text(out.size()));
    // Here bins() is 1 / 2 + 1 = 1, so the single sample is the single bin.
    if (length_ == 1) {
        out[0] = Complex(in[0], 0.0f);
        return;
    }
    backend_->fft->forward(in.data(), out.data());
}

void RealFft32::inverse(std::span<const Complex> in, std::span<float> out) noexcept {
    if (in.size() != bins()) fatal("real FFT inverse input length", to_text(in.size()));
    if (out.size() != length_) fatal("real FFT inverse output length", to_text(out.size()));
    if (length_ == 1) {
        out[0] = in[0].real();
        return;
    }
    backend_->fft->inverse(in.data(), out.data());
}

}  // namespace platform
