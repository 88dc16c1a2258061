#pragma once

// A zeroed array on a 64-byte boundary (one cache line, one AVX-512 vector)
// whose size is fixed when it is made. Made off the audio thread; moving it
// never allocates.

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T>
class AlignedBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the elements are zeroed bytes");

public:
    static constexpr std::size_t k_alignment = 64;

    AlignedBuffer() noexcept = default;
    // Throws std::bad_alloc when the memory is not there.
    explicit AlignedBuffer(std::size_t count) : AlignedBuffer(allocate(count)) {
        if (count != 0 && data_ == nullptr) throw std::bad_alloc();
    }
    // Empty (data() null) when the memory is not there.
    static AlignedBuffer allocate(std::size_t count) noexcept {
        AlignedBuffer buffer;
        if (count == 0) return buffer;
        void* memory = ::operator new (count * sizeof(T), std::align_val_t{k_alignment}, std::nothrow);
        if (memory == nullptr) return buffer;
        std::memset(memory, 0, count * sizeof(T));
        buffer.data_ = static_cast<T*>(memory);
        buffer.count_ = count;
        return buffer;
    }

    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& other) noexcept { swap(other); }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        swap(other);
        return *this;
    }
    ~AlignedBuffer() {
        if (data_ != nullptr) ::operator delete (data_, std::align_val_t{k_alignment});
    }
    void swap(AlignedBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(count_, other.count_);
    }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return count_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace platform
