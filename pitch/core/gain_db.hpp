#pragma once

#include <cmath>
#include <expected>

#include "pitch/core/control_value.hpp"

namespace orvel_core {

namespace detail {
// A level in dB accepted only inside [Range::low, Range::high]; the value is
// kept unchanged.
template <typename Range>
class GainDb {
public:
    static constexpr float k_low = Range::low;
    static constexpr float k_high = Range::high;

    static std::expected<GainDb, ControlValueError> create(float db) noexcept {
        if (std::isnan(db) || std::isinf(db)) return std::unexpected(ControlValueError::NonFinite);
        if (db < k_low || db > k_high) return std::unexpected(ControlValueError::OutOfRange);
        return GainDb(db);
    }
    float get() const noexcept { return db_; }

private:
    explicit GainDb(float db) noexcept : db_(db) {}
    float db_;
};
struct PreampGainRange {
    static constexpr float low = -6.0f;
    static constexpr float high = 15.0f;
};
struct PostNamOutputRange {
    static constexpr float low = -24.0f;
    static constexpr float high = 12.0f;
};
}  // namespace detail

// The preamp gain before the amp model, -6..15 dB.
using PreampGainDb = detail::GainDb<detail::PreampGainRange>;
// The output level after the amp model, -24..12 dB.
using PostNamOutputDb = detail::GainDb<detail::PostNamOutputRange>;

}  // namespace orvel_core
