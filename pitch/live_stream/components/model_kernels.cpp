#include "pitch/live_stream/components/model_kernels.hpp"

#include "pitch/live_stream/components/model_kernel_loops.hpp"
#include "platform/cpu_dispatch.hpp"

namespace experimental_live::components {

// The vector versions (model_kernels_vector.cpp), one per instruction set.
namespace avx2 {
ModelKernels model_kernels() noexcept;
}  // namespace avx2
namespace avx512 {
ModelKernels model_kernels() noexcept;
}  // namespace avx512

namespace {

// The baseline, as the compiler vectorises it.

void add_component_model_sse(double* model_re, double* model_im, const ModelImage& negative, const ModelImage& positive,
                             double a, double b, std::size_t n) noexcept {
    add_bins(rows_of(negative), rows_of(positive), static_cast<float>(a), static_cast<float>(b), model_re, model_im, 0,
             n);
}

constexpr ModelKernels k_baseline{"sse2", add_component_model_sse};

// Decided once when the library is loaded, so no call on the audio thread
// ever initialises anything.
const platform::KernelChoice<ModelKernels> g_choice =
    platform::choose_kernels(k_baseline, avx2::model_kernels, avx512::model_kernels);

}  // namespace

std::span<const ModelKernels> available_model_kernels() noexcept { return g_choice.available(); }

const ModelKernels& best_model_kernels() noexcept { return g_choice.best(); }

}  // namespace experimental_live::components
