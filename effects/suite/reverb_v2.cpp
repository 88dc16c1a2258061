#include "effects/suite/reverb_v2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "pitch/core/audio_spec.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;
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

float wrap_unit(float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }

float send_target(const FullEffectsParameters& p) noexcept { return p[Id::ReverbEnabled] == 1.0f ? 1.0f : 0.0f; }

bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// The Sylvester Hadamard transform of order 8 as butterflies in one fixed
// order (spans 1, 2, 4), then the 1/sqrt(8) scale.
void hadamard8(std::array<float, k_fdn_lines>& x) noexcept {
    for (std::size_t span = 1; span < k_fdn_lines; span *= 2)
        for (std::size_t i = 0; i < k_fdn_lines; i += 2 * span)
            for (std::size_t j = i; j < i + span; ++j) {
                const float a = x[j];
                const float b = x[j + span];
                x[j] = a + b;
                x[j + span] = a - b;
            }
    for (float& v : x) v *= k_inverse_sqrt8;
}

std::array<FdnLine, k_fdn_lines> make_lines(std::uint32_t rate) {
    return {FdnLine(rate, k_lines[0].initial_phase), FdnLine(rate, k_lines[1].initial_phase),
            FdnLine(rate, k_lines[2].initial_phase), FdnLine(rate, k_lines[3].initial_phase),
            FdnLine(rate, k_lines[4].initial_phase), FdnLine(rate, k_lines[5].initial_phase),
            FdnLine(rate, k_lines[6].initial_phase), FdnLine(rate, k_lines[7].initial_phase)};
}

}  // namespace

std::size_t reverb_pre_delay_frames(std::uint32_t rate) noexcept {
    return static_cast<std::size_t>((205ull * rate + 999) / 1000) + 4;  // ceil(0.205 rate) + 4, exact
}

std::size_t fdn_line_frames(std::uint32_t rate) noexcept {
    return std::max<std::size_t>(4, static_cast<std::size_t>((15ull * rate + 99) / 100) + 4);
}

float fdn_line_gain(float delay_seconds, float scaled_decay_seconds) noexcept {
    const float g = powf(10.0f, -3.0f * delay_seconds / std::max(scaled_decay_seconds, 0.1f));
    return std::clamp(g, 0.0f, 0.9997f);
}

FdnLine::FdnLine(std::uint32_t rate, float initial_phase)
    : buffer_(fdn_line_frames(rate), 0.0f),
      damping_(rate, k_nan),
      initial_phase_(initial_phase),
      phase_(initial_phase),
      cached_delay_seconds_(k_nan),
      cached_decay_seconds_(k_nan) {}

void FdnLine::clear(std::uint32_t rate) noexcept {
    write_index_ = 0;
    fill_ = 0;
    damping_ = OnePoleLowpass(rate, k_nan);
    phase_ = initial_phase_;
}

PreparedReverbV2::Child::Child(std::uint32_t rate) : lines(make_lines(rate)) {}

PreparedReverbV2::PreparedReverbV2(std::uint32_t rate, const FullEffectsParameters& params)
    : rate_(rate),
      rate_f_(static_cast<float>(rate)),
      ramp_frames_(rack_ramp_frames(rate)),
      early_delays_{7.3f * static_cast<float>(rate) / 1000.0f, 13.1f * static_cast<float>(rate) / 1000.0f,
                    9.1f * static_cast<float>(rate) / 1000.0f, 15.7f * static_cast<float>(rate) / 1000.0f},
      pre_delay_(reverb_pre_delay_frames(rate)),
      children_{Child(rate), Child(rate), Child(rate), Child(rate)} {
    if (!orvel_core::is_supported_sample_rate(rate)) orvel_core::unsupported_rate_in_prepared_object(rate);
    const std::uint32_t mode = params.reverb_mode();
    for (std::size_t c = 0; c < k_reverb_children; ++c) enable_bytes_[c] = c == mode ? 1 : 0;
    set_ramps_at_rest(params);
}

void PreparedReverbV2::set_ramps_at_rest(const FullEffectsParameters& p) noexcept {
    send_ = LinearRamp::at(send_target(p));
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        Child& child = children_[c];
        child.enable = LinearRamp::at((enable_bytes_[c] & 1u) != 0 ? 1.0f : 0.0f);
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
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const auto byte = static_cast<std::uint8_t>(flags >> (8 * c));
        if (byte == enable_bytes_[c]) continue;
        enable_bytes_[c] = byte;
        children_[c].enable.retarget((byte & 1u) != 0 ? 1.0f : 0.0f, ramp_frames_);
    }
}

void PreparedReverbV2::clear_histories() noexcept {
    pre_delay_.clear();
    for (Child& child : children_)
        for (FdnLine& line : child.lines) line.clear(rate_);
    dc_a_left_ = {};
    dc_a_right_ = {};
    dc_b_left_ = {};
    dc_b_right_ = {};
    silent_frames_.clear();
}

bool PreparedReverbV2::begin_block() noexcept {
    if (send_.at_rest_at(0.0f) && level_ == 0.0f) {
        idle_ = true;
        return false;
    }
    if (idle_) {
        clear_histories();
        for (Child& child : children_) {
            child.enable.snap();
            child.mix.snap();
            child.pre_delay.snap();
            child.decay.snap();
            child.size.snap();
            child.tone.snap();
            child.modulation.snap();
        }
        idle_ = false;
    }
    return true;
}

void PreparedReverbV2::reset(const FullEffectsParameters& params) noexcept {
    clear_histories();
    set_ramps_at_rest(params);
    level_ = 0.0f;
    idle_ = false;
}

float PreparedReverbV2::line_gain(ReverbChild c, std::size_t line) const noexcept {
    return children_[static_cast<std::size_t>(c)].lines[line].cached_gain_;
}

float PreparedReverbV2::line_scaled_decay(ReverbChild c, std::size_t line) const noexcept {
    return children_[static_cast<std::size_t>(c)].lines[line].cached_decay_seconds_;
}

PreparedReverbV2::StereoOut PreparedReverbV2::run_child(std::size_t c, float in_l, float in_r, float decay, float size,
                                                        float tone, float mod) noexcept {
    const Voicing& voicing = k_voicing[c];
    auto& lines = children_[c].lines;
    const float cutoff = std::clamp(tone * voicing.damping_scale, 300.0f, 0.45f * rate_f_);
    const float depth = 0.0015f * rate_f_ * mod * voicing.depth_scale;
    const float scaled_decay = decay * voicing.decay_scale;
    const bool use_cache = gain_cache_enabled_ && mod == 0.0f;

    std::array<float, k_fdn_lines> delay{};
    std::array<float, k_fdn_lines> y{};
    for (std::size_t j = 0; j < k_fdn_lines; ++j) {
        FdnLine& line = lines[j];
        // With depth 0 the swing is +-0 and adding it changes nothing: skip the sine.
        const float base = size * k_lines[j].base_seconds * voicing.length_scale * rate_f_;
        const float wanted = depth == 0.0f ? base : base + depth * sinf(k_two_pi * line.phase_);
        delay[j] = orvel_effects::clamp_nan_to_low(wanted, 2.0f, static_cast<float>(line.length() - 2));
        line.damping_.set_cutoff(rate_, cutoff, 0);
        y[j] = line.damping_.process(line.read(delay[j]));
        line.phase_ = wrap_unit(line.phase_ + k_lines[j].lfo_hz * voicing.rate_scale / rate_f_);
    }

    std::array<float, k_fdn_lines> mixed = y;
    hadamard8(mixed);
    const std::array<float, k_fdn_lines> injection = {in_l, in_r, -in_r, -in_l, in_r, -in_l, -in_r, in_l};
    for (std::size_t j = 0; j < k_fdn_lines; ++j) {
        FdnLine& line = lines[j];
        const float delay_seconds = delay[j] / rate_f_;
        if (!use_cache || !same_bits(delay_seconds, line.cached_delay_seconds_) ||
            !same_bits(scaled_decay, line.cached_decay_seconds_)) {
            line.cached_gain_ = fdn_line_gain(delay_seconds, scaled_decay);
            line.cached_delay_seconds_ = delay_seconds;
            line.cached_decay_seconds_ = scaled_decay;
        }
        const float w = 0.21f * injection[j] + line.cached_gain_ * mixed[j];
        line.write(voicing.soft ? w / (1.0f + 1.1f * std::fabs(w)) : std::clamp(w, -6.0f, 6.0f));
    }

    float o_l = 0.24f * (y[0] - y[1] + y[2] - y[4] + y[5] + y[7]);
    float o_r = 0.24f * (y[1] - y[2] + y[3] + y[4] + y[6] - y[7]);
    if (voicing.soft) {
        o_l = o_l / (1.0f + 0.7f * std::fabs(o_l));
        o_r = o_r / (1.0f + 0.7f * std::fabs(o_r));
    }
    return {o_l, o_r};
}

std::pair<float, float> PreparedReverbV2::process_sample(float x_l, float x_r) noexcept {
    const float s = send_.next();
    const float send_l = x_l * s, send_r = x_r * s;
    const float early_l = 0.19f * pre_delay_.read_right(early_delays_[0]) - 0.13f * pre_delay_.read_left(early_delays_[1]);
    const float early_r = 0.19f * pre_delay_.read_left(early_delays_[2]) - 0.13f * pre_delay_.read_right(early_delays_[3]);

    std::array<StereoOut, k_reverb_children> input{};
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float p = children_[c].pre_delay.next();
        const float pre_l = p < 1.0f ? send_l : pre_delay_.read_left(p);
        const float pre_r = p < 1.0f ? send_r : pre_delay_.read_right(p);
        input[c] = {0.68f * pre_l + early_l, 0.68f * pre_r + early_r};
    }
    pre_delay_.write(send_l, send_r);

    float e_sum = 0.0f, a_l = 0.0f, a_r = 0.0f, b_l = 0.0f, b_r = 0.0f;
    std::array<float, k_reverb_children> mix{};
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        Child& child = children_[c];
        const float decay = child.decay.next();
        const float size = child.size.next();
        const float tone = child.tone.next();
        const float mod = child.modulation.next();
        const float e = child.enable.next();
        const StereoOut o = run_child(c, input[c].left, input[c].right, decay, size, tone, mod);
        mix[c] = child.mix.next();
        e_sum += e;
        a_l += e * o.left;
        a_r += e * o.right;
        b_l += mix[c] * e * o.left;
        b_r += mix[c] * e * o.right;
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

    level_ = std::fmaf(0.0002f, std::max(std::fabs(a_out_l), std::fabs(a_out_r)), 0.9998f * level_);
    if (s == 0.0f && level_ < 1e-8f) {
        silent_frames_.increment();
        // From rate/10 silent frames on the level is held at 0 on every silent
        // frame, so a tail stuck on subnormal values still goes idle.
        if (silent_frames_.value() >= rate_ / 10) level_ = 0.0f;
    } else {
        silent_frames_.clear();
    }
    return {y_l, y_r};
}

}  // namespace orvel_full_effects_suite
