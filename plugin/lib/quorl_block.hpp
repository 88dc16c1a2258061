#pragma once

// What one processing call of the plug-in logic sees: the host's setup, the
// block of audio (the framework's block view) and where the meters go.

#include <cstdint>
#include <span>

namespace quorl {

// The host's sample rate and maximum block size, as given at activation.
struct HostSetup {
    double sample_rate = 0.0;
    std::uint32_t max_block_frames = 0;
};

// Channel c covers the samples [offset, offset + frames) of inputs[c] and
// outputs[c]. Inputs and outputs may share memory, also crosswise.
struct BlockView {
    std::span<const float* const> inputs;
    std::span<float* const> outputs;
    std::uint32_t offset = 0;
    std::uint32_t frames = 0;
};

// Receives the four peak meters of a processing call (audio thread).
class MeterSink {
public:
    virtual void set_meter(std::uint32_t id, float value) noexcept = 0;

protected:
    ~MeterSink() = default;
};

struct ProcessContext {
    MeterSink* meters = nullptr;  // optional
};

}  // namespace quorl
