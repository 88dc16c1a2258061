#include "platform/portable_math.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace platform::portable_math {

namespace {

// An unevaluated sum hi + lo with |lo| <= half an ulp of hi: about 106 bits.
struct Wide {
    double hi;
    double lo;
};

// a + b exactly, when |a| >= |b| or a == 0.
Wide quick_two_sum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly, for any order of magnitude.
Wide two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

Wide add(Wide a, Wide b) noexcept {
    const Wide s = two_sum(a.hi, b.hi);
    return quick_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

Wide multiply(Wide a, Wide b) noexcept {
    const double p = a.hi * b.hi;
    const double e = std::fma(a.hi, b.hi, -p);
    return quick_two_sum(p, e + (a.hi * b.lo + a.lo * b.hi));
}

// a / d for a whole number d small enough that q * d is exact in an fma.
Wide divide(Wide a, double d) noexcept {
    const double q1 = a.hi / d;
    const double remainder = std::fma(-q1, d, a.hi);
    return quick_two_sum(q1, (remainder + a.lo) / d);
}

Wide negate(Wide a) noexcept { return {-a.hi, -a.lo}; }

// pi / 2 to about 110 bits.
constexpr Wide k_half_pi{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// The Taylor series of sin and cos at |x| <= pi / 4, summed until a term no
// longer moves the sum's 106 bits.
Wide series(Wide x, bool cosine) noexcept {
    const Wide x2 = multiply(x, x);
    Wide term = cosine ? Wide{1.0, 0.0} : x;
    Wide sum = term;
    for (int i = 1; i < 40; ++i) {
        const double first = cosine ? 2.0 * i - 1.0 : 2.0 * i;
        term = negate(divide(multiply(term, x2), first * (first + 1.0)));
        if (std::fabs(term.hi) <= 0x1p-112 * std::fabs(sum.hi)) break;
        sum = add(sum, term);
    }
    return sum;
}

// A zero's sign dropped: every zero comes out as +0.
double unsigned_zero(double x) noexcept { return x + 0.0; }

}  // namespace

double hypot(double x, double y) noexcept {
    double a = std::fabs(x);
    double b = std::fabs(y);
    if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
    if (std::isnan(a) || std::isnan(b)) return a + b;
    if (a < b) std::swap(a, b);
    if (b == 0.0) return a;
    // b / a < 2^-27: the exact result lies within a quarter of an ulp of a.
    if (b * 0x1p27 < a) return a;
    // Scaled by a power of two (exactly) so that the squares and their
    // rounding errors are normal numbers; b >= a 2^-27 bounds the range.
    double scale = 1.0;
    if (a > 0x1p500) {
        a *= 0x1p-600;
        b *= 0x1p-600;
        scale = 0x1p600;
    } else if (b < 0x1p-450) {
        a *= 0x1p600;
        b *= 0x1p600;
        scale = 0x1p-600;
    }
    // The square root of the fused sum, then one Newton step on the exact
    // residual h^2 - a^2 - b^2 (a^2 <= h^2 <= 2 a^2 makes h^2 - a^2 exact).
    const double h = std::sqrt(std::fma(a, a, b * b));
    const double h_sq = h * h;
    const double a_sq = a * a;
    const double residual = std::fma(-b, b, h_sq - a_sq) + std::fma(h, h, -h_sq) - std::fma(a, a, -a_sq);
    return (h - residual / (2.0 * h)) * scale;
}

CosSin turn(std::uint64_t k, std::uint64_t n) noexcept {
    k %= n;
    // 2 pi k / n = (pi / 2) (q + r / n), with r / n folded into [-1/2, 1/2].
    const unsigned __int128 quarters = static_cast<unsigned __int128>(k) * 4;
    std::uint64_t q = static_cast<std::uint64_t>(quarters / n);
    std::uint64_t r = static_cast<std::uint64_t>(quarters % n);
    bool below = false;
    if (2 * static_cast<unsigned __int128>(r) > n) {
        q += 1;
        r = n - r;
        below = true;
    }
    const double rd = static_cast<double>(r);
    const double nd = static_cast<double>(n);
    const double f_hi = rd / nd;
    const Wide fraction = quick_two_sum(f_hi, std::fma(-f_hi, nd, rd) / nd);
    const Wide x = multiply(k_half_pi, fraction);
    double s = series(x, false).hi;
    const double c = series(x, true).hi;
    if (below) s = -s;
    switch (q & 3) {
        case 0: return {unsigned_zero(c), unsigned_zero(s)};
        case 1: return {unsigned_zero(-s), unsigned_zero(c)};
        case 2: return {unsigned_zero(-c), unsigned_zero(-s)};
        default: return {unsigned_zero(s), unsigned_zero(-c)};
    }
}

double semitone_ratio(int semitones) noexcept {
    // exp2(s / 12.0) correctly rounded, s = -12..12.
    static constexpr double k_ratios[25] = {
        0x1.0000000000000p-1, 0x1.0f38f92d97963p-1, 0x1.1f59ac3c7d6c0p-1, 0x1.306fe0a31b715p-1, 0x1.428a2f98d728bp-1,
        0x1.55b8108f0ec5ep-1, 0x1.6a09e667f3bcdp-1, 0x1.7f910d768cfb0p-1, 0x1.965fea53d6e3dp-1, 0x1.ae89f995ad3adp-1,
        0x1.c823e074ec129p-1, 0x1.e3437e7101344p-1, 0x1.0000000000000p+0, 0x1.0f38f92d97963p+0, 0x1.1f59ac3c7d6c0p+0,
        0x1.306fe0a31b715p+0, 0x1.428a2f98d728bp+0, 0x1.55b8108f0ec5ep+0, 0x1.6a09e667f3bcdp+0, 0x1.7f910d768cfb0p+0,
        0x1.965fea53d6e3cp+0, 0x1.ae89f995ad3adp+0, 0x1.c823e074ec129p+0, 0x1.e3437e7101343p+0, 0x1.0000000000000p+1,
    };
    if (semitones >= -12 && semitones <= 12) return k_ratios[semitones + 12];
    const int octave = semitones >= 0 ? semitones / 12 : -((11 - semitones) / 12);
    return std::ldexp(k_ratios[12 + (semitones - 12 * octave)], octave);
}

}  // namespace platform::portable_math
