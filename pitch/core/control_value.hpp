#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <string>

namespace orvel_core {

// Refusal of every validated control value and try_set operation.
enum class ControlValueError { NonFinite, OutOfRange };
std::string to_string(ControlValueError error);

// The one validation routine for normalized values: NaN or infinite is
// NonFinite, outside [0, 1] is OutOfRange, anything else is kept bit for bit
// (negative zero stays negative zero).
constexpr std::expected<float, ControlValueError> validate_normalized(float value) noexcept {
    if (std::isnan(value) || std::isinf(value)) return std::unexpected(ControlValueError::NonFinite);
    if (value < 0.0f || value > 1.0f) return std::unexpected(ControlValueError::OutOfRange);
    return value;
}

namespace detail {
template <typename Tag>
class Normalized {
public:
    static std::expected<Normalized, ControlValueError> create(float value) noexcept {
        auto valid = validate_normalized(value);
        if (!valid) return std::unexpected(valid.error());
        return Normalized(*valid);
    }
    float get() const noexcept { return value_; }
    bool operator==(const Normalized& other) const noexcept {
        return std::bit_cast<std::uint32_t>(value_) == std::bit_cast<std::uint32_t>(other.value_);
    }

private:
    explicit Normalized(float value) noexcept : value_(value) {}
    float value_;
};
struct PreampGainTag {};
struct PostNamOutputTag {};
struct MetalGateAmountTag {};
}  // namespace detail

using PreampGainNormalized = detail::Normalized<detail::PreampGainTag>;
using PostNamOutputNormalized = detail::Normalized<detail::PostNamOutputTag>;
using MetalGateAmount = detail::Normalized<detail::MetalGateAmountTag>;

}  // namespace orvel_core
