/*
 * Checks each version returned by available_fit_kernels() against references the tests work out
 * themselves. Inputs come from values(), which gives the same data for the same seed, so a failure
 * repeats. Inner products are held to a long double reference within an error bound, while
 * updates, divisions and multi-column kernels must match plain arithmetic, or the same version's
 * simpler kernels, bit for bit. The column builders are compared with the first version in the
 * list or with the same version's full builder. Many kernels overwrite their inputs, so the tests
 * keep separate expected data or copies to compare with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pitch/live_stream/components/fit_kernels.hpp"

namespace experimental_live::components {
namespace {

// Deterministic values of mixed sign and magnitude.
std::vector<double> values(std::size_t n, unsigned seed) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so the recurrence never overflows in the
        // undefined sense and gives the same sequence on each run.
        seed = seed * 1664525u + 1013904223u;
        // The bits above the lowest eight give a fraction in [0, 1), shifted to [-0.5, 0.5), and
        // seed % 7 picks a scale from 2^-3 to 2^3, so with a 32-bit unsigned no value exceeds 4 in
        // magnitude. The cast to int must come before subtracting 3: in unsigned arithmetic 0 - 3
        // would wrap to a huge exponent.
        v[i] = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * std::exp2(static_cast<int>(seed % 7) - 3);
    }
    return v;
}

// `count` columns of such values (the real parts from seed + 2j, the
// imaginary ones from seed + 2j + 1) and pointers to them.
struct Columns {
    // The pointers refer to the buffers owned by re and im. They survive a move of the struct, but
    // a copy would still point into the object it was copied from. Elements may be changed in
    // place; resizing a column may leave its pointer dangling.
    std::vector<std::vector<double>> re, im;
    std::vector<const double*> re_ptr, im_ptr;
};
Columns columns(std::size_t n, std::size_t count, unsigned seed) {
    Columns c;
    for (std::size_t j = 0; j < count; ++j) {
        // Each array gets its own seed: with seed 40, column 0 uses 40 and 41 and column 2 uses 44
        // and 45.
        c.re.push_back(values(n, seed + 2 * static_cast<unsigned>(j)));
        c.im.push_back(values(n, seed + 1 + 2 * static_cast<unsigned>(j)));
    }
    // Pointers are taken in a second pass, once the outer vectors have stopped growing.
    for (std::size_t j = 0; j < count; ++j) {
        c.re_ptr.push_back(c.re[j].data());
        c.im_ptr.push_back(c.im[j].data());
    }
    return c;
}

// The length of ar sets the number of terms, so the other three must be at least as long. One
// factor of each product is widened first, so the multiplication is done in long double instead of
// being rounded to double. Empty input gives 0.
long double exact_dot(const std::vector<double>& ar, const std::vector<double>& ai, const std::vector<double>& br,
                      const std::vector<double>& bi) {
    long double sum = 0.0L;
    for (std::size_t i = 0; i < ar.size(); ++i)
        sum += static_cast<long double>(ar[i]) * br[i] + static_cast<long double>(ai[i]) * bi[i];
    return sum;
}

// Gives the scale of the rounding error of the same inner product. Terms can cancel: 3 * 1 + (-3)
// * 1 is 0 while this sum is 6, so a bound relative to the result itself could not be met.
long double magnitude_sum(const std::vector<double>& ar, const std::vector<double>& ai, const std::vector<double>& br,
                          const std::vector<double>& bi) {
    long double sum = 0.0L;
    for (std::size_t i = 0; i < ar.size(); ++i) sum += std::fabs(ar[i] * br[i]) + std::fabs(ai[i] * bi[i]);
    return sum;
}

// Lengths around every vector width and unroll boundary, and the fit's sizes.
constexpr std::size_t k_lengths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 96, 152, 301};

TEST(FitKernels, InnerProductsAgreeWithAnExactSumInEveryVersion) {
    for (const auto& k : available_fit_kernels()) {
        for (const std::size_t n : k_lengths) {
            const auto ar = values(n, 1), ai = values(n, 2), br = values(n, 3), bi = values(n, 4);
            const double got = k.dot(ar.data(), ai.data(), br.data(), bi.data(), n);
            // The factor is about 4.5 times the double epsilon of 2.2e-16, applied to the summed
            // magnitudes, which leaves each version free to add its terms in its own order. The
            // added 1e-300 keeps the bound above zero when n is 0.
            const long double bound = 1e-15L * magnitude_sum(ar, ai, br, bi) + 1e-300L;
            EXPECT_LE(std::fabs(static_cast<long double>(got) - exact_dot(ar, ai, br, bi)), bound)
                << k.name << " n=" << n;
        }
    }
}

// x - c q rounded the way the version says it rounds.
double updated(const FitKernels& k, double x, double coefficient, double q) {
    // std::fma rounds once, the plain expression twice, and the last bit can differ. The exact
    // comparisons therefore need this file to be built without contracting x - coefficient * q
    // into a fused operation.
    return k.fused_updates ? std::fma(-coefficient, q, x) : x - coefficient * q;
}

// One column goes through three in-place steps: subtract a multiple of q, subtract nothing, then
// divide by rho. er and ei follow it in plain arithmetic, so each step is checked on the result of
// the one before.
TEST(FitKernels, ColumnUpdatesAreBitIdenticalToPlainArithmetic) {
    for (const auto& k : available_fit_kernels()) {
        for (const std::size_t n : k_lengths) {
            const auto qr = values(n, 5), qi = values(n, 6), nr = values(n, 7), ni = values(n, 8);
            const double coefficient = 0.3712;
            auto xr = values(n, 9), xi = values(n, 10);
            std::vector<double> er(n), ei(n);
            // The expected column is formed before the kernel runs, because the kernel overwrites
            // xr and xi.
            for (std::size_t i = 0; i < n; ++i) {
                er[i] = updated(k, xr[i], coefficient, qr[i]);
                ei[i] = updated(k, xi[i], coefficient, qi[i]);
            }
            // Against another column, then against the updated column itself.
            const double towards_next =
                k.subtract_and_dot(xr.data(), xi.data(), qr.data(), qi.data(), coefficient, nr.data(), ni.data(), n);
            // A mismatch ends the test here, since the later steps take er and ei to be the true
            // contents of xr and xi.
            ASSERT_EQ(xr, er) << k.name << " n=" << n;
            ASSERT_EQ(xi, ei) << k.name << " n=" << n;
            EXPECT_LE(std::fabs(towards_next - exact_dot(er, ei, nr, ni)),
                      1e-15L * magnitude_sum(er, ei, nr, ni) + 1e-300L)
                << k.name << " n=" << n;
            // The updated column is also passed as the one to multiply with, so the kernel must
            // accept that overlap. With coefficient 0.0 the column keeps its values and the result
            // is its squared norm, which is why er and ei still serve as the reference.
            const double norm_sq =
                k.subtract_and_dot(xr.data(), xi.data(), qr.data(), qi.data(), 0.0, xr.data(), xi.data(), n);
            EXPECT_LE(std::fabs(norm_sq - exact_dot(er, ei, er, ei)), 1e-15L * magnitude_sum(er, ei, er, ei) + 1e-300L)
                << k.name << " n=" << n;

            // Division by the norm, then the projection of the residual.
            const double rho = 1.7;
            // The kernel divides the column in place and returns the inner product of the
            // quotients, not of the old values, with the other column.
            const double projection = k.divide_and_dot(xr.data(), xi.data(), rho, nr.data(), ni.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // A true division is the reference. Multiplying by a rounded 1 / rho rounds twice
                // and can miss the last bit.
                er[i] = er[i] / rho;
                ei[i] = ei[i] / rho;
            }
            ASSERT_EQ(xr, er) << k.name << " n=" << n;
            ASSERT_EQ(xi, ei) << k.name << " n=" << n;
            EXPECT_LE(std::fabs(projection - exact_dot(er, ei, nr, ni)),
                      1e-15L * magnitude_sum(er, ei, nr, ni) + 1e-300L)
                << k.name << " n=" << n;
            // The projection is the version's own inner product of the divided column.
            EXPECT_EQ(projection, k.dot(xr.data(), xi.data(), nr.data(), ni.data(), n)) << k.name << " n=" << n;
        }
    }
}

// A block of columns updated against one source in one call (and their
// squared norms taken in one call) must give each
// column exactly what the single-column kernel of the same version gives it,
// whatever the number of columns and the length (vector tails included).
TEST(FitKernels, BlockUpdatesEqualColumnByColumnUpdatesBitForBit) {
    for (const auto& k : available_fit_kernels()) {
        for (const std::size_t n : k_lengths) {
            // Starting at 0 makes the block kernels run with no columns. They must then leave the
            // pointer and result arrays alone, since nothing in them has been set.
            for (std::size_t count = 0; count <= k_max_block_columns; ++count) {
                const auto qr = values(n, 21), qi = values(n, 22), nr = values(n, 23), ni = values(n, 24);
                std::vector<std::vector<double>> block_re, block_im, single_re, single_im;
                double coefficients[k_max_block_columns], expected[k_max_block_columns];
                double* re[k_max_block_columns];
                double* im[k_max_block_columns];
                for (std::size_t j = 0; j < count; ++j) {
                    block_re.push_back(values(n, 30 + 2 * static_cast<unsigned>(j)));
                    block_im.push_back(values(n, 31 + 2 * static_cast<unsigned>(j)));
                    // The coefficients differ by column and change sign: 0.3712, 0.1212, -0.1288
                    // and so on, so a kernel that mixed up its columns would show.
                    coefficients[j] = 0.3712 - 0.25 * static_cast<double>(j);
                }
                // These are deep copies taken before any update. The single-column kernels work on
                // them while the block kernels work on the originals.
                single_re = block_re;
                single_im = block_im;
                for (std::size_t j = 0; j < count; ++j) {
                    re[j] = block_re[j].data();
                    im[j] = block_im[j].data();
                }

                double norms[k_max_block_columns];
                // A double** converts to this type only because const is added at both levels;
                // const double** would be rejected.
                const double* const* const_re = re;
                const double* const* const_im = im;
                // Norms and plain inner products only read the columns, so they are compared while
                // the block and its copies still hold the same starting values.
                k.squared_norms(const_re, const_im, count, norms, n);
                for (std::size_t j = 0; j < count; ++j) {
                    const double single =
                        k.dot(single_re[j].data(), single_im[j].data(), single_re[j].data(), single_im[j].data(), n);
                    EXPECT_EQ(norms[j], single) << k.name << " norm n=" << n << " count=" << count << " column " << j;
                }

                double dots[k_max_block_columns];
                k.dot_columns(qr.data(), qi.data(), re, im, count, dots, n);
                for (std::size_t j = 0; j < count; ++j) {
                    expected[j] = k.dot(qr.data(), qi.data(), single_re[j].data(), single_im[j].data(), n);
                    EXPECT_EQ(dots[j], expected[j])
                        << k.name << " dot n=" << n << " count=" << count << " column " << j;
                }

                // The results may overwrite the coefficients, as the fit does.
                k.subtract_and_dot_columns(re, im, count, qr.data(), qi.data(), coefficients, nr.data(), ni.data(),
                                           coefficients, n);
                for (std::size_t j = 0; j < count; ++j) {
                    // The coefficient is worked out again because the block call has already
                    // replaced coefficients[j] with its result.
                    const double coefficient = 0.3712 - 0.25 * static_cast<double>(j);
                    // This call also updates the single copy in place, so the column comparisons
                    // below must come after it.
                    expected[j] = k.subtract_and_dot(single_re[j].data(), single_im[j].data(), qr.data(), qi.data(),
                                                     coefficient, nr.data(), ni.data(), n);
                    EXPECT_EQ(coefficients[j], expected[j]) << k.name << " update n=" << n << " count=" << count;
                    EXPECT_EQ(block_re[j], single_re[j]) << k.name << " n=" << n << " count=" << count;
                    EXPECT_EQ(block_im[j], single_im[j]) << k.name << " n=" << n << " count=" << count;
                }
            }
        }
    }
}

// The division by the norm must give exactly the quotients x / rho: across
// the whole range of exponents and significands (all-ones significands, powers
// of two, the reciprocal's hardest cases), at the edges where a faster path
// would underflow or overflow, and for zeros of both signs, subnormals,
// infinities and NaN.
TEST(FitKernels, DivisionByTheNormIsCorrectlyRoundedInEveryVersion) {
    // The start must not be zero, since the shifts and xors in next would then return zero
    // forever.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    // The state is captured by reference, so all draws come from one sequence. An extra draw
    // anywhere changes each value drawn after it, though runs stay repeatable.
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Each value takes two draws: the first gives the exponent and the sign, the second the
    // significand.
    auto random_double = [&next](int min_exponent, int max_exponent) {
        const std::uint64_t bits = next();
        // The remainder covers both ends of the range: for -50 to 50 it runs from 0 to 100, giving
        // 101 possible exponents.
        const int exponent =
            min_exponent + static_cast<int>(bits % static_cast<std::uint64_t>(max_exponent - min_exponent + 1));
        // Shifting by 12 leaves 52 bits, exactly the fraction field of a double, so the sum is
        // exact and lies in [1, 2).
        const double significand = 1.0 + static_cast<double>(next() >> 12) * 0x1p-52;
        // Exponents below -1022 make std::ldexp return subnormals, and the lowest ones used here,
        // near -1100, give zeros of either sign.
        return std::ldexp((bits >> 63) != 0 ? -significand : significand, exponent);
    };
    std::vector<double> divisors = {1.0,
                                    1.7,
                                    3.0,
                                    0x1.fffffffffffffp0,
                                    0x1p-40,
                                    0x1.fffffffffffffp-41,
                                    1e-12,
                                    1e-5,
                                    1e12,
                                    0x1p59,
                                    0x1p61,
                                    0x1p-61,
                                    1e-300,
                                    1e300,
                                    std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};
    // The sign is dropped because the divisor stands for a norm. Exponents from -50 to 50 add
    // ordinary divisors to the extreme ones listed above.
    for (int t = 0; t < 40; ++t) divisors.push_back(std::fabs(random_double(-50, 50)));
    const std::size_t n = 1000;
    std::vector<double> special = {0.0,
                                   -0.0,
                                   0x1p-900,
                                   -0x1p-900,
                                   0x1.fffffffffffffp-901,
                                   0x1p900,
                                   0x1.fffffffffffffp900,
                                   0x1p-1000,
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   1.0,
                                   -1.0,
                                   0x1.fffffffffffffp0};
    // The column to multiply with has no part in this test, so one array of zeros serves for both
    // of its parts.
    const std::vector<double> zero(n, 0.0);
    for (const auto& k : available_fit_kernels()) {
        for (const double rho : divisors) {
            for (int round = 0; round < 20; ++round) {
                std::vector<double> xr(n), xi(n);
                for (std::size_t i = 0; i < n; ++i) {
                    // The real parts stay at moderate exponents while the imaginary parts run from
                    // below the subnormal range up to 2^1000, so a single call has to handle both
                    // kinds.
                    xr[i] = random_double(-60, 60);
                    xi[i] = random_double(-1100, 1000);
                }
                // A few values from the edges, at a different place each round.
                for (std::size_t s = 0; s < special.size(); ++s)
                    xi[(s * 37 + static_cast<std::size_t>(round) * 11) % n] = special[s];
                std::vector<double> er(n), ei(n);
                for (std::size_t i = 0; i < n; ++i) {
                    // The quotients must be taken now, as the kernel replaces xr and xi with its
                    // own.
                    er[i] = xr[i] / rho;
                    ei[i] = xi[i] / rho;
                }
                // The returned inner product is ignored: an infinity times zero makes it NaN. Only
                // the quotients left in xr and xi matter.
                k.divide_and_dot(xr.data(), xi.data(), rho, zero.data(), zero.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    // Comparing bytes tells -0 from +0 and lets a NaN match a NaN of the same
                    // bits. With == the zeros would be equal and no NaN would equal itself.
                    ASSERT_EQ(std::memcmp(&xr[i], &er[i], sizeof(double)), 0)
                        << k.name << " " << xr[i] << " vs " << er[i] << " rho=" << rho;
                    ASSERT_EQ(std::memcmp(&xi[i], &ei[i], sizeof(double)), 0)
                        << k.name << " " << xi[i] << " vs " << ei[i] << " rho=" << rho;
                }
            }
        }
    }
}

// A sweep through several sources must be exactly the chain of single-source
// steps it replaces: the recorded coefficients, the pending last coefficient
// and the updated columns, in every version and for every block size.
TEST(FitKernels, SweepEqualsTheChainOfSingleSourceStepsBitForBit) {
    for (const auto& k : available_fit_kernels()) {
        for (const std::size_t n : k_lengths) {
            for (std::size_t count = 1; count <= k_max_block_columns; ++count) {
                // With one source there is nothing to subtract: the columns must stay as they are
                // and pending holds their inner products with that source.
                for (const std::size_t sources : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
                    std::vector<std::vector<double>> q_re, q_im;
                    const double* source_re[5];
                    const double* source_im[5];
                    for (std::size_t t = 0; t < sources; ++t) {
                        q_re.push_back(values(n, 50 + 2 * static_cast<unsigned>(t)));
                        q_im.push_back(values(n, 51 + 2 * static_cast<unsigned>(t)));
                    }
                    for (std::size_t t = 0; t < sources; ++t) {
                        source_re[t] = q_re[t].data();
                        source_im[t] = q_im[t].data();
                    }
                    std::vector<std::vector<double>> swept_re, swept_im;
                    for (std::size_t j = 0; j < count; ++j) {
                        swept_re.push_back(values(n, 70 + 2 * static_cast<unsigned>(j)));
                        swept_im.push_back(values(n, 71 + 2 * static_cast<unsigned>(j)));
                    }
                    // The chain of single steps runs on copies taken before the sweep changes its
                    // columns.
                    auto chained_re = swept_re, chained_im = swept_im;
                    double* re[k_max_block_columns];
                    double* im[k_max_block_columns];
                    for (std::size_t j = 0; j < count; ++j) {
                        re[j] = swept_re[j].data();
                        im[j] = swept_im[j].data();
                    }
                    // Coefficients are stored by source, with k_max_block_columns slots per source
                    // whatever count is. The coefficient of source 2 for column 1 is at 2 *
                    // k_max_block_columns + 1.
                    std::vector<double> recorded(5 * k_max_block_columns, -1.0);
                    double pending[k_max_block_columns];
                    // The sweep subtracts all sources but the last. With five sources it records
                    // coefficients for sources 0 to 3 and leaves that of source 4 in pending, not
                    // yet applied to the columns.
                    k.sweep_columns(re, im, count, source_re, source_im, sources, recorded.data(), pending, n);

                    for (std::size_t j = 0; j < count; ++j) {
                        double* xr = chained_re[j].data();
                        double* xi = chained_im[j].data();
                        // The chain needs a first coefficient from a separate inner product. Each
                        // later one comes out of the update before it.
                        double c = k.dot(source_re[0], source_im[0], xr, xi, n);
                        for (std::size_t t = 0; t + 1 < sources; ++t) {
                            EXPECT_EQ(recorded[t * k_max_block_columns + j], c)
                                << k.name << " n=" << n << " count=" << count << " source " << t;
                            // The value passed in is the coefficient for source t; the value
                            // returned is the updated column's coefficient for source t + 1.
                            // Taking it from the column before the update would give a different
                            // number.
                            c = k.subtract_and_dot(xr, xi, source_re[t], source_im[t], c, source_re[t + 1],
                                                   source_im[t + 1], n);
                        }
                        EXPECT_EQ(pending[j], c) << k.name << " n=" << n << " count=" << count;
                        EXPECT_EQ(swept_re[j], chained_re[j]) << k.name << " n=" << n << " count=" << count;
                        EXPECT_EQ(swept_im[j], chained_im[j]) << k.name << " n=" << n << " count=" << count;
                    }
                }
            }
        }
    }
}

// The normal-equation kernels: every entry of the Gram table against an exact
// sum (for column counts that leave partial tiles at both edges), nothing
// written below the diagonal; the residual after a combination of columns;
// an elimination step against the same arithmetic in long double.
TEST(FitKernels, NormalEquationKernelsAgreeWithExactArithmetic) {
    for (const auto& k : available_fit_kernels()) {
        for (const std::size_t n :
             {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{17}, std::size_t{152}}) {
            for (const std::size_t count :
                 {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{9}, std::size_t{14}}) {
                // The trace adds version, length and column count to each failure in this scope,
                // so the messages below need only indices.
                SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n) + " count=" + std::to_string(count));
                const auto [re, im, re_ptr, im_ptr] = columns(n, count, 40);
                // Three spare entries per row keep the marker value -7.0, so a kernel that writes
                // past the last column is noticed.
                const std::size_t out_stride = count + 3;
                std::vector<double> table(count * out_stride, -7.0);
                // The null argument stands in the place of the bands and means whole columns. The
                // 0 after count asks for entries from column 0 on.
                k.gram_upper(re_ptr.data(), im_ptr.data(), nullptr, count, 0, table.data(), out_stride, n);
                for (std::size_t i = 0; i < count; ++i) {
                    for (std::size_t j = 0; j < out_stride; ++j) {
                        const double got = table[i * out_stride + j];
                        // Only entries with i <= j < count may be written; below the diagonal and
                        // in the spare entries the marker must remain.
                        if (j < i || j >= count) {
                            EXPECT_EQ(got, -7.0) << i << ", " << j;
                            continue;
                        }
                        const long double bound = 1e-15L * magnitude_sum(re[i], im[i], re[j], im[j]) + 1e-300L;
                        EXPECT_LE(std::fabs(got - exact_dot(re[i], im[i], re[j], im[j])), bound) << i << ", " << j;
                    }
                }
                // A table from column `first` on, of the columns in reverse
                // order: the entries from `first` on are the same bits (a
                // solve takes the others from an earlier table), nothing else
                // is written. The firsts leave every number of rows above a
                // tile of columns.
                for (const std::size_t first : {std::size_t{1}, std::size_t{2}, std::size_t{3}, count / 2, count}) {
                    // Reversing the pointers changes each column's place in the tiles but not its
                    // data, so equal bits show that an entry does not depend on where its tile
                    // falls.
                    std::vector<const double*> reversed_re(re_ptr.rbegin(), re_ptr.rend());
                    std::vector<const double*> reversed_im(im_ptr.rbegin(), im_ptr.rend());
                    std::vector<double> part(count * out_stride, -7.0);
                    // With count 1 the starting columns 2 and 3 lie beyond the table and count / 2
                    // is 0. The kernel must write nothing in the first case and the full triangle
                    // in the second.
                    k.gram_upper(reversed_re.data(), reversed_im.data(), nullptr, count, first, part.data(), out_stride,
                                 n);
                    for (std::size_t a = 0; a < count; ++a) {
                        for (std::size_t b = 0; b < out_stride; ++b) {
                            const double got = part[a * out_stride + b];
                            if (b < a || b < first || b >= count) {
                                EXPECT_EQ(got, -7.0) << "first " << first << ": " << a << ", " << b;
                                continue;
                            }
                            // Reversed position b is original column count - 1 - b. For count 5,
                            // entry (0, 3) maps to (1, 4). Since a <= b, the mapped pair also has
                            // i <= j and so lies in the part of table that was written.
                            const std::size_t i = count - 1 - b, j = count - 1 - a;
                            EXPECT_EQ(std::bit_cast<std::uint64_t>(got),
                                      std::bit_cast<std::uint64_t>(table[i * out_stride + j]))
                                << "first " << first << ": " << a << ", " << b;
                        }
                    }
                }

                const auto rr = values(n, 90), ri = values(n, 91);
                std::vector<double> coefficients(count);
                // The coefficients run 0.7, 0.4, 0.1, -0.2 and on down, so from four columns on
                // both signs take part.
                for (std::size_t j = 0; j < count; ++j) coefficients[j] = 0.7 - 0.3 * static_cast<double>(j);
                std::vector<double> out_re(n), out_im(n);
                // The result goes to separate arrays, so rr and ri remain available for the
                // reference below.
                k.subtract_columns(rr.data(), ri.data(), re_ptr.data(), im_ptr.data(), coefficients.data(), count,
                                   out_re.data(), out_im.data(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    // scale gathers the magnitudes of the starting values and of each subtracted
                    // term. It bounds the rounding error even where the terms nearly cancel.
                    long double want_re = rr[i], want_im = ri[i], scale = std::fabs(rr[i]) + std::fabs(ri[i]);
                    for (std::size_t j = 0; j < count; ++j) {
                        want_re -= static_cast<long double>(coefficients[j]) * re[j][i];
                        want_im -= static_cast<long double>(coefficients[j]) * im[j][i];
                        scale += std::fabs(coefficients[j] * re[j][i]) + std::fabs(coefficients[j] * im[j][i]);
                    }
                    EXPECT_LE(std::fabs(out_re[i] - want_re), 1e-15L * scale) << i;
                    EXPECT_LE(std::fabs(out_im[i] - want_im), 1e-15L * scale) << i;
                }
            }
        }
        // A row's updates from the rows above it: bit for bit the elimination
        // steps of those rows one after the other (fused or not as the
        // version says), held rows skipped, nothing else written. Row lengths
        // leave partial vectors; the long ones fill whole groups of vectors.
        for (const std::size_t columns :
             {std::size_t{1}, std::size_t{6}, std::size_t{13}, std::size_t{40}, std::size_t{72}}) {
            // In this loop the name columns is the side of a square table and hides the helper
            // function of the same name.
            for (const bool some_held : {false, true}) {
                std::vector<std::uint8_t> held(columns);
                // With some_held set, rows 1, 4, 7 and so on are held. A table with one column has
                // no such row, so both passes are then alike.
                for (std::size_t s = 0; s < columns; ++s) held[s] = some_held && s % 3 == 1 ? 1 : 0;
                for (std::size_t row = 0; row < columns; ++row) {
                    auto factor = values(columns * columns, 70 + static_cast<unsigned>(columns));
                    // The starting table supplies the source rows as well as the starting values.
                    // The call must leave the rows above unchanged, so reading them from the copy
                    // is the same as reading them afterwards.
                    const auto before = factor;
                    // Row 0 has no rows above it and must come back unchanged. A held row is
                    // skipped as a source only: as the target it still receives its updates.
                    k.update_row(factor.data(), columns, row, held.data());
                    for (std::size_t r = 0; r < columns; ++r) {
                        for (std::size_t l = 0; l < columns; ++l) {
                            const std::size_t at = r * columns + l;
                            if (r != row || l < r) {
                                EXPECT_EQ(factor[at], before[at]) << k.name << " row=" << row << " " << r << ", " << l;
                                continue;
                            }
                            // The steps are applied one source row at a time in rising order,
                            // because each rounds its result and another order could change the
                            // last bits.
                            double want = before[at];
                            for (std::size_t s = 0; s < row; ++s) {
                                if (held[s] != 0) continue;
                                // The factor is the source row's entry in the target's diagonal
                                // column. With 6 columns, row 5 and rows 1 and 4 held, sources 0,
                                // 2 and 3 contribute, the first through before[5].
                                const double c = before[s * columns + row], x = before[s * columns + l];
                                want = k.fused_updates ? std::fma(-c, x, want) : want - c * x;
                            }
                            EXPECT_EQ(std::bit_cast<std::uint64_t>(factor[at]), std::bit_cast<std::uint64_t>(want))
                                << k.name << " row=" << row << " held=" << some_held << " at " << l;
                        }
                    }
                }
            }
        }
    }
}

// A Gram table of columns that are zero outside their bands, formed over the
// bands, against the same table over the whole columns: every entry the same
// bits, +0 where the bands do not meet, nothing else written. The bands lie
// apart, overlap, nest, repeat and cover whole columns, in and out of order,
// so tiles join columns whose bands differ; n = 17 ends a band at the
// column's length.
TEST(FitKernels, GramTableOverBandsKeepsTheWholeColumnsBits) {
    for (const auto& k : available_fit_kernels()) {
        for (const std::size_t n : {std::size_t{17}, std::size_t{152}}) {
            constexpr std::size_t count = 14;
            std::vector<ColumnBand> bands;
            for (std::size_t j = 0; j < count; ++j) {
                // Bands start at multiples of 8. For n = 152 and j = 2 the start is 80 and the
                // width 56, giving [80, 136). For n = 17 the start is capped at 16, so that band
                // is the single element [16, 17). No band is empty.
                const std::size_t first = std::min(n / 8 * 8, 8 * ((5 * j) % 19));
                bands.push_back({first, std::min(n, first + 8 * (1 + (3 * j) % 7))});
            }
            // One band covers the whole column and another repeats an earlier one, whatever the
            // formula gave for them.
            bands[3] = {0, n};
            bands[9] = bands[4];
            // The binding is not const because the columns are changed next. They are changed in
            // place, so re_ptr and im_ptr stay valid.
            auto [re, im, re_ptr, im_ptr] = columns(n, count, 140);
            for (std::size_t j = 0; j < count; ++j) {
                for (std::size_t t = 0; t < n; ++t) {
                    // Bands are half open, so the element at end is already outside. The zeros
                    // must be real, because the whole-column table sums over them and has to
                    // agree.
                    if (t >= bands[j].first && t < bands[j].end) continue;
                    re[j][t] = 0.0;
                    im[j][t] = 0.0;
                }
            }
            for (const std::size_t first : {std::size_t{0}, std::size_t{4}}) {
                SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n) + " first=" + std::to_string(first));
                const std::size_t out_stride = count + 1;
                // Both tables start from the same marker, so the comparison over full rows also
                // covers the entries below the diagonal, before first and in the spare column.
                std::vector<double> whole(count * out_stride, -7.0), banded(count * out_stride, -7.0);
                k.gram_upper(re_ptr.data(), im_ptr.data(), nullptr, count, first, whole.data(), out_stride, n);
                k.gram_upper(re_ptr.data(), im_ptr.data(), bands.data(), count, first, banded.data(), out_stride, n);
                for (std::size_t i = 0; i < count; ++i) {
                    for (std::size_t j = 0; j < out_stride; ++j) {
                        const double got = banded[i * out_stride + j];
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(got),
                                  std::bit_cast<std::uint64_t>(whole[i * out_stride + j]))
                            << i << ", " << j;
                        if (j < i || j < first || j >= count) continue;
                        // Two bands meet only if they share an element: [80, 136) and a band
                        // starting at 136 do not.
                        const bool meet =
                            std::max(bands[i].first, bands[j].first) < std::min(bands[i].end, bands[j].end);
                        // Zero bits mean +0, as -0 has its sign bit set. The whole-column sum may
                        // include products equal to -0, but a sum begun at +0 stays +0.
                        if (!meet) { EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::uint64_t{0}) << i << ", " << j; }
                    }
                }
            }
        }
    }
}

TEST(FitKernels, ColumnBuildersMatchTheBaselineBitForBit) {
    const auto kernels = available_fit_kernels();
    const auto table_re = values(4000, 11), table_im = values(4000, 12);
    // The initialiser goes by position, so it depends on the order of the fields in ColumnTaps.
    // The largest offset, 3500, with first bin 3 and 490 bins reaches index 3992, so the tables of
    // 4000 entries leave room for at most 497 bins.
    ColumnTaps taps{
        table_re.data(),        table_im.data(),       {7, 1000, 2003, 3001}, {-0.0625, 0.5625, 0.5625, -0.0625},
        {-8.0, -8.0, 8.0, 8.0}, {5, 1500, 2500, 3500}, {0.1, 0.7, 0.3, -0.1}, {-3.0, 1.0, 2.0, 0.5}};
    for (const std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{152}, std::size_t{490}}) {
        std::vector<std::vector<double>> reference;
        for (const auto& k : kernels) {
            // Each version starts from the same contents, which matters for the last two arrays:
            // the model is combined with what they already hold.
            std::vector<std::vector<double>> out(8, std::vector<double>(n, 0.25));
            k.component_columns(taps, 3, n, 0.21, -0.13, out[0].data(), out[1].data(), out[2].data(), out[3].data(),
                                out[4].data(), out[5].data(), out[6].data(), out[7].data());
            if (reference.empty()) {
                // The first version in the list becomes the reference, so the list has to begin
                // with the baseline. Each later version must equal it exactly.
                reference = out;
                // Spot-check the baseline against the formulas at one bin.
                const std::size_t t = n - 1, b = 3 + t;
                double g = 0.0, h = 0.0;
                for (int j = 0; j < 4; ++j) {
                    g += taps.negative_values[j] * table_re[taps.negative_offsets[j] + b];
                    h += taps.positive_values[j] * table_re[taps.positive_offsets[j] + b];
                }
                // Output 0 is the sum of the two weighted table sums and output 3 their
                // difference, so a sign error in either group would show.
                EXPECT_NEAR(out[0][t], g + h, 1e-15);
                EXPECT_NEAR(out[3][t], g - h, 1e-15);
            } else {
                for (std::size_t a = 0; a < out.size(); ++a)
                    ASSERT_EQ(out[a], reference[a]) << k.name << " array " << a;
            }
        }
    }
}

// The fit builds some columns in parts (amplitude columns alone while every
// amplitude is zero, the frequency column from amplitude columns kept from an
// earlier step, the model alone at the end); each part must be exactly what
// the full builder gives.
TEST(FitKernels, PartialColumnBuildersEqualTheFullBuilderBitForBit) {
    const auto table_re = values(4000, 21), table_im = values(4000, 22);
    const ColumnTaps taps{
        table_re.data(),        table_im.data(),       {9, 1002, 2001, 3003},     {-0.07, 0.61, 0.52, -0.06},
        {-9.5, -6.0, 7.5, 8.0}, {4, 1499, 2502, 3498}, {0.12, 0.68, 0.29, -0.09}, {-2.5, 1.5, 2.0, -0.5}};
    struct Case {
        std::size_t first_bin, n;
        double a, b;
    };
    // The cases cover lengths from 1 to 490, first bins from 0 to 5, and amplitudes that are both
    // set, one zero or both zero. The highest table index is 3498 + 1 + 489 = 3988, within the
    // 4000 entries.
    const Case cases[] = {{3, 1, 0.21, -0.13}, {0, 7, -0.4, 0.05},  {5, 17, 0.21, -0.13}, {2, 33, 1e-3, 2e-3},
                          {3, 152, 0.3, 0.0},  {1, 490, 0.0, -0.2}, {4, 17, 0.0, 0.0},    {3, 152, 0.0, 0.0}};
    for (const auto& k : available_fit_kernels()) {
        for (const Case& c : cases) {
            const std::size_t n = c.n;
            const auto start_re = values(n, 31), start_im = values(n, 32);
            // Full builder: columns a, b, frequency, then the model.
            std::vector<std::vector<double>> full(6, std::vector<double>(n, 0.25));
            // The model arrays begin with non-zero data, and each builder gets its own copy, so
            // equal results also show that existing contents are treated alike.
            std::vector<double> full_re = start_re, full_im = start_im;
            k.component_columns(taps, c.first_bin, n, c.a, c.b, full[0].data(), full[1].data(), full[2].data(),
                                full[3].data(), full[4].data(), full[5].data(), full_re.data(), full_im.data());

            // The fill differs from the 0.25 used for the full builder, so the columns can only
            // agree if both builders overwrite the old contents.
            std::vector<std::vector<double>> part(6, std::vector<double>(n, -0.75));
            // This must run before the frequency builder, which takes these four arrays as input.
            k.component_amplitude_columns(taps, c.first_bin, n, part[0].data(), part[1].data(), part[2].data(),
                                          part[3].data());
            std::vector<double> part_re = start_re, part_im = start_im;
            k.component_frequency_column(taps, c.first_bin, n, c.a, c.b, part[0].data(), part[1].data(), part[2].data(),
                                         part[3].data(), part[4].data(), part[5].data(), part_re.data(),
                                         part_im.data());
            // The model builder needs no columns, only the taps and the two amplitudes, yet must
            // reach the same bits as the builders that form columns on the way.
            std::vector<double> model_re = start_re, model_im = start_im;
            k.component_model(taps, c.first_bin, n, c.a, c.b, model_re.data(), model_im.data());

            for (std::size_t j = 0; j < 6; ++j) ASSERT_EQ(part[j], full[j]) << k.name << " n=" << n << " column " << j;
            EXPECT_EQ(part_re, full_re) << k.name << " n=" << n;
            EXPECT_EQ(part_im, full_im) << k.name << " n=" << n;
            EXPECT_EQ(model_re, full_re) << k.name << " n=" << n;
            EXPECT_EQ(model_im, full_im) << k.name << " n=" << n;
            // The test for zero is exact, so cases with just one amplitude at zero do not enter
            // here.
            if (c.a == 0.0 && c.b == 0.0) {
                // Without amplitude the frequency column is zero and the model unchanged.
                for (std::size_t t = 0; t < n; ++t) {
                    ASSERT_EQ(full[4][t], 0.0) << k.name << " t=" << t;
                    ASSERT_EQ(full[5][t], 0.0) << k.name << " t=" << t;
                }
                EXPECT_EQ(full_re, start_re) << k.name;
                EXPECT_EQ(full_im, start_im) << k.name;
            }
        }
    }
}

}  // namespace
}  // namespace experimental_live::components
