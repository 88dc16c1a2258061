#include "pitch/live_stream/components/block_gram_schmidt.hpp"
#include "pitch/live_stream/components/cholesky_least_squares.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/aligned_buffer.hpp"

namespace experimental_live::components {
namespace {

// Deterministic values in [-0.5, 0.5).
double next_value(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
}

bool every_third_may_be_held(std::size_t j) { return j % 3 == 2; }
bool none_may_be_held(std::size_t) { return false; }

// A system of `columns` complex columns over `rows` bins (stride padded as
// the fit pads it) and its solve.
struct System {
    std::size_t rows, columns, stride;
    platform::AlignedBuffer<double> re, im, residual_re, residual_im;
    std::vector<double> r_matrix, projection, solution;
    std::vector<std::uint8_t> held;

    System(std::size_t rows_, std::size_t columns_, std::uint32_t seed)
        : rows(rows_),
          columns(columns_),
          stride((rows_ + 7) / 8 * 8),
          re(columns_ * stride),
          im(columns_ * stride),
          residual_re(stride),
          residual_im(stride),
          r_matrix(columns_ * columns_),
          projection(columns_),
          solution(columns_),
          held(columns_) {
        for (std::size_t j = 0; j < columns; ++j) {
            for (std::size_t i = 0; i < rows; ++i) {
                re[j * stride + i] = next_value(seed);
                im[j * stride + i] = next_value(seed);
            }
        }
    }

    // residual = sum_j x[j] column_j (computed before the solve overwrites the columns).
    void set_residual_from(const std::vector<double>& x) {
        for (std::size_t i = 0; i < rows; ++i) {
            double sum_re = 0.0, sum_im = 0.0;
            for (std::size_t j = 0; j < columns; ++j) {
                sum_re += x[j] * re[j * stride + i];
                sum_im += x[j] * im[j * stride + i];
            }
            residual_re[i] = sum_re;
            residual_im[i] = sum_im;
        }
    }

    void copy_column(std::size_t from, std::size_t to, double scale) {
        for (std::size_t i = 0; i < rows; ++i) {
            re[to * stride + i] = scale * re[from * stride + i];
            im[to * stride + i] = scale * im[from * stride + i];
        }
    }

    bool solve(const FitKernels& kernels, bool (*may_hold)(std::size_t)) {
        BlockGramSchmidt solver;
        return solver.solve(kernels, re.data(), im.data(), columns, stride, residual_re.data(), residual_im.data(),
                            may_hold, {r_matrix.data(), projection.data(), solution.data(), held.data()});
    }

    // The normal-equation solve; r_matrix takes its factor.
    bool solve_normal(const FitKernels& kernels, bool (*may_hold)(std::size_t), int* refinements = nullptr) {
        CholeskyLeastSquares solver;
        platform::AlignedBuffer<double> scratch_re(stride), scratch_im(stride);
        const bool solved = solver.solve(
            kernels, re.data(), im.data(), columns, stride, residual_re.data(), residual_im.data(), may_hold,
            {r_matrix.data(), projection.data(), solution.data(), held.data(), scratch_re.data(), scratch_im.data()});
        if (refinements != nullptr) *refinements = solver.refinements();
        return solved;
    }

    bool solve_with(bool normal, const FitKernels& kernels, bool (*may_hold)(std::size_t)) {
        return normal ? solve_normal(kernels, may_hold) : solve(kernels, may_hold);
    }
};

const char* solver_name(bool normal) { return normal ? "normal equations" : "Gram-Schmidt"; }

std::vector<double> coefficients(std::size_t count) {
    std::vector<double> x(count);
    for (std::size_t j = 0; j < count; ++j) x[j] = 0.25 * static_cast<double>(j % 5) - 0.4;
    return x;
}

class BlockGramSchmidtVersions : public ::testing::TestWithParam<std::size_t> {
protected:
    const FitKernels& kernels() const { return available_fit_kernels()[GetParam()]; }
};

// A residual the columns explain exactly: the solution is its coefficients,
// for column counts around the block size and up to the largest fit.
TEST_P(BlockGramSchmidtVersions, RecoversTheCoefficientsOfAnExactResidual) {
    for (const std::size_t columns : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{9},
                                      std::size_t{24}, k_max_fit_parameters}) {
        for (const bool normal : {false, true}) {
            SCOPED_TRACE(std::string(solver_name(normal)) + ", columns " + std::to_string(columns));
            System system(3 * columns + 40, columns, 7u + static_cast<std::uint32_t>(columns));
            const std::vector<double> x = coefficients(columns);
            system.set_residual_from(x);
            ASSERT_TRUE(system.solve_with(normal, kernels(), none_may_be_held));
            for (std::size_t j = 0; j < columns; ++j) {
                EXPECT_NEAR(system.solution[j], x[j], 1e-9) << j;
                EXPECT_EQ(system.held[j], 0) << j;
            }
        }
    }
}

// The unit columns the solve leaves behind are orthonormal and the factor is
// upper triangular: Q^T Q = I.
TEST_P(BlockGramSchmidtVersions, LeavesOrthonormalColumns) {
    System system(60, 12, 3u);
    system.set_residual_from(coefficients(12));
    ASSERT_TRUE(system.solve(kernels(), none_may_be_held));
    for (std::size_t a = 0; a < 12; ++a) {
        for (std::size_t b = 0; b < 12; ++b) {
            double dot = 0.0;
            for (std::size_t i = 0; i < system.rows; ++i) {
                dot += system.re[a * system.stride + i] * system.re[b * system.stride + i] +
                       system.im[a * system.stride + i] * system.im[b * system.stride + i];
            }
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12) << a << ", " << b;
            if (b < a) { EXPECT_EQ(system.r_matrix[a * 12 + b], 0.0) << a << ", " << b; }
        }
    }
}

// A dependent column: held (coefficient 0, the others still exact) where the
// caller allows it, else the solve is refused. Both a zero column and a
// multiple of an earlier one count as dependent.
TEST_P(BlockGramSchmidtVersions, HoldsOrRefusesDependentColumns) {
    struct Case {
        const char* name;
        std::size_t dependent;
        double scale;  // 0: a zero column; otherwise a multiple of column 0
        bool (*may_hold)(std::size_t);
        bool solved;
    };
    const Case cases[] = {
        {"zero column that may be held", 5, 0.0, every_third_may_be_held, true},
        {"multiple that may be held", 8, -3.0, every_third_may_be_held, true},
        {"zero column that may not be held", 4, 0.0, every_third_may_be_held, false},
        {"multiple that may not be held", 8, 2.0, none_may_be_held, false},
    };
    for (const Case& c : cases) {
        for (const bool normal : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + solver_name(normal));
            System system(50, 9, 11u);
            system.copy_column(0, c.dependent, c.scale);
            std::vector<double> x = coefficients(9);
            x[c.dependent] = 0.0;
            system.set_residual_from(x);
            ASSERT_EQ(system.solve_with(normal, kernels(), c.may_hold), c.solved);
            if (!c.solved) continue;
            for (std::size_t j = 0; j < 9; ++j) {
                EXPECT_EQ(system.held[j], j == c.dependent ? 1 : 0) << j;
                EXPECT_NEAR(system.solution[j], x[j], 1e-9) << j;
            }
            EXPECT_EQ(system.solution[c.dependent], 0.0);
        }
    }
}

// The slow reference: the least-squares solution of the system as built (call
// before the solve), by Gram-Schmidt in long double with every column
// orthogonalised twice against all earlier ones.
std::vector<double> reference_solution(const System& system) {
    const std::size_t rows = 2 * system.rows, columns = system.columns;
    std::vector<std::vector<long double>> q(columns, std::vector<long double>(rows));
    std::vector<std::vector<long double>> r(columns, std::vector<long double>(columns, 0.0L));
    for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t i = 0; i < system.rows; ++i) {
            q[j][2 * i] = system.re[j * system.stride + i];
            q[j][2 * i + 1] = system.im[j * system.stride + i];
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t k = 0; k < j; ++k) {
                long double dot = 0.0L;
                for (std::size_t i = 0; i < rows; ++i) dot += q[k][i] * q[j][i];
                for (std::size_t i = 0; i < rows; ++i) q[j][i] -= dot * q[k][i];
                r[k][j] += dot;
            }
        }
        long double norm = 0.0L;
        for (std::size_t i = 0; i < rows; ++i) norm += q[j][i] * q[j][i];
        norm = std::sqrt(norm);
        for (std::size_t i = 0; i < rows; ++i) q[j][i] /= norm;
        r[j][j] = norm;
    }
    std::vector<long double> projection(columns, 0.0L);
    for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t i = 0; i < system.rows; ++i) {
            projection[j] += q[j][2 * i] * system.residual_re[i] + q[j][2 * i + 1] * system.residual_im[i];
        }
    }
    std::vector<double> x(columns);
    std::vector<long double> solution(columns);
    for (std::size_t j = columns; j-- > 0;) {
        long double sum = projection[j];
        for (std::size_t k = j + 1; k < columns; ++k) sum -= r[j][k] * solution[k];
        solution[j] = sum / r[j][j];
        x[j] = static_cast<double>(solution[j]);
    }
    return x;
}

// Columns that lean on their predecessors, from nearly independent to lying
// within 1e-3 of the span before them, so the first pass leaves anything from
// most of a column to a thousandth of it: the solution matches the slow
// reference and the unit columns stay orthonormal, for a residual the columns
// explain and one they do not.
// Column j: its predecessor plus lean times its own random values, with
// leans from nearly independent to lying within 1e-3 of the span before; the
// residual is explained by the columns or has a share they cannot explain.
void make_leaning(System& system, bool explained) {
    const double leans[] = {0.9, 0.3, 0.05, 0.008, 0.001};
    for (std::size_t j = 1; j < system.columns; ++j) {
        const double lean = leans[j % std::size(leans)];
        for (std::size_t i = 0; i < system.rows; ++i) {
            system.re[j * system.stride + i] =
                system.re[(j - 1) * system.stride + i] + lean * system.re[j * system.stride + i];
            system.im[j * system.stride + i] =
                system.im[(j - 1) * system.stride + i] + lean * system.im[j * system.stride + i];
        }
    }
    system.set_residual_from(coefficients(system.columns));
    if (!explained) {
        std::uint32_t seed = 99u;
        for (std::size_t i = 0; i < system.rows; ++i) {
            system.residual_re[i] += 0.3 * next_value(seed);
            system.residual_im[i] += 0.3 * next_value(seed);
        }
    }
}

// Every column used and the solution within 1e-9 of the largest coefficient.
void expect_solution_near(const System& system, const std::vector<double>& expected) {
    double largest = 0.0;
    for (double v : expected) largest = std::max(largest, std::fabs(v));
    for (std::size_t j = 0; j < system.columns; ++j) {
        EXPECT_EQ(system.held[j], 0) << j;
        EXPECT_NEAR(system.solution[j], expected[j], 1e-9 * largest) << j;
    }
}

TEST_P(BlockGramSchmidtVersions, MatchesTheReferenceOnLeaningColumns) {
    for (const bool explained : {true, false}) {
        SCOPED_TRACE(explained ? "explained residual" : "unexplained residual");
        const std::size_t columns = 30;
        System system(120, columns, 23u);
        make_leaning(system, explained);
        const std::vector<double> expected = reference_solution(system);
        ASSERT_TRUE(system.solve(kernels(), none_may_be_held));
        expect_solution_near(system, expected);
        for (std::size_t a = 0; a < columns; ++a) {
            for (std::size_t b = 0; b <= a; ++b) {
                double dot = 0.0;
                for (std::size_t i = 0; i < system.rows; ++i) {
                    dot += system.re[a * system.stride + i] * system.re[b * system.stride + i] +
                           system.im[a * system.stride + i] * system.im[b * system.stride + i];
                }
                EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12) << a << ", " << b;
            }
        }
    }
}

// The normal equations on the same leaning columns: the solution matches
// the slow reference as closely as the Gram-Schmidt solve does (it needs
// the corrections for that: without them it misses by several times the
// tolerance), the columns are left as they were and the factor reproduces
// the columns' inner products.
TEST_P(BlockGramSchmidtVersions, NormalEquationsMatchTheReferenceOnLeaningColumns) {
    for (const bool explained : {true, false}) {
        SCOPED_TRACE(explained ? "explained residual" : "unexplained residual");
        const std::size_t columns = 30;
        System system(120, columns, 23u);
        make_leaning(system, explained);
        const std::vector<double> expected = reference_solution(system);
        const auto columns_re = std::vector<double>(system.re.data(), system.re.data() + columns * system.stride);
        const auto columns_im = std::vector<double>(system.im.data(), system.im.data() + columns * system.stride);
        int refinements = 0;
        ASSERT_TRUE(system.solve_normal(kernels(), none_may_be_held, &refinements));
        EXPECT_GE(refinements, 1);
        expect_solution_near(system, expected);
        EXPECT_TRUE(std::equal(columns_re.begin(), columns_re.end(), system.re.data()));
        EXPECT_TRUE(std::equal(columns_im.begin(), columns_im.end(), system.im.data()));
        for (std::size_t a = 0; a < columns; ++a) {
            for (std::size_t b = a; b < columns; ++b) {
                long double gram = 0.0L, scale = 0.0L, product = 0.0L;
                for (std::size_t i = 0; i < system.rows; ++i) {
                    const long double ar = system.re[a * system.stride + i], ai = system.im[a * system.stride + i];
                    const long double br = system.re[b * system.stride + i], bi = system.im[b * system.stride + i];
                    gram += ar * br + ai * bi;
                    scale += std::fabs(ar * br) + std::fabs(ai * bi);
                }
                for (std::size_t t = 0; t <= a; ++t)
                    product +=
                        static_cast<long double>(system.r_matrix[t * columns + a]) * system.r_matrix[t * columns + b];
                EXPECT_LE(std::fabs(product - gram), 1e-13L * scale) << a << ", " << b;
            }
        }
    }
}

// At the fit's own sizes (twelve and twenty-four components, three columns
// each, over the bins around them) the two solves agree to about machine
// precision; these columns are far from dependent, so the normal equations
// take no correction.
TEST_P(BlockGramSchmidtVersions, NormalEquationsAgreeWithGramSchmidtAtTheFitsSizes) {
    for (const auto& [rows, columns] : {std::pair<std::size_t, std::size_t>{138, 36}, {300, k_max_fit_parameters}}) {
        SCOPED_TRACE(columns);
        System normal(rows, columns, 5u), gram_schmidt(rows, columns, 5u);
        for (System* system : {&normal, &gram_schmidt}) {
            std::uint32_t seed = 77u;
            for (std::size_t i = 0; i < rows; ++i) {
                system->residual_re[i] = next_value(seed);
                system->residual_im[i] = next_value(seed);
            }
        }
        int refinements = -1;
        ASSERT_TRUE(normal.solve_normal(kernels(), none_may_be_held, &refinements));
        EXPECT_EQ(refinements, 0) << "well-conditioned columns need no correction";
        ASSERT_TRUE(gram_schmidt.solve(kernels(), none_may_be_held));
        double largest = 0.0;
        for (double v : gram_schmidt.solution) largest = std::max(largest, std::fabs(v));
        for (std::size_t j = 0; j < columns; ++j)
            EXPECT_NEAR(normal.solution[j], gram_schmidt.solution[j], 1e-13 * largest) << j;
    }
}

// The fit's first two steps: the first solve has every third column zero
// (frequency columns without amplitude) and keeps its Gram table; the
// second fills those columns, changes some others and takes the entries of
// the columns it marks as unchanged from the kept table. Whichever columns
// are marked, it gives the bits of a solve that computes every entry.
TEST_P(BlockGramSchmidtVersions, NormalEquationsReuseAKeptGramTableBitForBit) {
    constexpr std::size_t rows = 140, columns = 36;
    struct Case {
        const char* name;
        bool (*unchanged)(std::size_t);  // columns marked as unchanged
        bool (*changed)(std::size_t);    // columns given new values for the second solve
    };
    const Case cases[] = {
        {"every amplitude column kept", [](std::size_t j) { return j % 3 != 2; }, [](std::size_t) { return false; }},
        {"a component moved", [](std::size_t j) { return j % 3 != 2 && j / 3 != 4; },
         [](std::size_t j) { return j / 3 == 4; }},
        {"first and last moved", [](std::size_t j) { return j % 3 != 2 && j / 3 != 0 && j / 3 != 11; },
         [](std::size_t j) { return j / 3 == 0 || j / 3 == 11; }},
        {"nothing marked", [](std::size_t) { return false; }, [](std::size_t j) { return j / 3 == 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System first(rows, columns, 31u);
        std::uint32_t seed = 9u;
        for (std::size_t i = 0; i < rows; ++i) {
            first.residual_re[i] = next_value(seed);
            first.residual_im[i] = next_value(seed);
        }
        for (std::size_t j = 2; j < columns; j += 3) {
            std::fill_n(first.re.data() + j * first.stride, first.stride, 0.0);
            std::fill_n(first.im.data() + j * first.stride, first.stride, 0.0);
        }
        std::vector<double> kept(columns * columns, -1.0), scratch(columns * columns);
        platform::AlignedBuffer<double> scratch_re(first.stride), scratch_im(first.stride);
        CholeskyLeastSquares solver;
        ASSERT_TRUE(solver.solve(kernels(), first.re.data(), first.im.data(), columns, first.stride,
                                 first.residual_re.data(), first.residual_im.data(), every_third_may_be_held,
                                 {first.r_matrix.data(), first.projection.data(), first.solution.data(),
                                  first.held.data(), scratch_re.data(), scratch_im.data()},
                                 {scratch.data(), kept.data(), nullptr, nullptr}));

        // The second step's columns: the first's, new frequency columns and
        // the changed columns, a new residual.
        System second(rows, columns, 57u), reused(rows, columns, 57u);
        for (System* system : {&second, &reused}) {
            for (std::size_t j = 0; j < columns; ++j) {
                if (j % 3 == 2 || c.changed(j)) continue;
                std::copy_n(first.re.data() + j * first.stride, first.stride, system->re.data() + j * system->stride);
                std::copy_n(first.im.data() + j * first.stride, first.stride, system->im.data() + j * system->stride);
            }
            std::copy_n(first.residual_re.data(), first.stride, system->residual_re.data());
            std::copy_n(first.residual_im.data(), first.stride, system->residual_im.data());
        }
        ASSERT_TRUE(second.solve_normal(kernels(), every_third_may_be_held));
        std::vector<std::uint8_t> given(columns);
        for (std::size_t j = 0; j < columns; ++j) given[j] = c.unchanged(j) ? 1 : 0;
        ASSERT_TRUE(solver.solve(kernels(), reused.re.data(), reused.im.data(), columns, reused.stride,
                                 reused.residual_re.data(), reused.residual_im.data(), every_third_may_be_held,
                                 {reused.r_matrix.data(), reused.projection.data(), reused.solution.data(),
                                  reused.held.data(), scratch_re.data(), scratch_im.data()},
                                 {scratch.data(), nullptr, kept.data(), given.data()}));
        auto bits = [](const std::vector<double>& v) {
            std::vector<std::uint64_t> out;
            for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
            return out;
        };
        EXPECT_EQ(bits(reused.solution), bits(second.solution));
        EXPECT_EQ(bits(reused.r_matrix), bits(second.r_matrix));
        EXPECT_EQ(reused.held, second.held);
    }
}

// Columns that are zero outside bands of the fit's kind (each component's
// three columns share one; some cover every bin, some lie apart, in no
// order; some frequency columns are zero): the solve told the bands gives
// the bits of the solve over whole columns, whether its Gram table is
// formed in place or in a scratch table of its own, and when the second of
// two solves takes the kept entries of unchanged columns.
TEST_P(BlockGramSchmidtVersions, NormalEquationsOverBandsKeepTheWholeColumnsBits) {
    constexpr std::size_t rows = 140, columns = 36;
    std::vector<ColumnBand> bands(columns);
    // The system of the first solve, or with new frequency columns for the
    // second.
    auto zeroed_outside_bands = [&](System& system, bool second) {
        std::uint32_t seed = 5u;
        for (std::size_t i = 0; i < rows; ++i) {
            system.residual_re[i] = next_value(seed);
            system.residual_im[i] = next_value(seed);
        }
        for (std::size_t j = 0; j < columns; ++j) {
            const std::size_t c = j / 3, first = 8 * ((5 * c) % 12);
            bands[j] = c % 5 == 1 ? ColumnBand{0, system.stride}
                                  : ColumnBand{first, std::min(system.stride, first + 8 * (2 + (7 * c) % 5))};
            const bool zero = j % 3 == 2 && c % 4 == 0 && !second;
            for (std::size_t i = 0; i < system.stride; ++i) {
                const bool inside = i >= bands[j].first && i < bands[j].end;
                if (inside && second && j % 3 == 2 && i < rows) {
                    system.re[j * system.stride + i] = next_value(seed);
                    system.im[j * system.stride + i] = next_value(seed);
                }
                if (zero || !inside) {
                    system.re[j * system.stride + i] = 0.0;
                    system.im[j * system.stride + i] = 0.0;
                }
            }
        }
    };
    auto bits = [](const std::vector<double>& v) {
        std::vector<std::uint64_t> out;
        for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
        return out;
    };
    platform::AlignedBuffer<double> scratch_re((rows + 7) / 8 * 8), scratch_im((rows + 7) / 8 * 8);
    auto solve = [&](System& system, const CholeskyLeastSquares::GramReuse& reuse, const ColumnBand* with_bands) {
        CholeskyLeastSquares solver;
        return solver.solve(kernels(), system.re.data(), system.im.data(), columns, system.stride,
                            system.residual_re.data(), system.residual_im.data(), every_third_may_be_held,
                            {system.r_matrix.data(), system.projection.data(), system.solution.data(),
                             system.held.data(), scratch_re.data(), scratch_im.data()},
                            reuse, with_bands);
    };
    std::vector<double> scratch(columns * columns), kept(columns * columns);
    System whole(rows, columns, 77u);
    zeroed_outside_bands(whole, false);
    ASSERT_TRUE(solve(whole, {whole.r_matrix.data(), nullptr, nullptr, nullptr}, nullptr));
    for (const bool own_scratch : {false, true}) {
        SCOPED_TRACE(own_scratch ? "scratch table" : "in place");
        System banded(rows, columns, 77u);
        zeroed_outside_bands(banded, false);
        ASSERT_TRUE(solve(banded,
                          {own_scratch ? scratch.data() : banded.r_matrix.data(), own_scratch ? kept.data() : nullptr,
                           nullptr, nullptr},
                          bands.data()));
        EXPECT_EQ(bits(banded.solution), bits(whole.solution));
        EXPECT_EQ(bits(banded.r_matrix), bits(whole.r_matrix));
        EXPECT_EQ(banded.held, whole.held);
    }

    // The second solve takes the entries of the unchanged amplitude columns
    // from the first's kept table.
    System second(rows, columns, 77u), reused(rows, columns, 77u);
    zeroed_outside_bands(second, true);
    zeroed_outside_bands(reused, true);
    ASSERT_TRUE(solve(second, {second.r_matrix.data(), nullptr, nullptr, nullptr}, nullptr));
    std::vector<std::uint8_t> given(columns);
    for (std::size_t j = 0; j < columns; ++j) given[j] = j % 3 != 2 ? 1 : 0;
    ASSERT_TRUE(solve(reused, {scratch.data(), nullptr, kept.data(), given.data()}, bands.data()));
    EXPECT_EQ(bits(reused.solution), bits(second.solution));
    EXPECT_EQ(bits(reused.r_matrix), bits(second.r_matrix));
    EXPECT_EQ(reused.held, second.held);
}

INSTANTIATE_TEST_SUITE_P(AllVersions, BlockGramSchmidtVersions,
                         ::testing::Range<std::size_t>(0, available_fit_kernels().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(available_fit_kernels()[info.param].name);
                         });

}  // namespace
}  // namespace experimental_live::components
