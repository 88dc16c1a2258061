#include "effects/suite/reverb_v2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/suite/lanes.hpp"
#include "effects/suite/rack_kernels.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/cpu_dispatch.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

struct Voicing {
    float length_scale;
    float decay_scale;
    float damping_scale;
    float depth_scale;
    float rate_scale;
    bool soft;  // quorl: soft line-input and output shaping instead of the clamp
};
constexpr std::array<Voicing, k_reverb_children> k_voicing = {{
    {0.68f, 0.52f, 0.78f, 0.22f, 1.18f, false},
    {0.82f, 0.78f, 1.12f, 0.42f, 1.05f, false},
    {1.0f, 1.0f, 0.88f, 0.65f, 0.88f, false},
    {1.16f, 1.28f, 0.42f, 1.0f, 0.72f, true},
}};

struct LineVoicing {
    float base_seconds;
    float lfo_hz;
    float initial_phase;
};
constexpr std::array<LineVoicing, k_fdn_lines> k_lines = {{
    {0.0297f, 0.071f, 0.0f},
    {0.0371f, 0.083f, 0.17f},
    {0.0411f, 0.097f, 0.31f},
    {0.0437f, 0.109f, 0.43f},
    {0.0531f, 0.127f, 0.56f},
    {0.0617f, 0.139f, 0.68f},
    {0.0719f, 0.151f, 0.79f},
    {0.0797f, 0.167f, 0.91f},
}};

constexpr float k_inverse_sqrt8 = 0.35355339059327373f;

float send_target(const FullEffectsParameters& p) noexcept { return p[Id::ReverbEnabled] == 1.0f ? 1.0f : 0.0f; }

bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

constexpr std::size_t line_of(std::size_t child, std::size_t j) noexcept { return child * k_fdn_lines + j; }

}  // namespace

std::size_t reverb_pre_delay_frames(std::uint32_t rate) noexcept {
    return static_cast<std::size_t>((205ull * rate + 999) / 1000) + 4;  // ceil(0.205 rate) + 4, exact
}

std::size_t fdn_line_frames(std::uint32_t rate) noexcept {
    return std::max<std::size_t>(4, static_cast<std::size_t>((15ull * rate + 99) / 100) + 4);
}

float fdn_line_gain(float delay_seconds, float scaled_decay_seconds) noexcept {
    const float exponent = fdn_line_gain_exponent(delay_seconds, scaled_decay_seconds);
    float power = 0.0f;
    rack_kernels().exp10(&exponent, &power, 1);
    return fdn_line_gain_from_power(power);
}

PreparedReverbV2::PreparedReverbV2(std::uint32_t rate, const FullEffectsParameters& params)
    : rate_(rate),
      rate_f_(static_cast<float>(rate)),
      ramp_frames_(rack_ramp_frames(rate)),
      early_delays_{7.3f * static_cast<float>(rate) / 1000.0f, 13.1f * static_cast<float>(rate) / 1000.0f,
                    9.1f * static_cast<float>(rate) / 1000.0f, 15.7f * static_cast<float>(rate) / 1000.0f},
      pre_delay_(reverb_pre_delay_frames(rate)),
      line_frames_(fdn_line_frames(rate)),
      stride_(line_frames_ + 48),
      lines_(k_lines_total * stride_, 0.0f),
      plan_(1) {
    if (!orvel_core::is_supported_sample_rate(rate)) orvel_core::unsupported_rate_in_prepared_object(rate);
    for (std::size_t c = 0; c < k_reverb_children; ++c)
        for (std::size_t j = 0; j < k_fdn_lines; ++j)
            phase_step_[line_of(c, j)] = k_lines[j].lfo_hz * k_voicing[c].rate_scale / rate_f_;
    cached_delay_seconds_.fill(k_nan);
    cached_decay_seconds_.fill(k_nan);
    const std::uint32_t mode = params.reverb_mode();
    for (std::size_t c = 0; c < k_reverb_children; ++c) enable_bytes_[c] = c == mode ? 1 : 0;
    clear_histories();
    set_ramps_at_rest(params);
}
void PreparedReverbV2::set_ramps_at_rest(const FullEffectsParameters& p) noexcept {
    send_ = LinearRamp::at(send_target(p));
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        Child& child = children_[c];
        child.enable = LinearRamp::at(child_byte_on(enable_bytes_[c]) ? 1.0f : 0.0f);
        child.mix = LinearRamp::at(p.reverb_mix_voice(c));
        child.pre_delay = LinearRamp::at(p.reverb_pre_delay_millis_voice(c) * rate_f_ / 1000.0f);
        child.decay = LinearRamp::at(p.reverb_decay_seconds_voice(c));
        child.size = LinearRamp::at(p.reverb_size_voice(c));
        child.tone = LinearRamp::at(p.reverb_tone_hz_voice(c));
        child.modulation = LinearRamp::at(p.reverb_modulation_voice(c));
    }
}

void PreparedReverbV2::set_parameters(const FullEffectsParameters& p) noexcept {
    send_.retarget(send_target(p), ramp_frames_);
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        Child& child = children_[c];
        child.mix.retarget(p.reverb_mix_voice(c), ramp_frames_);
        child.pre_delay.retarget(p.reverb_pre_delay_millis_voice(c) * rate_f_ / 1000.0f, ramp_frames_);
        child.decay.retarget(p.reverb_decay_seconds_voice(c), ramp_frames_);
        child.size.retarget(p.reverb_size_voice(c), ramp_frames_);
        child.tone.retarget(p.reverb_tone_hz_voice(c), ramp_frames_);
        child.modulation.retarget(p.reverb_modulation_voice(c), ramp_frames_);
    }
}

void PreparedReverbV2::set_child_enables(std::uint32_t flags) noexcept {
    switch_children(
        flags, enable_bytes_, [this](std::size_t c) -> LinearRamp& { return children_[c].enable; }, ramp_frames_);
}

void PreparedReverbV2::clear_histories() noexcept {
    pre_delay_.clear();
    write_index_ = 0;
    fill_ = 0;
    damping_state_.fill(0.0f);
    damping_cutoff_.fill(k_nan);
    damping_coefficient_.fill(one_pole_coefficient(rate_, k_nan));
    for (std::size_t c = 0; c < k_reverb_children; ++c)
        for (std::size_t j = 0; j < k_fdn_lines; ++j) phase_[line_of(c, j)] = k_lines[j].initial_phase;
    // Frames worked ahead assumed the old histories.
    plan_frames_ = 0;
    plan_position_ = 0;
    plan_read_ = 0;
    written_ = 0;
    dc_a_left_ = {};
    dc_a_right_ = {};
    dc_b_left_ = {};
    dc_b_right_ = {};
    silence_.clear_count();
}

bool PreparedReverbV2::begin_block(std::size_t frames) noexcept { return SendUnitLife::begin_block(*this, frames); }

void PreparedReverbV2::reset(const FullEffectsParameters& params) noexcept { SendUnitLife::reset(*this, params); }

float PreparedReverbV2::line_gain(ReverbChild c, std::size_t line) const noexcept {
    return cached_gain_[line_of(static_cast<std::size_t>(c), line)];
}

float PreparedReverbV2::line_scaled_decay(ReverbChild c, std::size_t line) const noexcept {
    return cached_decay_seconds_[line_of(static_cast<std::size_t>(c), line)];
}

float PreparedReverbV2::line_delay_seconds(ReverbChild c, std::size_t line) const noexcept {
    return cached_delay_seconds_[line_of(static_cast<std::size_t>(c), line)];
}

// Every line's wanted delay for each planned frame, each LFO advanced by one
// frame per frame. The sines are taken in batches whenever any child swings
// (a child at depth 0 swings by +-0, which changes nothing; with no child
// swinging, the sines are left at 0).
// Eight lanes where the processor has AVX2, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void PreparedReverbV2::plan_delays_loop(std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    auto& arguments = plan.scratch_a;
    auto& sines = plan.scratch_b;
    rack_kernels().lfo_arguments(phase_.data(), phase_step_.data(), arguments[0].data(), k_plan_frames, k_lines_total,
                                 frames);
    bool any_modulated = false;
    for (std::size_t c = 0; c < k_reverb_children; ++c)
        for (std::size_t t = 0; t < frames; ++t) any_modulated = any_modulated || plan.mod[c][t] != 0.0f;
    if (any_modulated)
        rack_kernels().sin_rows(arguments[0].data(), sines[0].data(), k_plan_frames, k_lines_total, frames);
    else
        for (std::size_t l = 0; l < k_lines_total; ++l) std::fill_n(sines[l].begin(), frames, 0.0f);

    const float longest = static_cast<float>(line_frames_ - 2);
    const float rate = rate_f_;  // a local, so that the loops below vectorise
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        std::array<float, k_plan_frames> depth;
        for (std::size_t t = 0; t < frames; ++t) depth[t] = 0.0015f * rate * plan.mod[c][t] * k_voicing[c].depth_scale;
        const float length_scale = k_voicing[c].length_scale;
        for (std::size_t j = 0; j < k_fdn_lines; ++j) {
            const std::size_t l = line_of(c, j);
            const float base_seconds = k_lines[j].base_seconds;
            for (std::size_t t = 0; t < frames; ++t) {
                const float base = plan.size[c][t] * base_seconds * length_scale * rate;
                // At depth 0 the swing is +-0 (the sine is finite), which leaves the base as it is.
                const float wanted = base + depth[t] * sines[l][t];
                plan.delay[l][t] = orvel_effects::clamp_nan_to_low(wanted, 2.0f, longest);
            }
        }
    }
}

void PreparedReverbV2::plan_delays(std::size_t frames) noexcept {
    platform::run_cloned<&PreparedReverbV2::plan_delays_loop>(*this, frames);
}

// Each line's gain follows its delay and its child's scaled decay. With the
// modulation at 0 a line keeps its gain while neither input changes; every
// other gain is recomputed, the powers of ten of each line in one batch.
// Eight lanes where the processor has AVX2, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void PreparedReverbV2::plan_gains_loop(std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    const float rate = rate_f_;  // a local, so that the loops below vectorise
    auto& exponents = plan.scratch_a;
    auto& powers = plan.scratch_b;
    const auto exp10_rows = rack_kernels().exp10_rows;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        std::array<float, k_plan_frames> scaled_decay;
        bool any_cached = false;
        for (std::size_t t = 0; t < frames; ++t) {
            scaled_decay[t] = plan.decay[c][t] * k_voicing[c].decay_scale;
            any_cached = any_cached || (gain_cache_enabled_ && plan.mod[c][t] == 0.0f);
        }
        if (!any_cached) {
            // Every frame of every line recomputes: one straight batch.
            const std::size_t first = line_of(c, 0);
            for (std::size_t l = first; l < first + k_fdn_lines; ++l)
                for (std::size_t t = 0; t < frames; ++t)
                    exponents[l][t] = fdn_line_gain_exponent(plan.delay[l][t] / rate, scaled_decay[t]);
            exp10_rows(exponents[first].data(), powers[first].data(), k_plan_frames, k_fdn_lines, frames);
            for (std::size_t l = first; l < first + k_fdn_lines; ++l) {
                for (std::size_t t = 0; t < frames; ++t) plan.gain[l][t] = fdn_line_gain_from_power(powers[l][t]);
                cached_delay_seconds_[l] = plan.delay[l][frames - 1] / rate;
                cached_decay_seconds_[l] = scaled_decay[frames - 1];
                cached_gain_[l] = plan.gain[l][frames - 1];
            }
            continue;
        }
        for (std::size_t j = 0; j < k_fdn_lines; ++j) {
            const std::size_t l = line_of(c, j);
            auto& source = plan.gain_source[l];
            std::size_t count = 0;
            for (std::size_t t = 0; t < frames; ++t) {
                const float delay_seconds = plan.delay[l][t] / rate;
                const bool use_cache = gain_cache_enabled_ && plan.mod[c][t] == 0.0f;
                if (use_cache && same_bits(delay_seconds, cached_delay_seconds_[l]) &&
                    same_bits(scaled_decay[t], cached_decay_seconds_[l])) {
                    source[t] = -1;  // the line's last gain
                    continue;
                }
                cached_delay_seconds_[l] = delay_seconds;
                cached_decay_seconds_[l] = scaled_decay[t];
                exponents[l][count] = fdn_line_gain_exponent(delay_seconds, scaled_decay[t]);
                source[t] = static_cast<std::int32_t>(count++);
            }
            exp10_rows(exponents[l].data(), powers[l].data(), k_plan_frames, 1, count);
            for (std::size_t t = 0; t < frames; ++t) {
                if (source[t] >= 0)
                    cached_gain_[l] = fdn_line_gain_from_power(powers[l][static_cast<std::size_t>(source[t])]);
                plan.gain[l][t] = cached_gain_[l];
            }
        }
    }
}

void PreparedReverbV2::plan_gains(std::size_t frames) noexcept {
    platform::run_cloned<&PreparedReverbV2::plan_gains_loop>(*this, frames);
}

// Ramp values, damping coefficients, line delays and line gains for the next
// `frames` frames. The ramps are independent of one another and of the
// audio, so they can run ahead of it.
void PreparedReverbV2::plan_parameters(std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        Child& child = children_[c];
        // A tone at rest gives every frame the first frame's coefficient.
        const std::size_t tone_frames = child.tone.at_rest() ? std::min<std::size_t>(frames, 1) : frames;
        child.decay.next_into(plan.decay[c].data(), frames);
        child.size.next_into(plan.size[c].data(), frames);
        child.tone.next_into(plan.tone[c].data(), frames);
        child.modulation.next_into(plan.mod[c].data(), frames);
        child.enable.next_into(plan.enable[c].data(), frames);
        child.mix.next_into(plan.mix[c].data(), frames);
        child.pre_delay.next_into(plan.pre_delay[c].data(), frames);
        for (std::size_t t = 0; t < tone_frames; ++t) {
            // Every line of a child is damped alike; the coefficient follows
            // the cutoff whenever it changes.
            const float cutoff = std::clamp(plan.tone[c][t] * k_voicing[c].damping_scale, 300.0f, 0.45f * rate_f_);
            if (!same_bits(cutoff, damping_cutoff_[c])) {
                damping_cutoff_[c] = cutoff;
                damping_coefficient_[c] = one_pole_coefficient(rate_, cutoff);
            }
            plan.damping[c][t] = damping_coefficient_[c];
        }
        std::fill(plan.damping[c].begin() + static_cast<std::ptrdiff_t>(tone_frames),
                  plan.damping[c].begin() + static_cast<std::ptrdiff_t>(frames), damping_coefficient_[c]);
    }
    plan_delays(frames);
    plan_gains(frames);
    plan_frames_ = frames;
    plan_position_ = 0;
    plan_read_ = 0;
    written_ = 0;
}

// How many planned frames from `first` on can read their taps before any of
// them writes (see read_taps_ahead); keeps each read's whole part and fraction.
std::size_t PreparedReverbV2::independent_frames(std::size_t first) noexcept {
    Plan& plan = plan_[0];
    const std::size_t frames = plan_frames_ - first;
    std::array<std::int32_t, k_plan_frames> shortest;
    shortest.fill(std::numeric_limits<std::int32_t>::max());
    // A whole plan's rows lie end to end: one call splits them all.
    if (first == 0 && frames == k_plan_frames)
        split_read_delays(plan.delay[0].data(), line_frames_, plan.whole[0].data(), plan.fraction[0].data(),
                          k_lines_total * k_plan_frames);
    for (std::size_t l = 0; l < k_lines_total; ++l) {
        if (first != 0 || frames != k_plan_frames)
            split_read_delays(plan.delay[l].data() + first, line_frames_, plan.whole[l].data() + first,
                              plan.fraction[l].data() + first, frames);
        for (std::size_t i = 0; i < frames; ++i) shortest[i] = std::min(shortest[i], plan.whole[l][first + i]);
    }
    return frames_readable_ahead(shortest.data(), frames);
}

// The interpolated reads of one line for `frames` frames from `first` on.
void PreparedReverbV2::read_line(std::size_t l, std::size_t first, std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    read_taps_ahead(std::span<const float>(lines_.data() + l * stride_, line_frames_), write_index_, fill_,
                    plan.whole[l].data() + first, plan.fraction[l].data() + first, plan.read[l].data() + first, frames);
}

// The damping low pass of every line over its reads (in place). Its
// recursion is a chain of dependent steps per line, so all 32 lines run side
// by side: eight frames at a time, each child's rows turned so that a frame's
// eight reads fill one vector, the four children's chains overlapping.
// AVX2 registers where the processor has them, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void PreparedReverbV2::damp_lines_loop(std::size_t first, std::size_t frames) noexcept {
    static_assert(k_fdn_lines == 8);
    Plan& plan = plan_[0];
    std::array<Lanes, k_reverb_children> y;
    for (std::size_t c = 0; c < k_reverb_children; ++c) y[c] = lanes_at(damping_state_.data() + line_of(c, 0));
    std::size_t i = first;
    for (; i + 8 <= first + frames; i += 8) {
        std::array<std::array<Lanes, 8>, k_reverb_children> v;
        for (std::size_t c = 0; c < k_reverb_children; ++c) {
            for (std::size_t j = 0; j < k_fdn_lines; ++j) v[c][j] = lanes_at(plan.read[line_of(c, j)].data() + i);
            transpose(v[c]);
        }
        for (std::size_t t = 0; t < 8; ++t) {
            for (std::size_t c = 0; c < k_reverb_children; ++c) {
                const float k = plan.damping[c][i + t];
                y[c] = y[c] + k * (v[c][t] - y[c]);
                v[c][t] = y[c];
            }
        }
        for (std::size_t c = 0; c < k_reverb_children; ++c) {
            transpose(v[c]);
            for (std::size_t j = 0; j < k_fdn_lines; ++j) lanes_at(plan.read[line_of(c, j)].data() + i) = v[c][j];
        }
    }
    for (; i < first + frames; ++i) {
        for (std::size_t c = 0; c < k_reverb_children; ++c) {
            const float k = plan.damping[c][i];
            for (std::size_t j = 0; j < k_fdn_lines; ++j) {
                float& x = plan.read[line_of(c, j)][i];
                y[c][j] = y[c][j] + k * (x - y[c][j]);
                x = y[c][j];
            }
        }
    }
    for (std::size_t c = 0; c < k_reverb_children; ++c) lanes_at(damping_state_.data() + line_of(c, 0)) = y[c];
}

void PreparedReverbV2::damp_lines(std::size_t first, std::size_t frames) noexcept {
    platform::run_cloned<&PreparedReverbV2::damp_lines_loop>(*this, first, frames);
}

// One child's Hadamard mix of its damped lines times each line's gain (the
// feedback each line is written with), and the child's output.
// Eight lanes where the processor has AVX2, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void PreparedReverbV2::mix_child_loop(std::size_t c, std::size_t first,
                                                                    std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    std::array<std::array<float, k_plan_frames>, k_fdn_lines> y, m;
    for (std::size_t j = 0; j < k_fdn_lines; ++j)
        for (std::size_t i = 0; i < frames; ++i) y[j][i] = m[j][i] = plan.read[line_of(c, j)][first + i];
    // The Sylvester Hadamard transform of order 8 on each frame's column, as
    // butterflies in one fixed order (spans 1, 2, 4), then the 1/sqrt(8) scale.
    for (std::size_t span = 1; span < k_fdn_lines; span *= 2)
        for (std::size_t a = 0; a < k_fdn_lines; a += 2 * span)
            for (std::size_t j = a; j < a + span; ++j)
                for (std::size_t i = 0; i < frames; ++i) {
                    const float u = m[j][i];
                    const float v = m[j + span][i];
                    m[j][i] = u + v;
                    m[j + span][i] = u - v;
                }
    for (std::size_t j = 0; j < k_fdn_lines; ++j) {
        const std::size_t l = line_of(c, j);
        for (std::size_t i = 0; i < frames; ++i)
            plan.feedback[l][first + i] = plan.gain[l][first + i] * (m[j][i] * k_inverse_sqrt8);
    }
    const bool soft = k_voicing[c].soft;
    for (std::size_t i = 0; i < frames; ++i) {
        float o_l = 0.24f * (y[0][i] - y[1][i] + y[2][i] - y[4][i] + y[5][i] + y[7][i]);
        float o_r = 0.24f * (y[1][i] - y[2][i] + y[3][i] + y[4][i] + y[6][i] - y[7][i]);
        if (soft) {
            o_l = o_l / (1.0f + 0.7f * std::fabs(o_l));
            o_r = o_r / (1.0f + 0.7f * std::fabs(o_r));
        }
        plan.out_left[c][first + i] = o_l;
        plan.out_right[c][first + i] = o_r;
    }
}

void PreparedReverbV2::mix_child(std::size_t c, std::size_t first, std::size_t frames) noexcept {
    platform::run_cloned<&PreparedReverbV2::mix_child_loop>(*this, c, first, frames);
}

// The pre-delay line's taps for the frames of a stretch, as far as each
// tap can be read before the stretch writes the line.
void PreparedReverbV2::read_pre_delay(std::size_t first, std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    const std::size_t n = pre_delay_.length();
    std::array<float, k_plan_frames> delays;
    std::array<std::int32_t, k_plan_frames> whole;
    std::array<float, k_plan_frames> fraction;
    const auto read = [&](const float* delay, std::span<const float> side, float* out) noexcept {
        split_read_delays(delay, n, whole.data(), fraction.data(), frames);
        const std::size_t ready = frames_readable_ahead(whole.data(), frames);
        read_taps_ahead(side, pre_delay_.write_index(), pre_delay_.fill(), whole.data(), fraction.data(), out, ready);
        return ready;
    };
    // Taps 0 and 3 read the right side, 1 and 2 the left.
    for (std::size_t e = 0; e < 4; ++e) {
        std::fill_n(delays.begin(), frames, early_delays_[e]);
        const auto side = e == 0 || e == 3 ? pre_delay_.right() : pre_delay_.left();
        early_ready_[e] = read(delays.data(), side, plan.early[e].data() + first);
    }
    // Children with the same pre-delays (at the defaults, all four) read the
    // same samples: the first of them reads, the others copy its reads.
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float* delay = plan.pre_delay[c].data() + first;
        std::size_t same = 0;
        while (same < c && !same_bits_over(plan.pre_delay[same].data() + first, delay, frames)) ++same;
        if (same < c) {
            pre_ready_[c] = pre_ready_[same];
            copy_samples(plan.pre_left[same].data() + first, pre_ready_[c], plan.pre_left[c].data() + first);
            copy_samples(plan.pre_right[same].data() + first, pre_ready_[c], plan.pre_right[c].data() + first);
            continue;
        }
        pre_ready_[c] = read(delay, pre_delay_.left(), plan.pre_left[c].data() + first);
        read(delay, pre_delay_.right(), plan.pre_right[c].data() + first);
    }
    stretch_start_ = first;
}

// Writes the lines for the frames that ran since the last writes: each line
// gets its share of its child's input plus its feedback, shaped, the frames of
// one line side by side.
void PreparedReverbV2::write_lines() noexcept {
    const std::size_t first = written_;
    const std::size_t frames = plan_position_ - first;
    if (frames == 0) return;
    Plan& plan = plan_[0];
    const RackKernels& kernels = rack_kernels();
    // The frames up to the ring's end, then the rest from its start.
    const std::size_t head = std::min(frames, line_frames_ - write_index_);
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float* in_l = plan.in_left[c].data() + first;
        const float* in_r = plan.in_right[c].data() + first;
        std::array<float, k_plan_frames> minus_l, minus_r;
        for (std::size_t i = 0; i < frames; ++i) {
            minus_l[i] = -in_l[i];
            minus_r[i] = -in_r[i];
        }
        const std::array<const float*, k_fdn_lines> injection = {in_l, in_r,           minus_r.data(), minus_l.data(),
                                                                 in_r, minus_l.data(), minus_r.data(), in_l};
        const auto write = k_voicing[c].soft ? kernels.write_line_soft : kernels.write_line_clamped;
        for (std::size_t j = 0; j < k_fdn_lines; ++j) {
            const std::size_t l = line_of(c, j);
            const float* feedback = plan.feedback[l].data() + first;
            float* line = lines_.data() + l * stride_;
            write(injection[j], feedback, line + write_index_, head);
            write(injection[j] + head, feedback + head, line, frames - head);
        }
    }
    write_index_ += frames;
    if (write_index_ >= line_frames_) write_index_ -= line_frames_;
    prefetch_next_writes();
    fill_ = std::min(line_frames_, fill_ + frames);
    written_ = plan_position_;
}

// The samples the next writes of up to 32 frames overwrite, fetched into
// the cache while the frames in between run.
void PreparedReverbV2::prefetch_next_writes() noexcept {
    for (std::size_t ahead = 0; ahead <= 32; ahead += 16) {
        std::size_t at = write_index_ + ahead;
        if (at >= line_frames_) at -= line_frames_;
        for (std::size_t l = 0; l < k_lines_total; ++l) __builtin_prefetch(lines_.data() + l * stride_ + at, 1, 3);
    }
}

// Works ahead: plans parameters when the planned frames are used up, then
// reads, damps and mixes as many planned frames as are independent of the
// writes still to come.
void PreparedReverbV2::work_ahead() noexcept {
    write_lines();
    if (plan_position_ == plan_frames_) plan_parameters(std::clamp<std::size_t>(promised_frames_, 1, k_plan_frames));
    const std::size_t first = plan_read_;
    const std::size_t frames = independent_frames(first);
    for (std::size_t l = 0; l < k_lines_total; ++l) read_line(l, first, frames);
    damp_lines(first, frames);
    for (std::size_t c = 0; c < k_reverb_children; ++c) mix_child(c, first, frames);
    read_pre_delay(first, frames);
    plan_read_ = first + frames;
}

std::pair<float, float> PreparedReverbV2::process_sample(float x_l, float x_r) noexcept {
    if (plan_position_ == plan_read_) work_ahead();
    Plan& plan = plan_[0];
    const std::size_t t = plan_position_++;
    if (promised_frames_ > 0) --promised_frames_;

    const float s = send_.next();
    const float send_l = x_l * s, send_r = x_r * s;
    // Taps read ahead where they could be, now otherwise.
    const std::size_t in_stretch = t - stretch_start_;
    const auto early = [&](std::size_t e) noexcept {
        if (in_stretch < early_ready_[e]) return plan.early[e][t];
        return e == 0 || e == 3 ? pre_delay_.read_right(early_delays_[e]) : pre_delay_.read_left(early_delays_[e]);
    };
    const float early_l = 0.19f * early(0) - 0.13f * early(1);
    const float early_r = 0.19f * early(2) - 0.13f * early(3);

    std::array<StereoOut, k_reverb_children> input;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float p = plan.pre_delay[c][t];
        const bool ready = in_stretch < pre_ready_[c];
        const float pre_l = p < 1.0f ? send_l : (ready ? plan.pre_left[c][t] : pre_delay_.read_left(p));
        const float pre_r = p < 1.0f ? send_r : (ready ? plan.pre_right[c][t] : pre_delay_.read_right(p));
        input[c] = {0.68f * pre_l + early_l, 0.68f * pre_r + early_r};
    }
    pre_delay_.write(send_l, send_r);

    // The lines are written with the inputs before their next reads (write_lines).
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        plan.in_left[c][t] = input[c].left;
        plan.in_right[c][t] = input[c].right;
    }

    float e_sum = 0.0f, a_l = 0.0f, a_r = 0.0f, b_l = 0.0f, b_r = 0.0f;
    std::array<float, k_reverb_children> mix;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float e = plan.enable[c][t];
        const float o_l = plan.out_left[c][t], o_r = plan.out_right[c][t];
        mix[c] = plan.mix[c][t];
        e_sum += e;
        a_l += e * o_l;
        a_r += e * o_r;
        b_l += mix[c] * e * o_l;
        b_r += mix[c] * e * o_r;
    }

    const float d = std::max(e_sum, 1.0f);
    const float a_out_l = dc_a_left_.process(a_l / d);
    const float a_out_r = dc_a_right_.process(a_r / d);
    const float b_out_l = dc_b_left_.process(b_l / d);
    const float b_out_r = dc_b_right_.process(b_r / d);

    float y_l, y_r;
    if (same_bits(mix[0], mix[1]) && same_bits(mix[0], mix[2]) && same_bits(mix[0], mix[3])) {
        const float m = mix[0];
        y_l = m == 0.0f ? x_l : x_l + m * a_out_l;
        y_r = m == 0.0f ? x_r : x_r + m * a_out_r;
    } else {
        y_l = x_l + b_out_l;
        y_r = x_r + b_out_r;
    }

    silence_.follow(std::max(std::fabs(a_out_l), std::fabs(a_out_r)), 0.0002f, 0.9998f, s, rate_);
    return {y_l, y_r};
}

bool PreparedReverbV2::taps_read_ahead(std::size_t first, std::size_t frames) const noexcept {
    const Plan& plan = plan_[0];
    const std::size_t end = first + frames - stretch_start_;
    bool ready = true;
    for (const std::size_t e : early_ready_) ready = ready && end <= e;
    // A child's pre-delayed input is read unless its pre-delay is below a frame.
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        if (end <= pre_ready_[c]) continue;
        for (std::size_t t = first; t < first + frames; ++t)
            ready = ready && (t - stretch_start_ < pre_ready_[c] || plan.pre_delay[c][t] < 1.0f);
    }
    return ready;
}

// Eight lanes where the processor has AVX2, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void PreparedReverbV2::run_read_ahead_loop(float* x_l, float* x_r,
                                                                         std::size_t frames) noexcept {
    Plan& plan = plan_[0];
    const std::size_t t0 = plan_position_;
    plan_position_ += frames;
    std::array<float, k_plan_frames> s, send_l, send_r, early_l, early_r;
    send_.next_into(s.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = t0 + i;
        send_l[i] = x_l[i] * s[i];
        send_r[i] = x_r[i] * s[i];
        early_l[i] = 0.19f * plan.early[0][t] - 0.13f * plan.early[1][t];
        early_r[i] = 0.19f * plan.early[2][t] - 0.13f * plan.early[3][t];
    }
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t t = t0 + i;
            const bool undelayed = plan.pre_delay[c][t] < 1.0f;
            const float pre_l = undelayed ? send_l[i] : plan.pre_left[c][t];
            const float pre_r = undelayed ? send_r[i] : plan.pre_right[c][t];
            plan.in_left[c][t] = 0.68f * pre_l + early_l[i];
            plan.in_right[c][t] = 0.68f * pre_r + early_r[i];
        }
    }
    pre_delay_.write_block(send_l.data(), send_r.data(), frames);

    // The children's sums, each frame's terms in the order of process_sample,
    // from 0 (added as the first term rather than stored beforehand, which
    // gives the same sums: 0 + x is what a sum from 0 starts with).
    std::array<float, k_plan_frames> e_sum, a_l, a_r, b_l, b_r;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t t = t0 + i;
            const float e = plan.enable[c][t];
            const float o_l = plan.out_left[c][t], o_r = plan.out_right[c][t];
            const float m = plan.mix[c][t];
            const bool start = c == 0;
            e_sum[i] = (start ? 0.0f : e_sum[i]) + e;
            a_l[i] = (start ? 0.0f : a_l[i]) + e * o_l;
            a_r[i] = (start ? 0.0f : a_r[i]) + e * o_r;
            b_l[i] = (start ? 0.0f : b_l[i]) + m * e * o_l;
            b_r[i] = (start ? 0.0f : b_r[i]) + m * e * o_r;
        }
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const float d = std::max(e_sum[i], 1.0f);
        a_l[i] = a_l[i] / d;
        a_r[i] = a_r[i] / d;
        b_l[i] = b_l[i] / d;
        b_r[i] = b_r[i] / d;
    }
    // The four DC blockers side by side, so that their recursions overlap.
    for (std::size_t i = 0; i < frames; ++i) {
        a_l[i] = dc_a_left_.process(a_l[i]);
        a_r[i] = dc_a_right_.process(a_r[i]);
        b_l[i] = dc_b_left_.process(b_l[i]);
        b_r[i] = dc_b_right_.process(b_r[i]);
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = t0 + i;
        const float m0 = plan.mix[0][t];
        const bool equal_mixes =
            same_bits(m0, plan.mix[1][t]) && same_bits(m0, plan.mix[2][t]) && same_bits(m0, plan.mix[3][t]);
        if (equal_mixes) {
            if (m0 != 0.0f) {
                x_l[i] = x_l[i] + m0 * a_l[i];
                x_r[i] = x_r[i] + m0 * a_r[i];
            }
        } else {
            x_l[i] = x_l[i] + b_l[i];
            x_r[i] = x_r[i] + b_r[i];
        }
    }
    for (std::size_t i = 0; i < frames; ++i)
        silence_.follow(std::max(std::fabs(a_l[i]), std::fabs(a_r[i])), 0.0002f, 0.9998f, s[i], rate_);
}

void PreparedReverbV2::run_read_ahead(float* x_l, float* x_r, std::size_t frames) noexcept {
    platform::run_cloned<&PreparedReverbV2::run_read_ahead_loop>(*this, x_l, x_r, frames);
}

// Frames whose taps were all read ahead run stage by stage (run_read_ahead),
// the others through process_sample.
void PreparedReverbV2::process_block(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t done = 0; done < frames;) {
        if (plan_position_ == plan_read_) work_ahead();
        const std::size_t n = std::min(frames - done, plan_read_ - plan_position_);
        if (taps_read_ahead(plan_position_, n)) {
            run_read_ahead(left + done, right + done, n);
            promised_frames_ -= std::min(promised_frames_, n);
        } else {
            for (std::size_t i = done; i < done + n; ++i) {
                const auto [l, r] = process_sample(left[i], right[i]);
                left[i] = l;
                right[i] = r;
            }
        }
        done += n;
    }
}

}  // namespace orvel_full_effects_suite
