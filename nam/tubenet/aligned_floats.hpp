/*
 * Allocates its buffer once, in the constructor, and frees it through a matching deleter.
 * Ownership sits in a unique_ptr, so an object can be moved but not copied, and a move keeps the
 * buffer's address: raw pointers taken from data() stay valid.
 */
#pragma once

// A zero-filled, 64-byte-aligned array of floats owned by one runtime
// object: weights in the order their kernels read them, rings and scratch.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>

namespace tubenet {

class AlignedFloats {
public:
    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count) : size_(count) {
        if (count == 0) return;
        // Rounds up to whole 64-byte lines: 17 floats take 68 bytes and get 128.
        const std::size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
        void* memory = ::operator new (bytes, std::align_val_t{64});
        std::memset(memory, 0, bytes);
        data_.reset(static_cast<float*>(memory));
    }

    float* data() noexcept { return data_.get(); }
    const float* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    // No bounds check: i must be below size().
    float& operator[](std::size_t i) noexcept { return data_.get()[i]; }
    const float& operator[](std::size_t i) const noexcept { return data_.get()[i]; }
    std::span<float> span() noexcept { return {data_.get(), size_}; }
    std::span<const float> span() const noexcept { return {data_.get(), size_}; }
    void zero() noexcept {
        // An empty array holds a null pointer, which memset must not receive even for zero bytes.
        if (size_ != 0) std::memset(data_.get(), 0, size_ * sizeof(float));
    }

private:
    struct Free {
        void operator()(float* p) const noexcept { ::operator delete (p, std::align_val_t{64}); }
    };
    std::unique_ptr<float, Free> data_;
    std::size_t size_ = 0;
};

}  // namespace tubenet
