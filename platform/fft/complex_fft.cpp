/*
 * Runs power-of-two complex transforms on KissFFT behind one template, with a C plan object per
 * direction for float and a kissfft<double> object per direction for double. plan() checks the
 * length, builds both directions and a scratch buffer, and turns a failed allocation into an
 * FftError. forward() and inverse() only choose the direction; run() does the work. In-place calls
 * use the object's scratch buffer, so they must not overlap in time on one object.
 */
#include "platform/fft/complex_fft.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/text_form.hpp"

// KissFFT: the C library serves single precision (its twiddles are computed in
// double), the header template serves double precision.
#include <kissfft/kiss_fft.h>
#include <kissfft/kissfft.hh>

namespace platform {

std::string to_string(const FftError& error) {
    switch (error.kind) {
        case FftError::Kind::NotPowerOfTwo: return text_single("NotPowerOfTwo", to_text(error.length));
        case FftError::Kind::StorageUnavailable: return text_single("StorageUnavailable", to_text(error.length));
    }
    return "FftError";
}

namespace {
// n & (n - 1) clears the lowest set bit, so 8 & 7 gives 0 but 12 & 11 gives 8. Zero would pass
// that test and is excluded first.
bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

struct KissFree {
    void operator()(kiss_fft_state* cfg) const noexcept { kiss_fft_free(cfg); }
};
}  // namespace

template <>
struct ComplexFft<float>::Backend {
    std::unique_ptr<kiss_fft_state, KissFree> forward;
    std::unique_ptr<kiss_fft_state, KissFree> inverse;
    std::vector<Complex> scratch;
};

template <>
struct ComplexFft<double>::Backend {
    kissfft<double> forward;
    kissfft<double> inverse;
    std::vector<Complex> scratch;
};

template <typename Real>
std::expected<ComplexFft<Real>, FftError> ComplexFft<Real>::plan(std::size_t length) {
    // run() casts std::complex<float> pointers to kiss_fft_cpx pointers, which needs elements of
    // equal size.
    static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
    // The cap of 2^30 keeps the length within the int that kiss_fft_alloc takes. A longer power of
    // two is reported as NotPowerOfTwo as well.
    if (!is_power_of_two(length) || length > (std::size_t{1} << 30)) {
        return std::unexpected(FftError{FftError::Kind::NotPowerOfTwo, length});
    }
    try {
        std::unique_ptr<Backend> backend;
        if constexpr (std::is_same_v<Real, float>) {
            backend = std::make_unique<Backend>();
            backend->forward.reset(kiss_fft_alloc(static_cast<int>(length), 0, nullptr, nullptr));
            backend->inverse.reset(kiss_fft_alloc(static_cast<int>(length), 1, nullptr, nullptr));
            // kiss_fft_alloc reports failure with a null pointer; throwing here sends it down the
            // same path as a failed C++ allocation.
            if (!backend->forward || !backend->inverse) throw std::bad_alloc();
        } else {
            backend.reset(new Backend{kissfft<double>(length, false), kissfft<double>(length, true), {}});
        }
        backend->scratch.assign(length, Complex{});
        return ComplexFft(length, std::move(backend));
    } catch (const std::bad_alloc&) { return std::unexpected(FftError{FftError::Kind::StorageUnavailable, length}); }
}

template <typename Real>
void ComplexFft<Real>::run(bool inverse, std::span<const Complex> in, std::span<Complex> out) noexcept {
    // KissFFT's transforms do not work in place, so the input moves to scratch when both spans
    // start at the same address. Spans that overlap at different starts are not detected and must
    // not be passed.
    const Complex* source = in.data();
    if (source == out.data()) {
        std::copy(in.begin(), in.end(), backend_->scratch.begin());
        source = backend_->scratch.data();
    }
    if constexpr (std::is_same_v<Real, float>) {
        kiss_fft(inverse ? backend_->inverse.get() : backend_->forward.get(),
                 reinterpret_cast<const kiss_fft_cpx*>(source), reinterpret_cast<kiss_fft_cpx*>(out.data()));
    } else {
        (inverse ? backend_->inverse : backend_->forward).transform(source, out.data());
    }
}

template <typename Real>
ComplexFft<Real>::ComplexFft(std::size_t length, std::unique_ptr<Backend> backend) noexcept
    : length_(length), backend_(std::move(backend)) {}

// Defaulted here, after Backend is defined, because unique_ptr needs the complete type to delete
// it. A moved-from object has no backend and must not run a transform.
template <typename Real>
ComplexFft<Real>::ComplexFft(ComplexFft&&) noexcept = default;
template <typename Real>
ComplexFft<Real>& ComplexFft<Real>::operator=(ComplexFft&&) noexcept = default;
template <typename Real>
ComplexFft<Real>::~ComplexFft() = default;

template <typename Real>
void ComplexFft<Real>::forward(std::span<const Complex> in, std::span<Complex> out) noexcept {
    run(false, in, out);
}
template <typename Real>
void ComplexFft<Real>::inverse(std::span<const Complex> in, std::span<Complex> out) noexcept {
    run(true, in, out);
}

// The member bodies are in this source file, so other code links against these two instantiations.
template class ComplexFft<float>;
template class ComplexFft<double>;

}  // namespace platform
