#pragma once

#include <cstdint>
#include <limits>

namespace orvel_effects {

// A u64 event count that stops at its maximum instead of wrapping.
class SaturatingCounter {
public:
    constexpr void increment() noexcept {
        if (value_ != std::numeric_limits<std::uint64_t>::max()) ++value_;
    }
    constexpr void add(std::uint64_t amount) noexcept {
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - value_;
        value_ = amount > room ? std::numeric_limits<std::uint64_t>::max() : value_ + amount;
    }
    constexpr void clear() noexcept { value_ = 0; }
    constexpr std::uint64_t value() const noexcept { return value_; }

    // For tests that need a counter near its end.
    static constexpr SaturatingCounter starting_at(std::uint64_t value) noexcept {
        SaturatingCounter counter;
        counter.value_ = value;
        return counter;
    }

private:
    std::uint64_t value_ = 0;
};

}  // namespace orvel_effects
