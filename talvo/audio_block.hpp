#pragma once

// The audio of one processing call as the framework hands it to a plug-in.

#include <cstdint>
#include <span>

namespace talvo {

enum class ProcessMode : std::uint8_t { Realtime, Buffered, Offline };

struct ProcessSetup {
    double sample_rate = 44100.0;
    std::uint32_t max_block_frames = 0;
    ProcessMode mode = ProcessMode::Realtime;
};

// Channel c covers the samples [offset, offset + frames) of inputs[c] and
// outputs[c]. Inputs and outputs may point at the same memory.
struct AudioBlock {
    std::span<const float* const> inputs;
    std::span<float* const> outputs;
    std::uint32_t offset = 0;
    std::uint32_t frames = 0;
};

// Receives the meter values a processing call produces (audio thread).
class MeterSink {
public:
    virtual void set_meter(std::uint32_t id, float value) noexcept = 0;

protected:
    ~MeterSink() = default;
};

struct Transport {
    bool playing = false;
};

struct ProcessContext {
    MeterSink* meters = nullptr;
    const Transport* transport = nullptr;
};

}  // namespace talvo
