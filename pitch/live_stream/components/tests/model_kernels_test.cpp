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

// A component's two images: four rows each (given as offsets into the test
// table), weights, and whether the image reads its rows backwards conjugated.
struct Taps {
    std::size_t negative_offsets[4];
    double negative_weights[4];
    bool negative_mirrored;
    std::size_t positive_offsets[4];
    double positive_weights[4];
    bool positive_mirrored;
    double a, b;
};

constexpr std::size_t k_table_length = 9000;

// Components whose rows start at offsets of every alignment, read forwards
// and backwards in every combination, with weights and amplitudes that are
// not exact in single precision. Backward rows start far enough in for the
// longest piece.
constexpr Taps k_components[] = {
    {{7, 1000, 2003, 3001},
     {-0.0625, 0.5625, 0.5625, -0.0625},
     false,
     {5, 1500, 2500, 3500},
     {0.1, 0.7, 0.3, -0.1},
     false,
     0.21,
     -0.13},
    {{2100, 2101, 2102, 2103},
     {-0.07131, 0.91377, 0.17112, -0.01358},
     true,
     {3333, 13, 1717, 2929},
     {-0.0123, 0.4142, 0.6565, -0.0584},
     false,
     -1.0e-3,
     3.7e-2},
    {{2048, 17, 911, 64},
     {0.3, 0.3, 0.3, 0.1},
     false,
     {8999, 4001, 5003, 6007},
     {-0.5, 1.5, -0.25, 0.25},
     true,
     123.456,
     -0.000789},
    {{2049, 7000, 6500, 2051},
     {0.01, 0.2, 0.7, 0.09},
     true,
     {4100, 4101, 8000, 8001},
     {0.125, 0.375, 0.375, 0.125},
     true,
     -0.75,
     0.5},
};

ModelImage image_of(const std::vector<float>& re, const std::vector<float>& im, const std::size_t* offsets,
                    const double* weights, bool mirrored) {
    ModelImage out{};
    for (std::size_t j = 0; j < 4; ++j) {
        out.re[j] = re.data() + offsets[j];
        out.im[j] = im.data() + offsets[j];
        out.weights[j] = weights[j];
    }
    out.mirrored = mirrored;
    return out;
}

// Lengths around every vector width and unroll boundary, and the model's sizes.
constexpr std::size_t k_lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 48, 100, 2049};

// Several components in order, on a model that does not start at zero: the
// results of every version must equal the baseline's bit for bit, vector
// bodies and scalar tails alike.
TEST(ModelKernels, EveryVersionGivesTheBaselineModelBitForBit) {
    const auto kernels = available_model_kernels();
    ASSERT_FALSE(kernels.empty());
    const auto table_re = values(k_table_length, 11), table_im = values(k_table_length, 12);
    for (const std::size_t n : k_lengths) {
        std::vector<double> reference_re, reference_im;
        for (std::size_t version = 0; version < kernels.size(); ++version) {
            const auto& k = kernels[version];
            std::vector<double> model_re(n), model_im(n);
            for (std::size_t i = 0; i < n; ++i) {
                model_re[i] = 0.25 - 1e-3 * static_cast<double>(i);
                model_im[i] = -0.5 + 1e-9 * static_cast<double>(i);
            }
            for (const Taps& c : k_components) {
                const ModelImage negative =
                    image_of(table_re, table_im, c.negative_offsets, c.negative_weights, c.negative_mirrored);
                const ModelImage positive =
                    image_of(table_re, table_im, c.positive_offsets, c.positive_weights, c.positive_mirrored);
                k.add_component_model(model_re.data(), model_im.data(), negative, positive, c.a, c.b, n);
            }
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
// entries, so it agrees with the same formula in double precision (a
// mirrored image's entries conjugated and read backwards) to within a few
// single-precision roundings of the magnitudes involved.
TEST(ModelKernels, EveryVersionAgreesWithTheFormulaInDoublePrecision) {
    const auto table_re = values(k_table_length, 21), table_im = values(k_table_length, 22);
    const std::size_t n = 2049;
    for (const auto& k : available_model_kernels()) {
        for (const Taps& c : k_components) {
            std::vector<double> model_re(n, 0.0), model_im(n, 0.0);
            const ModelImage negative =
                image_of(table_re, table_im, c.negative_offsets, c.negative_weights, c.negative_mirrored);
            const ModelImage positive =
                image_of(table_re, table_im, c.positive_offsets, c.positive_weights, c.positive_mirrored);
            k.add_component_model(model_re.data(), model_im.data(), negative, positive, c.a, c.b, n);
            auto entry = [&](std::size_t offset, bool mirrored, std::size_t i, double& re, double& im) {
                const std::size_t at = mirrored ? offset - i : offset + i;
                re = table_re[at];
                im = mirrored ? -table_im[at] : table_im[at];
            };
            for (std::size_t i = 0; i < n; ++i) {
                double u = 0.0, wi = 0.0, v = 0.0, x = 0.0, size = 0.0;
                for (std::size_t j = 0; j < 4; ++j) {
                    double nr, ni, pr, pi;
                    entry(c.negative_offsets[j], c.negative_mirrored, i, nr, ni);
                    entry(c.positive_offsets[j], c.positive_mirrored, i, pr, pi);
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
