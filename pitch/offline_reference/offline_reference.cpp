/*
 * Implements the reference transforms, phase arithmetic and three signal reconstructions on top of
 * one direct DFT. The reconstructions follow the same path: check the arguments, cut circular
 * Hann-windowed frames, transform them, alter the spectra, transform back, overlap-add and divide
 * by the summed squared window. The pitch shift moves bins to new positions, while the two
 * phase-vocoder functions keep the magnitudes and rebuild the phases from measured frequencies.
 * Small local fault enums let the shared checks serve both public error types. No state outlives a
 * call except the phase held by an accumulator object.
 */
#include "pitch/offline_reference/offline_reference.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "platform/batch_math.hpp"

namespace orvel_capo {

namespace {

using Complex = std::complex<double>;
using Spectrum = std::vector<Complex>;

constexpr double k_two_pi = 2.0 * std::numbers::pi;
// Added with the sign of the value before truncation: rounds half away from zero.
constexpr double k_just_below_half = 0.49999999999999994;

bool supported_rate(std::uint32_t rate) noexcept {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

double wrap(double v) noexcept { return platform::batch_math::wrap_phase_scalar(v); }

bool finite(const Complex& c) noexcept { return std::isfinite(c.real()) && std::isfinite(c.imag()); }

bool all_finite(const Spectrum& s) noexcept {
    for (const Complex& c : s) {
        if (!finite(c)) return false;
    }
    return true;
}

// An empty span counts as finite, so callers deal with length separately.
bool all_finite(std::span<const float> x) noexcept {
    for (float v : x) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// a * b with each part through one fused multiply-add.
Complex fused_product(const Complex& a, const Complex& b) noexcept {
    // In each part one product enters the sum unrounded and only the other is rounded first, so
    // plain multiplication here would change the last bits of every transform.
    return {std::fma(a.real(), b.real(), -(a.imag() * b.imag())), std::fma(a.real(), b.imag(), a.imag() * b.real())};
}

// Periodic form: it divides by n, not n - 1. For n = 4 the weights are 0, 0.5, 1, 0.5. Index 0 is
// exactly zero, so a frame's first sample must be covered by another frame or the later division
// has no weight there.
double hann(std::size_t i, std::size_t n) noexcept {
    return 0.5 - 0.5 * std::cos(k_two_pi * static_cast<double>(i) / static_cast<double>(n));
}

std::vector<double> hann_window(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = hann(i, n);
    return w;
}

enum class GeometryFault { UnsupportedSampleRate, FrameTooShort, FrameNotPowerOfTwo, InvalidHop };

// The shared frame-geometry checks, in their order.
std::optional<GeometryFault> geometry_fault(std::uint32_t rate, std::uint64_t n, std::uint64_t hop) noexcept {
    if (!supported_rate(rate)) return GeometryFault::UnsupportedSampleRate;
    if (n < 4) return GeometryFault::FrameTooShort;
    // A power of two shares no bits with its predecessor: 8 & 7 is 0, but 12 & 11 is 8.
    if ((n & (n - 1)) != 0) return GeometryFault::FrameNotPowerOfTwo;
    // The zero test comes first because it guards the modulo and the division. With n = 1024 a hop
    // of 256 passes, while 300 leaves a remainder of 124 and fails.
    if (hop == 0 || hop >= n || n % hop != 0 || n / hop < 2) return GeometryFault::InvalidHop;
    return std::nullopt;
}

// Round half away from zero of r q, saturating, NaN as 0.
std::int64_t rounded_bin(double v) noexcept {
    // Converting NaN to an integer is undefined, so it is settled before the cast.
    if (std::isnan(v)) return 0;
    // 2.5 becomes 3 and -2.5 becomes -3. Adding a full 0.5 would lift 0.49999999999999994 to 1.0
    // by rounding in the sum, and truncation would then give 1 instead of 0.
    const double t = std::trunc(v + std::copysign(k_just_below_half, v));
    // The limit is 2^63, the first double beyond int64_t. The lower test is strict because -2^63
    // itself can be represented.
    if (t >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (t < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

// Conjugate-symmetric completion of bins 1..N/2-1.
void mirror(Spectrum& s) noexcept {
    // For n = 8 this fills bins 7, 6 and 5 from 1, 2 and 3. Bins 0 and 4 are their own partners
    // and stay as they are. The caller must have set bins 0 to n/2 first.
    const std::size_t n = s.size();
    for (std::size_t k = 1; k < n / 2; ++k) s[n - k] = std::conj(s[k]);
}

// Overlap-added frames: numerator and window-square sums.
struct OverlapSums {
    std::vector<double> num;
    std::vector<double> den;

    explicit OverlapSums(std::size_t length) : num(length, 0.0), den(length, 0.0) {}

    // The frame was windowed once at analysis and is windowed again here, so the weight to divide
    // out is w squared. Positions wrap: with length 8 and offset 6, sample 3 lands at 1. A frame
    // longer than the sums wraps onto the same position several times, and both sums count each
    // visit. Only the real part is used; the imaginary part is dropped. w must be at least as long
    // as the frame.
    void add(const Spectrum& frame, const std::vector<double>& w, std::size_t offset) {
        const std::size_t length = num.size();
        for (std::size_t j = 0; j < frame.size(); ++j) {
            const std::size_t q = (j + offset) % length;
            num[q] += w[j] * frame[j].real();
            den[q] += w[j] * w[j];
        }
    }
};

enum class NormalizationFault { InvalidNormalization, NonFiniteResult };

// Divides out the window weight sample by sample and stops at the first fault, so no partly filled
// output is returned.
std::expected<std::vector<float>, NormalizationFault> normalize(const OverlapSums& sums) {
    std::vector<float> out(sums.num.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double num = sums.num[i];
        const double den = sums.den[i];
        // Written as !(den > 0.0) so that NaN is refused along with zero and negative weights.
        if (!std::isfinite(num) || !(den > 0.0) || !std::isfinite(den)) {
            return std::unexpected(NormalizationFault::InvalidNormalization);
        }
        const double y = num / den;
        if (!std::isfinite(y)) return std::unexpected(NormalizationFault::NonFiniteResult);
        out[i] = static_cast<float>(y);
    }
    return out;
}

// atan2 is defined for a zero bin too, so silence yields a finite phase and not an error. The
// result can be +pi, which is why callers wrap it when they need the half-open range.
double phase_of(const Complex& c) noexcept { return std::atan2(c.imag(), c.real()); }

// The remaining fields take their zero defaults; kinds with data are filled in by hand where they
// arise.
OfflineShiftError shift_error(OfflineShiftError::Kind kind) noexcept { return {kind}; }
OfflineSequenceError sequence_error(OfflineSequenceError::Kind kind) noexcept { return {kind}; }

// Maps a shared geometry fault to this error type. The rate is stored only for the
// unsupported-rate kind. InvalidHop leaves the switch and shares the final return, so every path
// returns a value.
OfflineShiftError shift_geometry_error(GeometryFault fault, std::uint32_t rate) noexcept {
    using K = OfflineShiftError::Kind;
    switch (fault) {
        case GeometryFault::UnsupportedSampleRate: {
            OfflineShiftError e{K::UnsupportedSampleRate};
            e.sample_rate_hz = rate;
            return e;
        }
        case GeometryFault::FrameTooShort: return shift_error(K::FrameTooShort);
        case GeometryFault::FrameNotPowerOfTwo: return shift_error(K::FrameNotPowerOfTwo);
        case GeometryFault::InvalidHop: break;
    }
    return shift_error(K::InvalidHop);
}

OfflineSequenceError sequence_geometry_error(GeometryFault fault, std::uint32_t rate) noexcept {
    using K = OfflineSequenceError::Kind;
    switch (fault) {
        case GeometryFault::UnsupportedSampleRate: {
            OfflineSequenceError e{K::UnsupportedSampleRate};
            e.sample_rate_hz = rate;
            return e;
        }
        case GeometryFault::FrameTooShort: return sequence_error(K::FrameTooShort);
        case GeometryFault::FrameNotPowerOfTwo: return sequence_error(K::FrameNotPowerOfTwo);
        case GeometryFault::InvalidHop: break;
    }
    return sequence_error(K::InvalidHop);
}

}  // namespace

// Works for any length, not just powers of two, which the pitch shift needs because it transforms
// the whole input as one frame. An empty input gives an empty result, and the scale avoids
// dividing by zero in that case.
std::vector<Complex> dft(std::span<const Complex> x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    const double sign = inverse ? 1.0 : -1.0;
    const double scale = inverse && n > 0 ? 1.0 / static_cast<double>(n) : 1.0;
    // u j is reduced modulo n, an exact integer operation that keeps the
    // angle below 2 pi and so the sine and cosine accurate.
    auto term = [&](std::size_t u, std::size_t j) {
        // For n = 8, u = 5 and j = 7 the product 35 becomes 3 turns of one eighth.
        const auto turns = static_cast<std::uint64_t>(u) * j % n;
        const double angle = sign * (k_two_pi * static_cast<double>(turns)) / static_cast<double>(n);
        return fused_product(x[j], Complex(std::cos(angle), std::sin(angle)));
    };
    for (std::size_t u = 0; u < n; ++u) {
        Complex sum = 0.0;
        std::size_t j = 0;
        // Floating-point addition is not associative, so regrouping these sums would change the
        // low bits. With n = 5 the pairs are (0,1) and (2,3), and term 4 is added alone below.
        for (; j + 1 < n; j += 2) sum += term(u, j) + term(u, j + 1);
        if (j < n) sum += term(u, j);
        out[u] = inverse ? sum * scale : sum;
    }
    return out;
}

// Compares the measured phase change with the one a sinusoid at the bin's centre would make over
// the hop, and turns the wrapped remainder into an offset from that centre. At 48000 Hz with N =
// 1024, hop 256 and bin 10, the centre is 468.75 Hz and a remainder of 0.1 rad adds about 2.98 Hz.
std::expected<double, PhaseArithmeticError> instantaneous_frequency_hz(std::uint32_t sample_rate_hz,
                                                                       std::uint64_t frame_frames,
                                                                       std::uint64_t hop_frames, std::uint64_t bin,
                                                                       double phase0, double phase1) {
    using K = PhaseArithmeticError::Kind;
    if (!supported_rate(sample_rate_hz))
        return std::unexpected(PhaseArithmeticError{K::UnsupportedSampleRate, sample_rate_hz});
    // Bin N/2 is allowed, as the callers walk from 0 up to and including it.
    if (bin > frame_frames / 2) return std::unexpected(PhaseArithmeticError{K::BinOutOfRange});
    if (!std::isfinite(phase0) || !std::isfinite(phase1))
        return std::unexpected(PhaseArithmeticError{K::NonFiniteInput});
    const double n = static_cast<double>(frame_frames);
    const double hop = static_cast<double>(hop_frames);
    const double k = static_cast<double>(bin);
    // Phases are known only modulo 2 pi, so the remainder must be wrapped before it is divided by
    // the hop. Wrapped to at most pi, it can move the result by rate / (2 hop), or 93.75 Hz in the
    // example above.
    const double d = wrap((phase1 - phase0) - k_two_pi * k * hop / n);
    const double f = (k_two_pi * k / n + d / hop) * static_cast<double>(sample_rate_hz) / k_two_pi;
    // A zero frame length or hop has no check of its own; it makes f NaN or infinite and is
    // reported here.
    if (!std::isfinite(d) || !std::isfinite(f)) return std::unexpected(PhaseArithmeticError{K::NonFiniteResult});
    return f;
}

std::expected<double, PhaseArithmeticError> synthesis_phase_increment_radians(std::uint32_t sample_rate_hz,
                                                                              std::uint64_t hop_frames, double hz) {
    using K = PhaseArithmeticError::Kind;
    if (!supported_rate(sample_rate_hz))
        return std::unexpected(PhaseArithmeticError{K::UnsupportedSampleRate, sample_rate_hz});
    if (!std::isfinite(hz)) return std::unexpected(PhaseArithmeticError{K::NonFiniteInput});
    // Inverse of the frequency measurement: 468.75 Hz over 256 samples at 48000 Hz gives 2.5
    // turns, or 5 pi. The result is not wrapped. Negative frequencies are accepted, since bin 0
    // can measure slightly below zero.
    const double increment = hz * k_two_pi * static_cast<double>(hop_frames) / static_cast<double>(sample_rate_hz);
    if (!std::isfinite(increment)) return std::unexpected(PhaseArithmeticError{K::NonFiniteResult});
    return increment;
}

PhaseSynthesisAccumulator::PhaseSynthesisAccumulator(double initial_phase) noexcept
    : phase_(std::isfinite(initial_phase) ? wrap(initial_phase) : 0.0) {}

// The phase is stored only after all checks pass, so a failed call leaves the accumulator at its
// previous value. A non-finite increment is reported as NonFiniteResult, not NonFiniteInput.
std::expected<double, PhaseArithmeticError> PhaseSynthesisAccumulator::advance(double increment) noexcept {
    using K = PhaseArithmeticError::Kind;
    if (!std::isfinite(increment)) return std::unexpected(PhaseArithmeticError{K::NonFiniteResult});
    const double sum = phase_ + increment;
    if (!std::isfinite(sum)) return std::unexpected(PhaseArithmeticError{K::PhaseOverflow});
    const double wrapped = wrap(sum);
    if (!std::isfinite(wrapped)) return std::unexpected(PhaseArithmeticError{K::PhaseOverflow});
    phase_ = wrapped;
    return phase_;
}

// Uses frames as long as the whole input, each read circularly from a multiple of the hop. In each
// one the spectrum's bins are moved to the nearest bin of their scaled frequency, and the results
// are overlap-added at the position they were read from.
std::expected<std::vector<float>, OfflineShiftError> offline_pitch_shift(std::span<const float> input,
                                                                         std::uint64_t expected_frames,
                                                                         std::uint64_t hop_frames,
                                                                         std::uint32_t sample_rate_hz,
                                                                         std::int8_t shift) {
    using K = OfflineShiftError::Kind;
    if (!supported_rate(sample_rate_hz))
        return std::unexpected(shift_geometry_error(GeometryFault::UnsupportedSampleRate, sample_rate_hz));
    const std::size_t length = input.size();
    if (length != expected_frames) {
        OfflineShiftError e{K::InputLengthMismatch};
        e.expected_frames = expected_frames;
        e.input_frames = length;
        return std::unexpected(e);
    }
    if (!all_finite(input)) return std::unexpected(shift_error(K::NonFiniteInput));
    if (hop_frames == 0) return std::unexpected(shift_error(K::InvalidHop));
    // Empty input succeeds only after the rate, length and hop checks, so an empty signal with a
    // zero hop still fails with InvalidHop.
    if (length == 0) return std::vector<float>{};
    // A one-sample window is just hann(0, 1) = 0 and leaves no weight to divide by.
    if (length < 2) return std::unexpected(shift_error(K::NumericalFailure));

    // Twelve semitones double the frequency: a shift of 12 gives 2, and -12 gives 0.5.
    const double ratio = std::exp2(static_cast<double>(shift) / 12.0);
    // Rounds up: 10 samples with a hop of 4 need 3 frames, starting at 0, 4 and 8.
    const std::uint64_t frames = (length + hop_frames - 1) / hop_frames;
    const auto half = static_cast<std::int64_t>(length / 2);
    const auto signed_length = static_cast<std::int64_t>(length);
    const std::vector<double> w = hann_window(length);
    OverlapSums sums(length);
    Spectrum x(length);
    Spectrum y(length);
    for (std::uint64_t f = 0; f < frames; ++f) {
        // f hop may exceed the length: reduce it without overflow.
        const std::size_t start = static_cast<std::size_t>((f % length) * (hop_frames % length) % length);
        for (std::size_t a = 0; a < length; ++a) x[a] = Complex(w[a] * input[(a + start) % length], 0.0);
        const Spectrum spectrum = dft(x, false);
        // Bins are accumulated below, so the previous frame's values must be cleared first.
        std::fill(y.begin(), y.end(), Complex{});
        for (std::size_t k = 0; k < length; ++k) {
            // Gives the upper half its negative frequencies, so that scaling moves both halves
            // outwards or inwards together. For length 8, k = 5 is -3 and k = 4 stays 4.
            const auto q = static_cast<std::int64_t>(k) <= half ? static_cast<std::int64_t>(k)
                                                                : static_cast<std::int64_t>(k) - signed_length;
            // Rounding is symmetric about zero, so q and -q land on m and -m and conjugate pairs
            // stay paired.
            const std::int64_t m = rounded_bin(ratio * static_cast<double>(q));
            // Content scaled past the half-length bin is discarded; wrapping it would fold it back
            // as alias tones.
            if (m > half || m < -half) continue;
            // The double modulo maps a negative bin to its index: -3 with length 8 becomes 5.
            // Adding matters when shifting down, since at ratio 0.5 bins 1 and 2 both land on 1.
            y[static_cast<std::size_t>(((m % signed_length) + signed_length) % signed_length)] += spectrum[k];
        }
        sums.add(dft(y, true), w, start);
    }
    // Catches positions without window weight before normalize does, to report them as
    // NumericalFailure. A hop of at least the length ends here: its single frame has weight zero
    // at sample 0. What normalize can still refuse is a non-finite sum or quotient, hence the
    // single error kind below.
    for (std::size_t i = 0; i < length; ++i) {
        if (!(sums.den[i] > 0.0) || !std::isfinite(sums.den[i]))
            return std::unexpected(shift_error(K::NumericalFailure));
    }
    auto out = normalize(sums);
    if (!out) return std::unexpected(shift_error(K::NonFiniteResult));
    // The local result has a different error type, so the vector is moved into a new expected;
    // without the move it would be copied.
    return std::move(*out);
}

// The second frame keeps its measured magnitudes but takes its phases from the first frame plus
// the advance. Measurement and advance use the same hop and rate, so the new phase equals the
// measured one modulo 2 pi up to rounding, and the input comes back.
std::expected<std::vector<float>, OfflineShiftError> offline_phase_vocoder_frame_pair(std::span<const float> input,
                                                                                      std::uint64_t frame_frames,
                                                                                      std::uint64_t hop_frames,
                                                                                      std::uint32_t sample_rate_hz) {
    using K = OfflineShiftError::Kind;
    if (auto fault = geometry_fault(sample_rate_hz, frame_frames, hop_frames)) {
        return std::unexpected(shift_geometry_error(*fault, sample_rate_hz));
    }
    if (input.size() != frame_frames) {
        OfflineShiftError e{K::InputLengthMismatch};
        e.expected_frames = frame_frames;
        e.input_frames = input.size();
        return std::unexpected(e);
    }
    if (!all_finite(input)) return std::unexpected(shift_error(K::NonFiniteInput));

    const std::size_t n = input.size();
    const std::size_t hop = static_cast<std::size_t>(hop_frames);
    const std::vector<double> w = hann_window(n);
    Spectrum a(n), b(n);
    for (std::size_t l = 0; l < n; ++l) {
        a[l] = Complex(w[l] * input[l], 0.0);
        // The input is exactly one frame long, so the second frame wraps round to its start.
        b[l] = Complex(w[l] * input[(l + hop) % n], 0.0);
    }
    const Spectrum fa = dft(a, false);
    const Spectrum fb = dft(b, false);
    if (!all_finite(fa) || !all_finite(fb)) return std::unexpected(shift_error(K::NumericalFailure));

    Spectrum s(n);
    // Only bins 0 to n/2 are computed; mirror supplies the rest, so that the inverse transform is
    // real up to rounding when bins 0 and n/2 are real.
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double phase_a = phase_of(fa[k]);
        const double phase_b = phase_of(fb[k]);
        const auto hz = instantaneous_frequency_hz(sample_rate_hz, n, hop, k, phase_a, phase_b);
        if (!hz) {
            // The arithmetic error's own kind is dropped; the caller learns the stage and the bin.
            OfflineShiftError e{K::InstantaneousFrequency};
            e.bin = k;
            return std::unexpected(e);
        }
        const auto delta = synthesis_phase_increment_radians(sample_rate_hz, hop, *hz);
        if (!delta) {
            OfflineShiftError e{K::SynthesisIncrement};
            e.bin = k;
            return std::unexpected(e);
        }
        const double theta = wrap(wrap(phase_a) + *delta);
        if (!std::isfinite(theta)) return std::unexpected(shift_error(K::NonFiniteResult));
        const double m = std::hypot(fb[k].real(), fb[k].imag());
        if (!std::isfinite(m)) return std::unexpected(shift_error(K::NumericalFailure));
        s[k] = Complex(m * std::cos(theta), m * std::sin(theta));
    }
    mirror(s);

    const Spectrum ya = dft(fa, true);
    const Spectrum ys = dft(s, true);
    if (!all_finite(ya) || !all_finite(ys)) return std::unexpected(shift_error(K::NumericalFailure));
    OverlapSums sums(n);
    sums.add(ya, w, 0);
    // Must match the analysis offset. The two windows are zero at positions 0 and hop
    // respectively, so each covers the other's gap: for n = 8 and hop 2, position 0 gets 0.25 from
    // the second frame.
    sums.add(ys, w, hop);
    auto out = normalize(sums);
    if (!out) {
        return std::unexpected(shift_error(
            out.error() == NormalizationFault::InvalidNormalization ? K::InvalidNormalization : K::NonFiniteResult));
    }
    return std::move(*out);
}

// Extends the frame pair to a chain: each bin has one accumulator that carries its phase through
// all frames, so they must be processed in order.
std::expected<std::vector<float>, OfflineSequenceError> offline_phase_vocoder_frame_sequence(
    std::span<const float> input, std::uint64_t frame_frames, std::uint64_t hop_frames, std::uint64_t frame_count,
    std::uint32_t sample_rate_hz) {
    using K = OfflineSequenceError::Kind;
    if (auto fault = geometry_fault(sample_rate_hz, frame_frames, hop_frames)) {
        return std::unexpected(sequence_geometry_error(*fault, sample_rate_hz));
    }
    if (frame_count != 4 && frame_count != 8) {
        OfflineSequenceError e{K::UnsupportedFrameCount};
        e.frame_count = frame_count;
        return std::unexpected(e);
    }
    // Tested before multiplying. A frame of 2^63 with a hop of 2^62 passes the geometry checks,
    // and four such hops would wrap to 0 and match an empty input.
    if (hop_frames > std::numeric_limits<std::uint64_t>::max() / frame_count) {
        return std::unexpected(sequence_error(K::LengthOverflow));
    }
    const std::uint64_t expected = hop_frames * frame_count;
    if (input.size() != expected) {
        OfflineSequenceError e{K::InputLengthMismatch};
        e.expected_frames = expected;
        e.input_frames = input.size();
        return std::unexpected(e);
    }
    if (!all_finite(input)) return std::unexpected(sequence_error(K::NonFiniteInput));

    const std::size_t n = static_cast<std::size_t>(frame_frames);
    const std::size_t hop = static_cast<std::size_t>(hop_frames);
    const std::size_t length = input.size();
    const std::vector<double> w = hann_window(n);
    std::vector<Spectrum> frames(frame_count);
    Spectrum x(n);
    for (std::size_t i = 0; i < frame_count; ++i) {
        // The frame may be longer than the signal: 16 samples with a hop of 2 and 4 frames read an
        // 8-sample input twice over.
        for (std::size_t l = 0; l < n; ++l) x[l] = Complex(w[l] * input[(hop * i + l) % length], 0.0);
        frames[i] = dft(x, false);
        if (!all_finite(frames[i])) return std::unexpected(sequence_error(K::NumericalFailure));
    }

    // Seeded with the phases of frame 0, so the first advance, made for frame 1, starts from
    // there.
    std::vector<PhaseSynthesisAccumulator> accumulators;
    accumulators.reserve(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double start = wrap(phase_of(frames[0][k]));
        if (!std::isfinite(start)) return std::unexpected(sequence_error(K::NonFiniteResult));
        accumulators.emplace_back(start);
    }

    OverlapSums sums(length);
    Spectrum s(n);
    for (std::size_t i = 0; i < frame_count; ++i) {
        if (i == 0) {
            // Frame 0 is resynthesised from its own spectrum, and the accumulators are not
            // advanced for it.
            s = frames[0];
        } else {
            for (std::size_t k = 0; k <= n / 2; ++k) {
                // The frequency comes from two neighbouring analysis frames, not from the
                // accumulated synthesis phase.
                const auto hz = instantaneous_frequency_hz(sample_rate_hz, n, hop, k, phase_of(frames[i - 1][k]),
                                                           phase_of(frames[i][k]));
                if (!hz) {
                    OfflineSequenceError e{K::InstantaneousFrequency};
                    // Names the later frame of the pair, so the reported index is at least 1.
                    e.frame = i;
                    e.bin = k;
                    return std::unexpected(e);
                }
                const auto delta = synthesis_phase_increment_radians(sample_rate_hz, hop, *hz);
                if (!delta) {
                    OfflineSequenceError e{K::SynthesisIncrement};
                    e.frame = i;
                    e.bin = k;
                    return std::unexpected(e);
                }
                // Must run exactly once per bin and frame; a skipped or repeated call would offset
                // that bin in all later frames.
                const auto phase = accumulators[k].advance(*delta);
                if (!phase) return std::unexpected(sequence_error(K::NonFiniteResult));
                const double m = std::hypot(frames[i][k].real(), frames[i][k].imag());
                if (!std::isfinite(*phase) || !std::isfinite(m))
                    return std::unexpected(sequence_error(K::NumericalFailure));
                s[k] = Complex(m * std::cos(*phase), m * std::sin(*phase));
            }
            mirror(s);
        }
        const Spectrum y = dft(s, true);
        if (!all_finite(y)) return std::unexpected(sequence_error(K::NumericalFailure));
        // Puts the frame back where it was read, so signal and window weight line up in the sums.
        sums.add(y, w, (hop * i) % length);
    }
    auto out = normalize(sums);
    if (!out) {
        return std::unexpected(sequence_error(
            out.error() == NormalizationFault::InvalidNormalization ? K::InvalidNormalization : K::NonFiniteResult));
    }
    return std::move(*out);
}

}  // namespace orvel_capo
