#include "plugin/lib/quorl_dsp_state.hpp"

#include <cstddef>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"
#include "plugin/lib/rounding.hpp"

namespace quorl {

namespace {

capo_live::PreparedTranspose transposer_for(std::uint32_t rate, bool power, std::int8_t drop) {
    auto spec = capo_live::TransposeSpec::create(rate, k_scratch_frames, 0);
    if (!spec) platform::fatal("the fixed Quorl host geometry is valid", capo_live::to_string(spec.error()));
    return capo_live::PreparedTranspose::prepare(*spec, power, drop);
}

// The note tracker's hop is a whole number of the transposer's hops, and
// both count from the same first sample: unled, every analysis would fall in
// the host call that ends a transposer hop and starts its next frame, the
// heaviest of small calls at 96 kHz. Three decimated samples (about 0.5 ms)
// earlier it falls 21 to 48 samples before the hop's end (22 to 49 at
// 88.2 and 96 kHz), in the 32-frame call that is lightest at every rate: the
// last of the hop at 44.1 and 48 kHz, the one before it at 88.2 and 96 kHz.
// The second call of a hop, where an earlier lead put it, holds the
// analysis's phases of both channels on rich material.
constexpr std::size_t k_tracker_hop_lead = 3;

halvorn_tuner::BriskoFullPitchTracker tracker_for(std::uint32_t rate) {
    auto tracker = halvorn_tuner::BriskoFullPitchTracker::prepare(rate);
    if (!tracker) platform::fatal("every supported rate is valid", platform::to_text(rate));
    tracker->set_hop_lead(k_tracker_hop_lead);
    return *tracker;
}

template <std::size_t... I>
std::array<capo_live::PreparedTranspose, 4> transposers_for(bool power, std::int8_t drop, std::index_sequence<I...>) {
    return {transposer_for(k_supported_rates[I], power, drop)...};
}

template <std::size_t... I>
std::array<halvorn_tuner::BriskoFullPitchTracker, 4> trackers_for(std::index_sequence<I...>) {
    return {tracker_for(k_supported_rates[I])...};
}

}  // namespace

std::int8_t engine_drop(const QuorlParams& params) noexcept {
    return static_cast<std::int8_t>(clamp_i64(params.drop(), -12, 0));
}

QuorlDspState::QuorlDspState(const QuorlParams& params)
    : transposers(transposers_for(params.power(), engine_drop(params), std::make_index_sequence<4>{})),
      trackers(trackers_for(std::make_index_sequence<4>{})),
      scratch_left(k_scratch_frames, 0.0f),
      scratch_right(k_scratch_frames, 0.0f),
      scratch_mono(k_scratch_frames, 0.0f),
      applied_power(params.power()),
      applied_drop(engine_drop(params)) {}

QuorlDspState::QuorlDspState() : QuorlDspState(QuorlParams()) {}

}  // namespace quorl
