#pragma once

// The input ring and frame schedule of a capo stream, shared by the single
// stream and the drop set.

#include <cstddef>
#include <cstdint>

namespace orvel_capo {

// Where a stream stands in its input ring and its frames: the next ring
// slot, the samples since the last frame, where the next frame's overlap
// starts and how many frames are still warming up (emitting nothing).
struct FrameClock {
    std::size_t write = 0;
    std::uint64_t samples_since_frame = 0;
    std::size_t overlap_position = 0;
    std::uint64_t warm_up = 0;

    // As after prepare: the ring's last H slots are the first frame's newest
    // samples, and the first N / H - 1 frames only warm up.
    void restart(std::size_t n, std::size_t h) noexcept {
        write = n - h;
        samples_since_frame = 0;
        overlap_position = 0;
        warm_up = n / h - 1;
    }
    // Writes x into the ring of n samples; true when a frame of hop h is due.
    bool push(float* ring, std::size_t n, std::size_t h, float x) noexcept {
        ring[write] = x;
        write = write + 1 == n ? 0 : write + 1;
        if (++samples_since_frame < h) return false;
        samples_since_frame = 0;
        return true;
    }
    void end_frame(std::size_t n, std::size_t h) noexcept {
        if (warm_up > 0) --warm_up;
        overlap_position = (overlap_position + h) % n;
    }
};

}  // namespace orvel_capo
