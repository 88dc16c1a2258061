/*
 * Compresses left and right in three bands, with separate filters, detectors and counters for each
 * channel. Each sample is split, every band is scaled by a gain taken from its own level, and the
 * bands are summed again. Neither channel's level affects the other's gain.
 */
#include "effects/amp_chain/gallowmere_dynamics.hpp"

#include <cmath>

namespace orvel_full_dsp {

void PreparedFullGallowmereDynamics::Lane::clear() noexcept {
    crossover.clear();
    for (CompressorBand& band : bands) band.clear();
}

// Bands are listed low, middle, high, the order process_lane_sample() indexes them in.
PreparedFullGallowmereDynamics::Lane PreparedFullGallowmereDynamics::make_lane(std::uint32_t rate) noexcept {
    return Lane{
        OnePoleCrossover(rate, 170.0f, 1100.0f),
        {CompressorBand(rate, 0.1f, 4.5f, 0.003f, 0.120f), CompressorBand(rate, 0.177827939f, 2.75f, 0.005f, 0.140f),
         CompressorBand(rate, 0.501187205f, 1.25f, 0.002f, 0.090f)}};
}

PreparedFullGallowmereDynamics::PreparedFullGallowmereDynamics(const orvel_core::AudioSpec& spec) noexcept
    : spec_(spec), lanes_{make_lane(spec.sample_rate_hz()), make_lane(spec.sample_rate_hz())} {}

std::expected<PreparedFullGallowmereDynamics, LaneCountError> PreparedFullGallowmereDynamics::prepare(
    const orvel_core::AudioSpec& spec) noexcept {
    // Exactly two lanes are needed because the processing loop addresses lanes 0 and 1 directly.
    if (spec.lanes() != 2) return std::unexpected(LaneCountError{spec.lanes()});
    return PreparedFullGallowmereDynamics(spec);
}

float PreparedFullGallowmereDynamics::process_lane_sample(std::size_t lane_index, float x) noexcept {
    Lane& lane = lanes_[lane_index];
    LaneCounters& counters = counters_[lane_index];
    x = finite_or_counted_zero(x, counters.non_finite_inputs);
    const BandSplit b = lane.crossover.split(x);
    const float g1 = lane.bands[0].update(std::fabs(b.low));
    const float g2 = lane.bands[1].update(std::fabs(b.middle));
    const float g3 = lane.bands[2].update(std::fabs(b.high));
    const float y = k_make_up * (b.low * g1 + b.middle * g2 + b.high * g3);
    if (std::isfinite(y)) return y;
    counters.faults.increment();
    // Only the failing lane is cleared, so the other channel plays on undisturbed.
    lane.clear();
    return 0.0f;
}

std::expected<void, orvel_effects::PlanarLengthError> PreparedFullGallowmereDynamics::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    // Lengths are checked before any sample is written, so a refused pair stays intact and the
    // loop can use left's size for both.
    if (auto error = orvel_effects::check_planar_lengths(left.size(), right.size(), spec_.max_block_frames())) {
        return std::unexpected(*error);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = process_lane_sample(0, left[i]);
        right[i] = process_lane_sample(1, right[i]);
    }
    return {};
}

void PreparedFullGallowmereDynamics::reset() noexcept {
    for (Lane& lane : lanes_) lane.clear();
    // Zeroes the counts of both lanes.
    counters_ = {};
}

}  // namespace orvel_full_dsp
