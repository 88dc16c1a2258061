#include "pitch/halvorn_tuner/difference_kernel.hpp"

#include <cmath>

#include "platform/cpu_dispatch.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace halvorn_tuner_kernel {

namespace {

// The loop carries one dependency chain, so the only speed-up that keeps the
// results is a hardware fused multiply-add; both clones round identically.
QUORL_TARGET_CLONES("fma", "default")
float sequential_fma_sum(const float* samples, std::size_t lag, std::size_t frames) noexcept {
    float acc = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float d = samples[i] - samples[i + lag];
        acc = std::fma(d, d, acc);
    }
    return acc;
}

}  // namespace

float fma_difference(std::span<const float> samples, std::size_t lag, std::size_t frames) noexcept {
    return sequential_fma_sum(samples.data(), lag, frames);
}

float DifferenceKernel::difference(std::span<const float> samples, std::size_t lag, std::size_t frames) const noexcept {
    if (!(lag <= samples.size() && frames <= samples.size() - lag)) {
        platform::fatal("assertion failed: lag <= samples.len() && frames <= samples.len() - lag",
                        platform::text_fields("DifferenceArguments", {{"samples", platform::to_text(samples.size())},
                                                                      {"lag", platform::to_text(lag)},
                                                                      {"frames", platform::to_text(frames)}}));
    }
    return routine(samples, lag, frames);
}

}  // namespace halvorn_tuner_kernel
