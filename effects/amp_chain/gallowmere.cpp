/*
 * Processes a stereo main pair one frame at a time, adding a low signal derived from a separate
 * sidechain pair. Within a frame the order is fixed: gate, depth engine, delay, sum with the main
 * pair, optional compression, then the crossfade with the dry signal. Preparation rejects
 * unsuitable specs and latencies, so the frame code can rely on two channels and a ring that is
 * long enough. The setters only move targets for the depth level and the mix, which then ramp as
 * frames are processed. Both public process calls share one checked loop and the same running
 * state.
 */
#include "effects/amp_chain/gallowmere.hpp"

#include <algorithm>
#include <cmath>

#include "effects/amp_chain/stereo_counters.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_full_dsp {
namespace {

// Used for both channels so that their splits match; the shared band gains in compress() depend on
// that.
OnePoleCrossover linked_crossover(std::uint32_t rate) noexcept { return OnePoleCrossover(rate, 180.0f, 1100.0f); }

// The order is low, middle, high, matching how compress() pairs each entry with a part of the
// split.
std::array<CompressorBand, 3> linked_bands(std::uint32_t rate) noexcept {
    return {CompressorBand(rate, 0.1f, 3.5f, 0.003f, 0.140f), CompressorBand(rate, 0.25f, 1.6f, 0.005f, 0.180f),
            CompressorBand(rate, 0.63f, 1.1f, 0.002f, 0.100f)};
}

}  // namespace

// The maximum is printed only for a latency error; for a lane error it is stored as 0 and ignored.
std::string to_string(const GallowmerePrepareError& error) {
    using platform::to_text;
    if (error.kind == GallowmerePrepareError::Kind::UnsupportedLanes) {
        return platform::text_single("UnsupportedLanes", to_text(error.value));
    }
    return platform::text_fields("LatencyTooLong",
                                 {{"latency", to_text(error.value)}, {"maximum", to_text(error.maximum)}});
}

std::string to_string(const GallowmereProcessError& error) {
    using platform::text_fields;
    using platform::to_text;
    switch (error.kind) {
        case GallowmereProcessError::Kind::SidechainLengthMismatch:
            return text_fields("SidechainLengthMismatch",
                               {{"left", to_text(error.first)}, {"right", to_text(error.second)}});
        case GallowmereProcessError::Kind::MainLengthMismatch:
            return text_fields("MainLengthMismatch",
                               {{"left", to_text(error.first)}, {"right", to_text(error.second)}});
        case GallowmereProcessError::Kind::SidechainMainMismatch:
            return text_fields("SidechainMainMismatch",
                               {{"sidechain", to_text(error.first)}, {"main", to_text(error.second)}});
        case GallowmereProcessError::Kind::BlockTooLong:
            return text_fields("BlockTooLong", {{"length", to_text(error.first)}, {"maximum", to_text(error.second)}});
    }
    // Reached only if kind holds a value outside the four enumerators.
    return "GallowmereProcessError";
}

PreparedFullGallowmere::PreparedFullGallowmere(const orvel_core::AudioSpec& spec, FullDepthAmount amount,
                                               std::uint64_t latency, PreparedFullDepth depth)
    : depth_(std::move(depth)),
      detector_attack_(follower_coefficient(spec.sample_rate_hz(), 0.001f)),
      detector_release_(follower_coefficient(spec.sample_rate_hz(), 0.080f)),
      gain_opening_(follower_coefficient(spec.sample_rate_hz(), 0.0005f)),
      gain_closing_(follower_coefficient(spec.sample_rate_hz(), 0.020f)),
      spec_(spec),
      latency_(latency),
      latency_ring_(k_max_latency, 0.0f),
      crossovers_{linked_crossover(spec.sample_rate_hz()), linked_crossover(spec.sample_rate_hz())},
      bands_(linked_bands(spec.sample_rate_hz())),
      amount_(amount.get()),
      ramp_frames_(ceil_frames(spec.sample_rate_hz(), 20)) {}

std::expected<PreparedFullGallowmere, GallowmerePrepareError> PreparedFullGallowmere::prepare(
    const orvel_core::AudioSpec& spec, FullDepthAmount amount) {
    // With zero latency delayed() passes its input straight through and the ring is not touched.
    return prepare_with_main_path_latency(spec, amount, 0);
}

std::expected<PreparedFullGallowmere, GallowmerePrepareError> PreparedFullGallowmere::prepare_with_main_path_latency(
    const orvel_core::AudioSpec& spec, FullDepthAmount amount, std::uint64_t latency_frames) {
    if (spec.lanes() != 2) {
        return std::unexpected(GallowmerePrepareError{GallowmerePrepareError::Kind::UnsupportedLanes, spec.lanes(), 0});
    }
    // The limit itself is allowed: 4096 passes and 4097 is refused. A longer delay would index
    // past the ring.
    if (latency_frames > k_max_latency) {
        return std::unexpected(
            GallowmerePrepareError{GallowmerePrepareError::Kind::LatencyTooLong, latency_frames, k_max_latency});
    }
    auto depth = PreparedFullDepth::prepare_with_tuning(spec, amount, FullDepthTuning::low_end());
    // The tuning is fixed by the code, not supplied by the caller, so a failure is treated as a
    // program error and not returned. The next line dereferences depth, so fatal() must not
    // return.
    if (!depth) platform::fatal("validated low-end depth tuning", to_string(depth.error()));
    return PreparedFullGallowmere(spec, amount, latency_frames, std::move(*depth));
}

void PreparedFullGallowmere::set_amount(FullDepthAmount amount) noexcept {
    amount_ = amount.get();
    // The engine is left alone when it already has this raw amount, so a repeated setting does not
    // give it a new target.
    if (amount_ != depth_.raw_amount()) depth_.set_target(amount);
}

orvel_effects::SetterResult PreparedFullGallowmere::try_set_amount(float amount) noexcept {
    return try_set_validated<FullDepthAmount>(amount, [this](auto value) { set_amount(value); });
}

void PreparedFullGallowmere::set_enabled(bool enabled) noexcept {
    // An unchanged flag must not restart the mix ramp. Disabling alters only the mix: the gate,
    // synthesis and delay keep running on each processed frame, so enabling again fades into
    // current state rather than stale state.
    if (enabled == enabled_) return;
    enabled_ = enabled;
    mix_.start(enabled ? 1.0f : 0.0f, ramp_frames_);
}

// Crossovers and bands are cleared together because the band levels are measured on the crossover
// outputs. Both reset() and a compressor fault use this.
void PreparedFullGallowmere::clear_compressor() noexcept {
    for (OnePoleCrossover& crossover : crossovers_) crossover.clear();
    for (CompressorBand& band : bands_) band.clear();
}

void PreparedFullGallowmere::reset() noexcept {
    depth_.reset();
    counters_ = GallowmereCounters{};
    gate_envelope_ = 0.0f;
    gate_gain_ = 0.0f;
    gate_open_ = false;
    // Without this, sound from before the reset would come out during the next latency_ frames.
    std::fill(latency_ring_.begin(), latency_ring_.end(), 0.0f);
    latency_position_ = 0;
    clear_compressor();
    // The amount and the enabled flag survive a reset; only the ramp towards the flag's side is
    // skipped.
    mix_ = orvel_core::LinearGainRamp(enabled_ ? 1.0f : 0.0f);
}

// The detector, the hysteresis and the gate gain; returns the gain.
float PreparedFullGallowmere::gate(float sl, float sr) noexcept {
    // The louder side drives one shared gain, so gating does not shift the balance between left
    // and right.
    const float o = std::max(std::fabs(sl), std::fabs(sr));
    gate_envelope_ = follow(gate_envelope_, o, o > gate_envelope_ ? detector_attack_ : detector_release_);
    // Between the two thresholds the gate keeps its state: an envelope rising to 0.004 leaves a
    // closed gate closed, 0.006 opens it, and falling back to 0.004 leaves it open until 0.003.
    // This stops chatter around a single level.
    if (gate_open_ && gate_envelope_ <= k_gate_close) gate_open_ = false;
    if (!gate_open_ && gate_envelope_ >= k_gate_open) gate_open_ = true;
    const float h = gate_open_ ? 1.0f : 0.0f;
    // The open flag is only a target of 0 or 1; the gain follows it gradually, using separate
    // coefficients for opening and closing to avoid a hard switch.
    gate_gain_ = follow(gate_gain_, h, h > gate_gain_ ? gain_opening_ : gain_closing_);
    if (gate_gain_ < 0.5f) counters_.gate_below_half.increment();
    return gate_gain_;
}

// One depth frame on the gated sidechain with a silent main pair; the mono
// sub-octave.
float PreparedFullGallowmere::synthesise(float sl, float sr) noexcept {
    // Called before the early return so that the envelope, gate gain and counter keep advancing
    // while the depth amount is zero.
    const float g = gate(sl, sr);
    // The engine is skipped only once its level has also stopped ramping; otherwise a fade to zero
    // would be cut off.
    if (!depth_.synthesis_level().running() && depth_.raw_amount() == 0.0f) return 0.0f;
    // Starting from zero means the pair holds only what the engine produces, with no main signal
    // mixed in.
    float left = 0.0f;
    float right = 0.0f;
    depth_.process_sidechain_frame(sl * g, sr * g, left, right);
    if (!std::isfinite(left) || !std::isfinite(right)) return 0.0f;
    return 0.5f * (left + right);
}

float PreparedFullGallowmere::delayed(float s) noexcept {
    if (latency_ == 0) return s;
    // The old value is read before the slot is overwritten, which makes the delay exactly latency_
    // frames. With a latency of 3 the positions run 0, 1, 2, 0, so the value stored in frame 0
    // returns in frame 3 and the first three outputs are zero.
    const float out = latency_ring_[latency_position_];
    latency_ring_[latency_position_] = s;
    latency_position_ = latency_position_ + 1 == latency_ ? 0 : latency_position_ + 1;
    return out;
}

void PreparedFullGallowmere::compress(float& left, float& right) noexcept {
    // process_frame() has already replaced non-finite main samples, so what is counted here is a
    // sum that overflowed.
    left = finite_or_counted_zero(left, counters_.non_finite_left_before);
    right = finite_or_counted_zero(right, counters_.non_finite_right_before);
    const BandSplit l = crossovers_[0].split(left);
    const BandSplit r = crossovers_[1].split(right);
    // Each band is updated once per frame with the louder channel, and its gain is applied to
    // both. Updating per channel would advance the detector twice and could shift the stereo
    // image.
    const float g1 = bands_[0].update(std::max(std::fabs(l.low), std::fabs(r.low)));
    const float g2 = bands_[1].update(std::max(std::fabs(l.middle), std::fabs(r.middle)));
    const float g3 = bands_[2].update(std::max(std::fabs(l.high), std::fabs(r.high)));
    const float out_left = make_up_ * (l.low * g1 + l.middle * g2 + l.high * g3);
    const float out_right = make_up_ * (r.low * g1 + r.middle * g2 + r.high * g3);
    if (std::isfinite(out_left) && std::isfinite(out_right)) {
        left = out_left;
        right = out_right;
        return;
    }
    // Each failing channel is counted, but the frame counts as one fault. Both outputs become zero
    // even if one was finite, because the bands are shared and have just been cleared.
    if (!std::isfinite(out_left)) counters_.non_finite_left_after.increment();
    if (!std::isfinite(out_right)) counters_.non_finite_right_after.increment();
    counters_.compressor_faults.increment();
    clear_compressor();
    left = 0.0f;
    right = 0.0f;
}

void PreparedFullGallowmere::process_frame(float sl, float sr, float& ml, float& mr, bool with_compressor) noexcept {
    // Both sides share one counter, so a single frame can add two.
    sl = finite_or_counted_zero(sl, counters_.non_finite_sidechain);
    sr = finite_or_counted_zero(sr, counters_.non_finite_sidechain);
    const float s = delayed(synthesise(sl, sr));
    float wet_left = (std::isfinite(ml) ? ml : 0.0f) + s;
    float wet_right = (std::isfinite(mr) ? mr : 0.0f) + s;
    if (with_compressor) compress(wet_left, wet_right);

    // The mix steps before it is read, so the first frame after a switch is already part of the
    // ramp.
    mix_.advance();
    const float mix = mix_.current();
    // At zero the main pair is left exactly as it arrived, non-finite samples included.
    if (mix <= 0.0f) return;
    // At 0.25 the output is 0.75 dry plus 0.25 wet. The blend is skipped at 1 because a dry
    // infinity times zero is NaN, which would silence the synthesis too.
    if (mix < 1.0f) {
        wet_left = (1.0f - mix) * ml + mix * wet_left;
        wet_right = (1.0f - mix) * mr + mix * wet_right;
    }
    ml = std::isfinite(wet_left) ? wet_left : 0.0f;
    mr = std::isfinite(wet_right) ? wet_right : 0.0f;
}

std::expected<void, GallowmereProcessError> PreparedFullGallowmere::process(std::span<const float> sl,
                                                                            std::span<const float> sr,
                                                                            std::span<float> ml, std::span<float> mr,
                                                                            bool with_compressor) noexcept {
    using Kind = GallowmereProcessError::Kind;
    // All checks come before the first write, so a refused call leaves the main pair unchanged.
    // Once three comparisons pass, all four lengths are equal, and testing one against the maximum
    // is enough.
    if (sl.size() != sr.size())
        return std::unexpected(GallowmereProcessError{Kind::SidechainLengthMismatch, sl.size(), sr.size()});
    if (ml.size() != mr.size())
        return std::unexpected(GallowmereProcessError{Kind::MainLengthMismatch, ml.size(), mr.size()});
    if (sl.size() != ml.size())
        return std::unexpected(GallowmereProcessError{Kind::SidechainMainMismatch, sl.size(), ml.size()});
    if (ml.size() > spec_.max_block_frames()) {
        return std::unexpected(GallowmereProcessError{Kind::BlockTooLong, ml.size(), spec_.max_block_frames()});
    }
    for (std::size_t i = 0; i < ml.size(); ++i) process_frame(sl[i], sr[i], ml[i], mr[i], with_compressor);
    return {};
}

std::expected<void, GallowmereProcessError> PreparedFullGallowmere::process_sidechain_planar_in_place(
    std::span<const float> sidechain_left, std::span<const float> sidechain_right, std::span<float> main_left,
    std::span<float> main_right) noexcept {
    return process(sidechain_left, sidechain_right, main_left, main_right, true);
}

std::expected<void, GallowmereProcessError> PreparedFullGallowmere::process_synthesis_only_sidechain_planar_in_place(
    std::span<const float> sidechain_left, std::span<const float> sidechain_right, std::span<float> main_left,
    std::span<float> main_right) noexcept {
    // The crossovers and bands do not advance on this path; they keep the state of the last
    // compressed frame.
    return process(sidechain_left, sidechain_right, main_left, main_right, false);
}

}  // namespace orvel_full_dsp
