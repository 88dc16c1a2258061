#pragma once

// The validated settings of the amp-chain effects, and the two error values
// the amp-chain stages share: a refused lane count and a refused mono block.
//
// Every value wraps one f32 and is obtained only through `create`, which
// returns the value or orvel_core::ControlValueError (NonFinite = 0,
// OutOfRange = 1). Fallible setters report the same outcome as one byte,
// orvel_effects::SetterResult (0 NonFinite, 1 OutOfRange, 2 Success).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "effects/common/setter_result.hpp"
#include "pitch/core/control_value.hpp"

namespace orvel_full_dsp {

using orvel_core::ControlValueError;
// The error of the doubler and depth amounts; one type with the echo's.
using FullDoublerAmountError = ControlValueError;
using FullDepthAmountError = ControlValueError;

// NaN or infinite is NonFinite, outside lo..=hi is OutOfRange.
constexpr std::expected<float, ControlValueError> validate_range(float value, float lo, float hi) noexcept {
    if (std::isnan(value) || std::isinf(value)) return std::unexpected(ControlValueError::NonFinite);
    if (value < lo || value > hi) return std::unexpected(ControlValueError::OutOfRange);
    return value;
}

constexpr orvel_effects::SetterResult setter_result_of(ControlValueError error) noexcept {
    return error == ControlValueError::NonFinite ? orvel_effects::SetterResult::NonFinite
                                                 : orvel_effects::SetterResult::OutOfRange;
}

// Validates `value` as a `Value` and hands it to `set`; the setter byte.
template <typename Value, typename Set>
orvel_effects::SetterResult try_set_validated(float value, Set&& set) noexcept {
    const auto valid = Value::create(value);
    if (!valid) return setter_result_of(valid.error());
    set(*valid);
    return orvel_effects::SetterResult::Success;
}

namespace detail {

// A value in lo..=hi. With `unsigned_zero`, a zero of either sign is stored
// as +0.0; otherwise the input is kept bit for bit. Equality is by value.
template <typename Tag>
class RangedValue {
public:
    static constexpr std::expected<RangedValue, ControlValueError> create(float value) noexcept {
        auto valid = validate_range(value, Tag::k_min, Tag::k_max);
        if (!valid) return std::unexpected(valid.error());
        float stored = *valid;
        if constexpr (Tag::k_unsigned_zero) {
            if (stored == 0.0f) stored = 0.0f;
        }
        return RangedValue(stored);
    }
    constexpr float get() const noexcept { return value_; }
    constexpr bool operator==(const RangedValue& other) const noexcept { return value_ == other.value_; }

private:
    explicit constexpr RangedValue(float value) noexcept : value_(value) {}
    float value_;
};

struct AmountTag {
    static constexpr float k_min = 0.0f;
    static constexpr float k_max = 1.0f;
    static constexpr bool k_unsigned_zero = true;
};
struct NormalizedTag {
    static constexpr float k_min = 0.0f;
    static constexpr float k_max = 1.0f;
    static constexpr bool k_unsigned_zero = false;
};
struct OutputDbTag {
    static constexpr float k_min = -24.0f;
    static constexpr float k_max = 12.0f;
    static constexpr bool k_unsigned_zero = false;
};

}  // namespace detail

// 0..=1; -0.0 is stored as +0.0.
using FullEchoAmount = detail::RangedValue<detail::AmountTag>;
using FullDepthAmount = FullEchoAmount;
using FullDoublerAmount = FullEchoAmount;

// 0..=1, kept bit for bit.
using FullOutputNormalized = detail::RangedValue<detail::NormalizedTag>;
using FullEqControl = FullOutputNormalized;
using FullPresenceControl = FullOutputNormalized;
using FullContourAmount = FullOutputNormalized;

// -24..=+12 dB, kept bit for bit.
using FullOutputDb = detail::RangedValue<detail::OutputDbTag>;

// A stage prepared for a lane count other than its own; carries the spec's lanes.
struct LaneCountError {
    std::uint16_t lanes;
    bool operator==(const LaneCountError&) const = default;
};
// "UnsupportedLanes(1)"
std::string to_string(const LaneCountError& error);

// A mono block longer than the prepared maximum.
struct MonoBlockTooLongError {
    std::uint64_t length;
    std::uint64_t maximum;
    bool operator==(const MonoBlockTooLongError&) const = default;
};
// "BlockTooLong { length: 1025, maximum: 1024 }"
std::string to_string(const MonoBlockTooLongError& error);

// The ring length of a delay line that reads up to `longest_ms` back:
// ceil(rate x (double)longest_ms / 1000) + 2.
std::size_t delay_ring_length(std::uint32_t sample_rate_hz, float longest_ms) noexcept;

// ceil(rate x ms / 1000) frames, in integers.
constexpr std::uint32_t ceil_frames(std::uint32_t sample_rate_hz, std::uint32_t ms) noexcept {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(sample_rate_hz) * ms + 999u) / 1000u);
}

// The 20 ms glide of the amp-chain stages in whole frames (integer division):
// 882, 960, 1764, 1920 at the four rates.
constexpr std::uint32_t glide_frames(std::uint32_t sample_rate_hz) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample_rate_hz) * 20u / 1000u);
}

}  // namespace orvel_full_dsp
