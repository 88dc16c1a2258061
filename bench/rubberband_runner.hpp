#pragma once

// Rubber Band's real-time stretcher as the pitch benchmarks drive it: a
// stereo signal in host blocks, every available output frame retrieved after
// each block. pass() times one whole pass in process CPU seconds;
// rubberband_transposed() keeps the output, aligned by the engine's start
// delay, for the quality measures.

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/plucked_chord.hpp"

namespace quorl_bench {

// CPU time of the whole process.
inline double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The real-time stretcher with `engine` (OptionEngineFiner for R3,
// OptionEngineFaster for R2) plus `extra` options, lowering by `shift`
// semitones.
inline RubberBand::RubberBandStretcher::Options rubberband_options(RubberBand::RubberBandStretcher::Options engine,
                                                                   RubberBand::RubberBandStretcher::Options extra = 0) {
    return RubberBand::RubberBandStretcher::OptionProcessRealTime | engine | extra;
}

class RubberBandRunner {
public:
    RubberBandRunner(const Signal& in, std::uint32_t rate, int shift, RubberBand::RubberBandStretcher::Options engine,
                     std::size_t host_block)
        : in_(in),
          host_block_(host_block),
          stretcher_(rate, 2, rubberband_options(engine), 1.0, std::exp2(static_cast<double>(shift) / 12.0)),
          left_(host_block),
          right_(host_block),
          out_left_(4 * host_block),
          out_right_(4 * host_block) {
        stretcher_.setMaxProcessSize(host_block);
    }

    // Process CPU seconds of one pass over the whole signal.
    double pass() {
        stretcher_.reset();
        const double start = process_cpu_seconds();
        for (std::size_t pos = 0; pos < in_.left.size(); pos += host_block_) {
            const std::size_t n = std::min(host_block_, in_.left.size() - pos);
            std::copy_n(in_.left.begin() + static_cast<std::ptrdiff_t>(pos), n, left_.begin());
            std::copy_n(in_.right.begin() + static_cast<std::ptrdiff_t>(pos), n, right_.begin());
            const float* inputs[2] = {left_.data(), right_.data()};
            stretcher_.process(inputs, n, false);
            int available = stretcher_.available();
            while (available > 0) {
                const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(available), out_left_.size());
                float* outputs[2] = {out_left_.data(), out_right_.data()};
                stretcher_.retrieve(outputs, take);
                available -= static_cast<int>(take);
            }
            benchmark::DoNotOptimize(out_left_.data());
            benchmark::DoNotOptimize(out_right_.data());
        }
        return process_cpu_seconds() - start;
    }

    std::size_t latency_frames() const { return stretcher_.getStartDelay(); }

private:
    const Signal& in_;
    std::size_t host_block_;
    RubberBand::RubberBandStretcher stretcher_;
    std::vector<float> left_, right_, out_left_, out_right_;
};

// A stereo signal through the real-time stretcher (R3 unless `engine` says
// otherwise) lowered by `shift`, in host blocks, its output aligned by the
// engine's start delay.
inline Signal rubberband_transposed(
    const Signal& in, std::uint32_t rate, int shift, std::size_t host_block,
    RubberBand::RubberBandStretcher::Options engine = RubberBand::RubberBandStretcher::OptionEngineFiner) {
    RubberBand::RubberBandStretcher stretcher(rate, 2, rubberband_options(engine), 1.0,
                                              std::exp2(static_cast<double>(shift) / 12.0));
    stretcher.setMaxProcessSize(host_block);
    Signal out{{}, {}};
    std::vector<float> left(4 * host_block), right(4 * host_block);
    for (std::size_t pos = 0; pos < in.left.size(); pos += host_block) {
        const std::size_t n = std::min(host_block, in.left.size() - pos);
        const float* inputs[2] = {in.left.data() + pos, in.right.data() + pos};
        stretcher.process(inputs, n, false);
        for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
            const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(available), left.size());
            float* outputs[2] = {left.data(), right.data()};
            stretcher.retrieve(outputs, take);
            out.left.insert(out.left.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(take));
            out.right.insert(out.right.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(take));
        }
    }
    const auto delay = static_cast<std::ptrdiff_t>(stretcher.getStartDelay());
    out.left.erase(out.left.begin(), out.left.begin() + std::min<std::ptrdiff_t>(delay, std::ssize(out.left)));
    out.right.erase(out.right.begin(), out.right.begin() + std::min<std::ptrdiff_t>(delay, std::ssize(out.right)));
    return out;
}

}  // namespace quorl_bench
