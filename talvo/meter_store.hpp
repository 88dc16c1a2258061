#pragma once

// One f32 per meter id: written by the audio thread, read by any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "talvo/audio_block.hpp"

namespace talvo {

class MeterStore final : public MeterSink {
public:
    explicit MeterStore(std::span<const std::uint32_t> ids);

    // Writes to an id the store does not hold are ignored.
    void set_meter(std::uint32_t id, float value) noexcept override;
    // 0 for an unknown id.
    float get(std::uint32_t id) const noexcept;

private:
    struct Slot {
        std::uint32_t id = 0;
        std::atomic<float> value{0.0f};
    };
    const Slot* find(std::uint32_t id) const noexcept;

    std::unique_ptr<Slot[]> slots_;
    std::size_t count_ = 0;
};

}  // namespace talvo
