#pragma once

// Buffers, a recording meter sink and signal helpers for the plug-in logic tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "plugin/lib/quorl.hpp"

namespace quorl::testing {

class RecordingMeters final : public MeterSink {
public:
    void set_meter(std::uint32_t id, float value) noexcept override { calls.emplace_back(id, value); }
    std::vector<std::pair<std::uint32_t, float>> calls;
};

// Separate input and output channels of one block, outputs pre-filled with a
// marker so that untouched samples show.
struct Channels {
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
    std::vector<const float*> in_ptrs;
    std::vector<float*> out_ptrs;

    Channels(std::size_t inputs, std::size_t outputs, std::size_t frames, float marker = 7.0f)
        : in(inputs, std::vector<float>(frames, 0.0f)), out(outputs, std::vector<float>(frames, marker)) {
        for (auto& c : in) in_ptrs.push_back(c.data());
        for (auto& c : out) out_ptrs.push_back(c.data());
    }
    AudioBlock view(std::uint32_t offset, std::uint32_t frames) const {
        return AudioBlock{in_ptrs, out_ptrs, offset, frames};
    }
    AudioBlock view() const { return view(0, static_cast<std::uint32_t>(in.empty() ? out[0].size() : in[0].size())); }
};

inline std::vector<float> sine(double hz, double rate, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// Frequency from the positive-going zero crossings of samples[from, to),
// interpolated linearly between samples.
inline double zero_crossing_hz(const std::vector<float>& samples, std::size_t from, std::size_t to, double rate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

}  // namespace quorl::testing
