/*
 * Keeps a table of meter slots whose ids are fixed at construction; writer and readers find a slot
 * by linear search and share only its relaxed atomic value.
 */
#include "talvo/meter_store.hpp"

namespace talvo {

MeterStore::MeterStore(std::span<const std::uint32_t> ids)
    : slots_(std::make_unique<Slot[]>(ids.size())), count_(ids.size()) {
    for (std::size_t i = 0; i < ids.size(); ++i) slots_[i].id = ids[i];
}

const MeterStore::Slot* MeterStore::find(std::uint32_t id) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        // With duplicate ids the first slot wins, for writes and reads alike.
        if (slots_[i].id == id) return &slots_[i];
    }
    return nullptr;
}

void MeterStore::set_meter(std::uint32_t id, float value) noexcept {
    if (const Slot* slot = find(id)) const_cast<Slot*>(slot)->value.store(value, std::memory_order_relaxed);
}

float MeterStore::get(std::uint32_t id) const noexcept {
    const Slot* slot = find(id);
    return slot ? slot->value.load(std::memory_order_relaxed) : 0.0f;
}

}  // namespace talvo
