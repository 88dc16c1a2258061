/*
 * Keeps the count of committed recalls and a one-way closed flag in two separate atomics, so
 * threads can read or advance them without a mutex.
 */
#include "plugin/state/recall_owner.hpp"

namespace quorl_state {

std::optional<std::uint64_t> RecallOwner::observe() const noexcept {
    if (closed_.load(std::memory_order_acquire)) return std::nullopt;
    return generation_.load(std::memory_order_acquire);
}

bool RecallOwner::is_current_generation(std::uint64_t generation) const noexcept {
    if (generation == ~std::uint64_t{0}) return false;
    if (closed_.load(std::memory_order_acquire)) return false;
    return generation_.load(std::memory_order_acquire) == generation;
}

// fetch_add gives the old count, hence the + 1: the first commit returns 1.
std::uint64_t RecallOwner::commit() noexcept { return generation_.fetch_add(1, std::memory_order_acq_rel) + 1; }

void RecallOwner::close() noexcept { closed_.store(true, std::memory_order_release); }

}  // namespace quorl_state
