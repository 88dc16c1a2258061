#pragma once

// The small-buffer tables of the benchmarks: the thread CPU time of each host
// call, a digest of the output, and one printed row per case.

#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace quorl_bench {

// CPU time of the calling thread (time the thread is preempted is not counted).
inline double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// FNV-1a over the bits of each sample, left then right per call: equal
// digests show that two runs (or two block sizes) gave the same output.
struct OutputDigest {
    std::uint64_t value = 14695981039346656037ull;
    void add(std::span<const float> samples) {
        for (float x : samples) {
            const auto bits = std::bit_cast<std::uint32_t>(x);
            for (int byte = 0; byte < 4; ++byte) {
                value ^= (bits >> (8 * byte)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    }
};

// One row: the mean, the 99.9th percentile and the slowest of the call
// times (seconds; sorted in place), against the budget of a call of `block`
// frames at `rate`.
inline void print_call_times(const char* material, std::uint32_t rate, std::size_t block, std::vector<double>& times,
                             const OutputDigest& digest) {
    double sum = 0.0;
    for (double t : times) sum += t;
    const double mean = sum / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    const double p999 = times[static_cast<std::size_t>(0.999 * static_cast<double>(times.size() - 1))];
    const double budget = static_cast<double>(block) / rate;
    std::printf(
        "  %-8s %5u Hz %3zu frames: mean %6.1f us, p99.9 %6.1f us (%.2f x mean), max %6.1f us "
        "(%3.0f %% of budget %6.1f us), output %016llx\n",
        material, rate, block, 1e6 * mean, 1e6 * p999, p999 / mean, 1e6 * times.back(), 100.0 * times.back() / budget,
        1e6 * budget, static_cast<unsigned long long>(digest.value));
}

}  // namespace quorl_bench
