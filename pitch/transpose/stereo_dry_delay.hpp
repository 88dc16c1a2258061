#pragma once

// A left and a right delay line of equal length sharing one write index: each
// frame exchanges the input for the oldest sample, so the output lags by
// exactly the length. Allocated when made; exchange and clear never allocate.

#include <cstddef>
#include <cstdint>

#include "platform/aligned_buffer.hpp"

namespace orvel_transpose {

class StereoDryDelay {
public:
    // At least 1 sample long; running out of memory ends the program.
    explicit StereoDryDelay(std::uint64_t length);

    std::uint64_t length() const noexcept { return length_; }

    // Writes the frame and returns the one written `length` frames ago.
    void exchange(float& left, float& right) noexcept {
        float& slot_left = left_[index_];
        float& slot_right = right_[index_];
        const float out_left = slot_left;
        const float out_right = slot_right;
        slot_left = left;
        slot_right = right;
        left = out_left;
        right = out_right;
        index_ = index_ + 1 == length_ ? 0 : index_ + 1;
    }

    // All zeros, index 0.
    void clear() noexcept;

private:
    platform::AlignedBuffer<float> left_;
    platform::AlignedBuffer<float> right_;
    std::uint64_t length_;
    std::uint64_t index_ = 0;
};

}  // namespace orvel_transpose
