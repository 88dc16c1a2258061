#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>

#include "pitch/core/audio_spec.hpp"
#include "pitch/core/control_value.hpp"
#include "pitch/core/gain_db.hpp"
#include "pitch/core/linear_gain_ramp.hpp"

namespace orvel_core {

// A gain in dB that moves to each new target over 20 ms (ceil(rate / 50)
// frames: 882, 960, 1764, 1920). Samples are only multiplied, so
// non-finite ones pass through.
template <typename Db>
class PreparedRampedGain {
public:
    // Idle at the linear gain of `db`.
    static PreparedRampedGain prepare(const AudioSpec& spec, Db db) noexcept {
        return PreparedRampedGain(spec.sample_rate_hz(), linear(db.get()));
    }

    // Starts a ramp to 10^(db/20) unless that is bit for bit the last
    // accepted gain (then a running ramp continues undisturbed). A refused
    // level changes nothing.
    std::expected<void, ControlValueError> try_set_target_db(float db) noexcept {
        const auto valid = Db::create(db);
        if (!valid) return std::unexpected(valid.error());
        const float gain = linear(valid->get());
        if (std::bit_cast<std::uint32_t>(gain) == std::bit_cast<std::uint32_t>(last_accepted_)) return {};
        last_accepted_ = gain;
        ramp_.start(gain, ramp_frames());
        return {};
    }

    void process_block(std::span<float> samples) noexcept {
        for (float& x : samples) x *= ramp_.next();
    }

    // Settles on the target.
    void reset() noexcept { ramp_.settle(); }

    const LinearGainRamp& ramp() const noexcept { return ramp_; }
    float current_gain() const noexcept { return ramp_.current(); }
    std::uint64_t ramp_frames() const noexcept { return (static_cast<std::uint64_t>(sample_rate_hz_) + 49) / 50; }

private:
    PreparedRampedGain(std::uint32_t rate, float gain) noexcept
        : ramp_(gain), last_accepted_(gain), sample_rate_hz_(rate) {}
    static float linear(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

    LinearGainRamp ramp_;
    float last_accepted_;
    std::uint32_t sample_rate_hz_;
};

using PreparedPreampGain = PreparedRampedGain<PreampGainDb>;
using PreparedPostNamOutput = PreparedRampedGain<PostNamOutputDb>;

}  // namespace orvel_core
