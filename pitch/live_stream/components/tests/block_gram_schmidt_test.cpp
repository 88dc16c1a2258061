#include "pitch/live_stream/components/block_gram_schmidt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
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
};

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
        SCOPED_TRACE(columns);
        System system(3 * columns + 40, columns, 7u + static_cast<std::uint32_t>(columns));
        const std::vector<double> x = coefficients(columns);
        system.set_residual_from(x);
        ASSERT_TRUE(system.solve(kernels(), none_may_be_held));
        for (std::size_t j = 0; j < columns; ++j) {
            EXPECT_NEAR(system.solution[j], x[j], 1e-9) << j;
            EXPECT_EQ(system.held[j], 0) << j;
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
        SCOPED_TRACE(c.name);
        System system(50, 9, 11u);
        system.copy_column(0, c.dependent, c.scale);
        std::vector<double> x = coefficients(9);
        x[c.dependent] = 0.0;
        system.set_residual_from(x);
        ASSERT_EQ(system.solve(kernels(), c.may_hold), c.solved);
        if (!c.solved) continue;
        for (std::size_t j = 0; j < 9; ++j) {
            EXPECT_EQ(system.held[j], j == c.dependent ? 1 : 0) << j;
            EXPECT_NEAR(system.solution[j], x[j], 1e-9) << j;
        }
        EXPECT_EQ(system.solution[c.dependent], 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, BlockGramSchmidtVersions,
                         ::testing::Range<std::size_t>(0, available_fit_kernels().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(available_fit_kernels()[info.param].name);
                         });

}  // namespace
}  // namespace experimental_live::components
