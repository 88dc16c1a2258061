#include "effects/suite/rack_kernels.hpp"

#include "effects/suite/rack_kernels_kernel.hpp"
#include "platform/cpu_dispatch.hpp"

namespace orvel_full_effects_suite {

// The vector versions (rack_kernels_vector.cpp), one per instruction set.
namespace avx2 {
RackKernels rack_kernels() noexcept;
}  // namespace avx2
namespace avx512 {
RackKernels rack_kernels() noexcept;
}  // namespace avx512

namespace {

const platform::KernelChoice<RackKernels>& choice() noexcept {
    static const platform::KernelChoice<RackKernels> c = platform::choose_kernels(
        RackKernels{"baseline", interpolate_run_block, write_line_clamped_block, write_line_soft_block,
                    lfo_arguments_block, sin_block, tan_block, exp10_block, sin_rows_block, exp10_rows_block},
        avx2::rack_kernels, avx512::rack_kernels);
    return c;
}

// Chosen when the library loads, never on the audio thread.
[[maybe_unused]] const platform::KernelChoice<RackKernels>& k_loaded = choice();

}  // namespace

std::span<const RackKernels> available_rack_kernels() noexcept { return choice().available(); }

const RackKernels& rack_kernels() noexcept { return choice().best(); }

}  // namespace orvel_full_effects_suite
