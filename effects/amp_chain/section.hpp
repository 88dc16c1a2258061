#pragma once

// The biquad section of the amp chain: f32 coefficients normalised by a0, run
// in transposed direct form II, with every output and state of magnitude
// below 2^-126 written as 0.0. The ramped form glides its five coefficients
// linearly to a new target and can be bypassed when that target is identity.
// A glide toward identity heads for the 0 dB design of the same filter (equal
// numerator and denominator: it passes its input unchanged once its states
// have settled), then runs that design for one more glide length while the
// transient the glide left in its states dies away (by e^-12 and more for
// every design of this chain), and only then becomes the identity, bypassed,
// with clear states. A bypassed section that starts filtering again starts
// from that design with clear states. So the poles never sweep to zero and
// back, and neither direction clicks.

#include <bit>
#include <cmath>
#include <cstdint>

namespace orvel_full_dsp {

struct SectionCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    bool operator==(const SectionCoefficients&) const = default;
};

// A designed section: its coefficients, whether they are the identity of a
// 0 dB setting (the section may then be skipped once it has arrived), and the
// 0 dB design of the same filter, where glides to and from identity run.
struct SectionTarget {
    SectionCoefficients coefficients;
    bool bypass_target = false;
    SectionCoefficients rest;
    bool operator==(const SectionTarget&) const = default;
    static constexpr SectionTarget identity() noexcept { return SectionTarget{SectionCoefficients{}, true, {}}; }
};

struct SectionState {
    float s1 = 0.0f;
    float s2 = 0.0f;
    void clear() noexcept { *this = SectionState{}; }
    bool operator==(const SectionState&) const = default;
};

// 0.0 where |v| < 2^-126 (the smallest normal f32); NaN and infinities pass.
inline float flush_below_normal(float value) noexcept { return std::fabs(value) < 0x1p-126f ? 0.0f : value; }

// One transposed-direct-form-II step: y = b0 x + s1; s1 = b1 x - a1 y + s2;
// s2 = b2 x - a2 y; then y, s1 and s2 are flushed. Returns y.
inline float run_section(const SectionCoefficients& c, SectionState& state, float x) noexcept {
    const float y = c.b0 * x + state.s1;
    const float s1 = c.b1 * x - c.a1 * y + state.s2;
    const float s2 = c.b2 * x - c.a2 * y;
    state.s1 = flush_below_normal(s1);
    state.s2 = flush_below_normal(s2);
    return flush_below_normal(y);
}

inline bool same_bits(const SectionCoefficients& a, const SectionCoefficients& b) noexcept {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    return bits(a.b0) == bits(b.b0) && bits(a.b1) == bits(b.b1) && bits(a.b2) == bits(b.b2) &&
           bits(a.a1) == bits(b.a1) && bits(a.a2) == bits(b.a2);
}

// True when y and both states are finite.
inline bool section_finite(float y, const SectionState& state) noexcept {
    return std::isfinite(y) && std::isfinite(state.s1) && std::isfinite(state.s2);
}

// Coefficients that glide to their target over a fixed number of frames.
class RampedSection {
public:
    // At `target` with no glide, bypassed when the target is identity.
    static constexpr RampedSection at(const SectionTarget& target) noexcept {
        RampedSection section;
        section.jump_to_target(target);
        return section;
    }

    // A new target: every coefficient steps (aim - current) / frames for
    // `frames` frames (at least 1), where the aim is the target, or its 0 dB
    // design when the target is identity (which then settles for as many
    // frames again before the bypass). A bypassed section first takes the
    // 0 dB design (its states are clear). A section not aiming at identity
    // starts filtering at once.
    void glide_to(const SectionTarget& target, std::uint32_t frames) noexcept {
        const std::uint32_t length = frames == 0 ? 1u : frames;
        const float n = static_cast<float>(length);
        if (bypassed_) current_ = target.rest;
        target_ = target.coefficients;
        bypass_target_ = target.bypass_target;
        aim_ = bypass_target_ ? target.rest : target_;
        step_ =
            SectionCoefficients{(aim_.b0 - current_.b0) / n, (aim_.b1 - current_.b1) / n, (aim_.b2 - current_.b2) / n,
                                (aim_.a1 - current_.a1) / n, (aim_.a2 - current_.a2) / n};
        frames_remaining_ = length;
        settle_remaining_ = bypass_target_ ? length : 0u;
        if (!bypass_target_) bypassed_ = false;
    }

    // Like glide_to, but a section already resting at (or settling toward)
    // this very target (bit for bit) is left as it is, so a bypassed one stays
    // bypassed.
    void retarget(const SectionTarget& target, std::uint32_t frames) noexcept {
        if (frames_remaining_ == 0 && target.bypass_target == bypass_target_ &&
            same_bits(target.coefficients, target_)) {
            return;
        }
        glide_to(target, frames);
    }

    // Arrives at the target at once: no glide, bypassed exactly when the
    // target is identity. The caller clears the states.
    constexpr void jump_to_target(const SectionTarget& target) noexcept {
        current_ = target.coefficients;
        target_ = target.coefficients;
        aim_ = target.coefficients;
        step_ = SectionCoefficients{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        frames_remaining_ = 0;
        settle_remaining_ = 0;
        bypass_target_ = target.bypass_target;
        bypassed_ = target.bypass_target;
    }
    void jump_to_target() noexcept { jump_to_target(SectionTarget{target_, bypass_target_, {}}); }

    // One frame of glide, or of settling after a glide toward identity.
    // Returns true when the section has just become bypassed, and the caller
    // must clear its states.
    bool advance() noexcept {
        if (frames_remaining_ == 0) {
            if (settle_remaining_ == 0 || --settle_remaining_ > 0) return false;
            current_ = target_;
            bypassed_ = true;
            return true;
        }
        if (frames_remaining_ == 1) {
            current_ = aim_;
            step_ = SectionCoefficients{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            frames_remaining_ = 0;
            return false;
        }
        current_.b0 += step_.b0;
        current_.b1 += step_.b1;
        current_.b2 += step_.b2;
        current_.a1 += step_.a1;
        current_.a2 += step_.a2;
        --frames_remaining_;
        bypassed_ = false;
        return false;
    }

    const SectionCoefficients& current() const noexcept { return current_; }
    const SectionCoefficients& target() const noexcept { return target_; }
    const SectionCoefficients& step() const noexcept { return step_; }
    std::uint32_t frames_remaining() const noexcept { return frames_remaining_; }
    // Frames left at the 0 dB design before the bypass (after the glide).
    std::uint32_t settle_frames_remaining() const noexcept { return settle_remaining_; }
    bool bypass_target() const noexcept { return bypass_target_; }
    bool bypassed() const noexcept { return bypassed_; }
    // Gliding, or settling before the bypass.
    bool gliding() const noexcept { return frames_remaining_ != 0 || settle_remaining_ != 0; }

private:
    SectionCoefficients current_;
    SectionCoefficients target_;
    SectionCoefficients aim_;  // the target, or its 0 dB design when the target is identity
    SectionCoefficients step_{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t frames_remaining_ = 0;
    std::uint32_t settle_remaining_ = 0;
    bool bypass_target_ = true;
    bool bypassed_ = true;
};

}  // namespace orvel_full_dsp
