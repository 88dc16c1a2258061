#pragma once

// Overflow-checked size arithmetic for the builders, and the budget of
// buffer memory that no weight count bounds (histories, scratch, per-layer
// objects). A crafted file of a few hundred bytes could otherwise ask for
// rings of 2^40 frames or 10^12 empty layers and stop the host through a
// failed allocation; every such size is computed before anything is
// allocated and the whole model tree (condition models and every submodel
// of a container) shares one budget.

#include <cstdint>
#include <optional>

namespace tubenet {

// The largest total of non-weight buffer memory one model may need. The
// standard WaveNet needs a few MiB.
inline constexpr std::uint64_t k_max_buffer_bytes = 256ull << 20;

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

class BufferBudget {
public:
    // Charges count floats; false when the total would pass the limit or overflow.
    bool charge_floats(std::uint64_t count) noexcept {
        const auto bytes = checked_mul(count, sizeof(float));
        return bytes && charge_bytes(*bytes);
    }
    bool charge_bytes(std::uint64_t bytes) noexcept {
        const auto total = checked_add(used_, bytes);
        if (!total || *total > k_max_buffer_bytes) return false;
        used_ = *total;
        return true;
    }
    std::uint64_t used() const noexcept { return used_; }

private:
    std::uint64_t used_ = 0;
};

}  // namespace tubenet
