#pragma once

// A single-producer single-consumer lock-free ring with one slot, carrying a
// value of type T between two threads. Its storage (the two positions and the
// slot) is allocated once when the ring is made and shared by the two ends
// through a reference count; the last end to go frees it, with any value still
// in the slot. Each end marks the ring while it holds it.
//
// The write and read positions are atomics on their own cache lines. The
// producer constructs the value in the slot completely before it publishes the
// new write position (release); the consumer sees it (acquire), moves the
// value out and destroys the moved-from one completely before it publishes
// the new read position (release). Pushing and popping only move T and touch
// atomics, so they never allocate when T's move does not, and never block.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

namespace spsc_detail {

inline constexpr std::size_t k_cache_line = 64;

template <typename T>
struct OneSlotStorage {
    alignas(k_cache_line) std::atomic<std::uint64_t> write_position{0};
    alignas(k_cache_line) std::atomic<std::uint64_t> read_position{0};
    alignas(k_cache_line) std::atomic<std::uint32_t> shares{2};
    std::atomic<bool> producer_held{true};
    std::atomic<bool> consumer_held{true};
    alignas(k_cache_line) alignas(T) unsigned char slot[sizeof(T)];

    T* value() noexcept { return std::launder(reinterpret_cast<T*>(slot)); }

    // Called by each end once; the last one destroys what the slot still
    // holds and frees the storage. The acquire-release count orders every
    // access of the other end before the destruction.
    static void release(OneSlotStorage* storage) noexcept {
        if (storage->shares.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        if (storage->write_position.load(std::memory_order_relaxed) !=
            storage->read_position.load(std::memory_order_relaxed)) {
            storage->value()->~T();
        }
        delete storage;
    }
};

}  // namespace spsc_detail

template <typename T>
class OneSlotProducer;
template <typename T>
class OneSlotConsumer;

template <typename T>
struct OneSlotRingEnds {
    OneSlotProducer<T> producer;
    OneSlotConsumer<T> consumer;
};

// The ring's two ends, or none when its storage cannot be allocated.
template <typename T>
std::optional<OneSlotRingEnds<T>> make_one_slot_ring() noexcept;

// Observers shared by both ends: whether the slot holds a value (a snapshot;
// the other end may change it at any moment) and which ends still hold the
// ring.
template <typename T>
class OneSlotEnd {
public:
    OneSlotEnd(const OneSlotEnd&) = delete;
    OneSlotEnd& operator=(const OneSlotEnd&) = delete;

    bool producer_held() const noexcept { return storage_->producer_held.load(std::memory_order_acquire); }
    bool consumer_held() const noexcept { return storage_->consumer_held.load(std::memory_order_acquire); }

protected:
    using Storage = spsc_detail::OneSlotStorage<T>;
    explicit OneSlotEnd(Storage* storage) noexcept : storage_(storage) {}
    OneSlotEnd(OneSlotEnd&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)) {}
    ~OneSlotEnd() = default;

    Storage* storage_;
};

template <typename T>
class OneSlotProducer : public OneSlotEnd<T> {
    static_assert(std::is_nothrow_move_constructible_v<T>, "ring values move without throwing");
    using Storage = spsc_detail::OneSlotStorage<T>;

public:
    OneSlotProducer(OneSlotProducer&&) noexcept = default;
    OneSlotProducer& operator=(OneSlotProducer&& other) noexcept {
        if (this != &other) {
            release();
            this->storage_ = std::exchange(other.storage_, nullptr);
        }
        return *this;
    }
    ~OneSlotProducer() { release(); }

    // Moves value into the free slot and publishes it; when the slot is still
    // occupied, gives the value back untouched.
    std::expected<void, T> try_push(T&& value) noexcept {
        Storage* s = this->storage_;
        const std::uint64_t written = s->write_position.load(std::memory_order_relaxed);
        if (written != s->read_position.load(std::memory_order_acquire)) return std::unexpected(std::move(value));
        ::new (static_cast<void*>(s->slot)) T(std::move(value));
        s->write_position.store(written + 1, std::memory_order_release);
        return {};
    }

    // True while a pushed value has not been taken (a snapshot).
    bool occupied() const noexcept {
        const Storage* s = this->storage_;
        return s->write_position.load(std::memory_order_relaxed) != s->read_position.load(std::memory_order_acquire);
    }

private:
    friend std::optional<OneSlotRingEnds<T>> make_one_slot_ring<T>() noexcept;
    explicit OneSlotProducer(Storage* storage) noexcept : OneSlotEnd<T>(storage) {}
    void release() noexcept {
        if (this->storage_ == nullptr) return;
        this->storage_->producer_held.store(false, std::memory_order_release);
        Storage::release(std::exchange(this->storage_, nullptr));
    }
};

template <typename T>
class OneSlotConsumer : public OneSlotEnd<T> {
    using Storage = spsc_detail::OneSlotStorage<T>;

public:
    OneSlotConsumer(OneSlotConsumer&&) noexcept = default;
    OneSlotConsumer& operator=(OneSlotConsumer&& other) noexcept {
        if (this != &other) {
            release();
            this->storage_ = std::exchange(other.storage_, nullptr);
        }
        return *this;
    }
    ~OneSlotConsumer() { release(); }

    // The published value, moved out of the slot, which is then free; none
    // when the slot is empty.
    std::optional<T> try_pop() noexcept {
        Storage* s = this->storage_;
        const std::uint64_t read = s->read_position.load(std::memory_order_relaxed);
        if (read == s->write_position.load(std::memory_order_acquire)) return std::nullopt;
        T* slot = s->value();
        std::optional<T> out(std::move(*slot));
        slot->~T();
        s->read_position.store(read + 1, std::memory_order_release);
        return out;
    }

private:
    friend std::optional<OneSlotRingEnds<T>> make_one_slot_ring<T>() noexcept;
    explicit OneSlotConsumer(Storage* storage) noexcept : OneSlotEnd<T>(storage) {}
    void release() noexcept {
        if (this->storage_ == nullptr) return;
        this->storage_->consumer_held.store(false, std::memory_order_release);
        Storage::release(std::exchange(this->storage_, nullptr));
    }
};

template <typename T>
std::optional<OneSlotRingEnds<T>> make_one_slot_ring() noexcept {
    auto* storage = new (std::nothrow) spsc_detail::OneSlotStorage<T>();
    if (storage == nullptr) return std::nullopt;
    return OneSlotRingEnds<T>{OneSlotProducer<T>(storage), OneSlotConsumer<T>(storage)};
}

}  // namespace platform
