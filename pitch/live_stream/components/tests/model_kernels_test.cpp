#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "pitch/live_stream/components/model_kernels.hpp"

namespace experimental_live::components {
namespace {

// Deterministic values of mixed sign and magnitude.
std::vector<float> values(std::size_t n, unsigned seed) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<float>((static_cast<double>(seed >> 8) / 16777216.0 - 0.5) *
                                  std::exp2(static_cast<int>(seed % 9) - 4));
    }
    return v;
}

struct Taps {
    std::size_t negative_offsets[4];
    double negative_weights[4];
    std::size_t positive_offsets[4];
    double positive_weights[4];
    double a, b;
};

// Components whose rows start at offsets of every alignment, with weights
// and amplitudes that are not exact in single precision.
constexpr Taps k_components[] = {
    {{7, 1000, 2003, 3001}, {-0.0625, 0.5625, 0.5625, -0.0625},
     {5, 1500, 2500, 3500}, {0.1, 0.7, 0.3, -0.1}, 0.21, -0.13},
    {{0, 1, 2, 3}, {-0.07131, 0.91377, 0.17112, -0.01358},
     {3333, 13, 1717, 2929}, {-0.0123, 0.4142, 0.6565, -0.0584}, -1.0e-3, 3.7e-2},
    {{2048, 17, 911, 64}, {0.3, 0.3, 0.3, 0.1},
     {1, 2, 3, 4}, {-0.5, 1.5, -0.25, 0.25}, 123.456, -0.000789},
};

// Lengths around every vector width and unroll boundary, and the model's sizes.
constexpr std::size_t k_lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 48, 100, 2049};

// Several components in order, on a model that does not start at zero: the
// results of every version must equal the baseline's bit for bit, vector
// bodies and scalar tails alike.
TEST(ModelKernels, EveryVersionGivesTheBaselineModelBitForBit) {
    const auto kernels = available_model_kernels();
    ASSERT_FALSE(kernels.empty());
    const auto table_re = values(6200, 11), table_im = values(6200, 12);
    for (const std::size_t n : k_lengths) {
        std::vector<double> reference_re, reference_im;
        for (std::size_t version = 0; version < kernels.size(); ++version) {
            const auto& k = kernels[version];
            std::vector<double> model_re(n), model_im(n);
            for (std::size_t i = 0; i < n; ++i) {
                model_re[i] = 0.25 - 1e-3 * static_cast<double>(i);
                model_im[i] = -0.5 + 1e-9 * static_cast<double>(i);
            }
            for (const Taps& c : k_components)
                k.add_component_model(model_re.data(), model_im.data(), table_re.data(), table_im.data(),
                                      c.negative_offsets, c.negative_weights, c.positive_offsets,
                                      c.positive_weights, c.a, c.b, n);
            if (version == 0) {
                reference_re = model_re;
                reference_im = model_im;
                continue;
            }
            ASSERT_EQ(model_re, reference_re) << k.name << " n=" << n;
            ASSERT_EQ(model_im, reference_im) << k.name << " n=" << n;
        }
    }
}

// The contribution is formed in single precision from single-precision
// entries, so it agrees with the same formula in double precision to within
// a few single-precision roundings of the magnitudes involved.
TEST(ModelKernels, EveryVersionAgreesWithTheFormulaInDoublePrecision) {
    const auto table_re = values(6200, 21), table_im = values(6200, 22);
    const std::size_t n = 2049;
    for (const auto& k : available_model_kernels()) {
        for (const Taps& c : k_components) {
            std::vector<double> model_re(n, 0.0), model_im(n, 0.0);
            k.add_component_model(model_re.data(), model_im.data(), table_re.data(), table_im.data(),
                                  c.negative_offsets, c.negative_weights, c.positive_offsets,
                                  c.positive_weights, c.a, c.b, n);
            for (std::size_t i = 0; i < n; ++i) {
                double u = 0.0, wi = 0.0, v = 0.0, x = 0.0, size = 0.0;
                for (std::size_t j = 0; j < 4; ++j) {
                    const double nr = table_re[c.negative_offsets[j] + i], ni = table_im[c.negative_offsets[j] + i];
                    const double pr = table_re[c.positive_offsets[j] + i], pi = table_im[c.positive_offsets[j] + i];
                    u += c.negative_weights[j] * nr;
                    wi += c.negative_weights[j] * ni;
                    v += c.positive_weights[j] * pr;
                    x += c.positive_weights[j] * pi;
                    size += std::fabs(c.negative_weights[j]) * (std::fabs(nr) + std::fabs(ni)) +
                            std::fabs(c.positive_weights[j]) * (std::fabs(pr) + std::fabs(pi));
                }
                const double bound = 1e-6 * (std::fabs(c.a) + std::fabs(c.b)) * size;
                ASSERT_NEAR(model_re[i], c.a * (u + v) - c.b * (wi - x), bound) << k.name << " bin " << i;
                ASSERT_NEAR(model_im[i], c.b * (u - v) + c.a * (wi + x), bound) << k.name << " bin " << i;
            }
        }
    }
}

}  // namespace
}  // namespace experimental_live::components
