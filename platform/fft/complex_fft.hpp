#pragma once

// Complex FFT of power-of-two lengths, forward and inverse, unscaled both ways
// (forward then inverse returns length times the input). Planned once; the
// transforms never allocate. Input and output may be the same buffer.

#include <complex>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace platform {

struct FftError {
    enum class Kind { NotPowerOfTwo, StorageUnavailable };
    Kind kind;
    std::size_t length;
};
std::string to_string(const FftError& error);

template <typename Real>
class ComplexFft {
public:
    using Complex = std::complex<Real>;

    static std::expected<ComplexFft, FftError> plan(std::size_t length);

    ComplexFft(ComplexFft&&) noexcept;
    ComplexFft& operator=(ComplexFft&&) noexcept;
    ~ComplexFft();

    std::size_t length() const noexcept { return length_; }

    // Both spans hold exactly length() values.
    void forward(std::span<const Complex> in, std::span<Complex> out) noexcept;
    void inverse(std::span<const Complex> in, std::span<Complex> out) noexcept;

private:
    struct Backend;
    ComplexFft(std::size_t length, std::unique_ptr<Backend> backend) noexcept;
    void run(bool inverse, std::span<const Complex> in, std::span<Complex> out) noexcept;

    std::size_t length_ = 0;
    std::unique_ptr<Backend> backend_;
};

using ComplexFft32 = ComplexFft<float>;
using ComplexFft64 = ComplexFft<double>;

}  // namespace platform
