#pragma once

// Zeroed, fixed-size buffers for the live stream, obtained without throwing.
// A request that cannot be met is reported as StorageUnavailable carrying the
// element count (not bytes), so preparation can refuse cleanly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "pitch/live_stream/experimental_live_errors.hpp"

namespace experimental_live {

namespace detail {
// True when the next storage request must fail: never in the product; test
// programs can refuse chosen requests (live_stream_test_access.hpp).
bool storage_request_refused() noexcept;
}  // namespace detail

template <typename T>
class LiveStorage {
public:
    LiveStorage() = default;

    static std::expected<LiveStorage, CapoStreamPrepareError> obtain(std::size_t count) noexcept {
        LiveStorage storage;
        if (detail::storage_request_refused()) {
            return std::unexpected(CapoStreamPrepareError::storage_unavailable(count));
        }
        if (count == 0) return storage;
        storage.data_.reset(new (std::nothrow) T[count]());
        if (!storage.data_) return std::unexpected(CapoStreamPrepareError::storage_unavailable(count));
        storage.size_ = count;
        return storage;
    }

    std::size_t size() const noexcept { return size_; }
    T* data() noexcept { return data_.get(); }
    const T* data() const noexcept { return data_.get(); }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::span<T> span() noexcept { return {data_.get(), size_}; }
    std::span<const T> span() const noexcept { return {data_.get(), size_}; }

    void fill(const T& value) noexcept { std::fill_n(data_.get(), size_, value); }
    // Copies the elements of an equally sized buffer.
    void copy_from(const LiveStorage& other) noexcept { std::copy_n(other.data_.get(), size_, data_.get()); }
    // Exchanges the elements of two buffers by exchanging the buffers.
    void swap(LiveStorage& other) noexcept {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

}  // namespace experimental_live
