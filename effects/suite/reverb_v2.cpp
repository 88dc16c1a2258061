#include "effects/suite/reverb_v2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "pitch/core/audio_spec.hpp"
#include "platform/batch_math.hpp"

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

std::array<FdnLine, k_fdn_lines> make_lines(std::uint32_t rate, std::size_t child) {
    const float rate_f = static_cast<float>(rate);
    const auto line = [&](std::size_t j) {
        return FdnLine(rate, k_lines[j].initial_phase, k_lines[j].lfo_hz * k_voicing[child].rate_scale / rate_f);
    };
    return {line(0), line(1), line(2), line(3), line(4), line(5), line(6), line(7)};
}

}  // namespace

std::size_t reverb_pre_delay_frames(std::uint32_t rate) noexcept {
    return static_cast<std::size_t>((205ull * rate + 999) / 1000) + 4;  // ceil(0.205 rate) + 4, exact
}

std::size_t fdn_line_frames(std::uint32_t rate) noexcept {
    return std::max<std::size_t>(4, static_cast<std::size_t>((15ull * rate + 99) / 100) + 4);
}

float fdn_line_gain(float delay_seconds, float scaled_decay_seconds) noexcept {
    return fdn_line_gain_from_power(powf(10.0f, fdn_line_gain_exponent(delay_seconds, scaled_decay_seconds)));
}

FdnLine::FdnLine(std::uint32_t rate, float initial_phase, float phase_step)
    : buffer_(fdn_line_frames(rate), 0.0f),
      damping_(rate, k_nan),
      initial_phase_(initial_phase),
      phase_step_(phase_step),
      phase_(initial_phase),
      cached_delay_seconds_(k_nan),
      cached_decay_seconds_(k_nan) {}

void FdnLine::clear(std::uint32_t rate) noexcept {
    write_index_ = 0;
    fill_ = 0;
    damping_ = OnePoleLowpass(rate, k_nan);
    phase_ = initial_phase_;
}

PreparedReverbV2::Child::Child(std::uint32_t rate, std::size_t index) : lines(make_lines(rate, index)) {}

PreparedReverbV2::PreparedReverbV2(std::uint32_t rate, const FullEffectsParameters& params)
    : rate_(rate),
      rate_f_(static_cast<float>(rate)),
      ramp_frames_(rack_ramp_frames(rate)),
      early_delays_{7.3f * static_cast<float>(rate) / 1000.0f, 13.1f * static_cast<float>(rate) / 1000.0f,
                    9.1f * static_cast<float>(rate) / 1000.0f, 15.7f * static_cast<float>(rate) / 1000.0f},
      pre_delay_(reverb_pre_delay_frames(rate)),
      children_{Child(rate, 0), Child(rate, 1), Child(rate, 2), Child(rate, 3)} {
    if (!orvel_core::is_supported_sample_rate(rate)) orvel_core::unsupported_rate_in_prepared_object(rate);
    const std::uint32_t mode = params.reverb_mode();
    for (std::size_t c = 0; c < k_reverb_children; ++c) enable_bytes_[c] = c == mode ? 1 : 0;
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
    for (Child& child : children_)
        for (FdnLine& line : child.lines) line.clear(rate_);
    dc_a_left_ = {};
    dc_a_right_ = {};
    dc_b_left_ = {};
    dc_b_right_ = {};
    silence_.clear_count();
}

bool PreparedReverbV2::begin_block() noexcept {
    if (send_.at_rest_at(0.0f) && silence_.level() == 0.0f) {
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
    silence_.clear();
    idle_ = false;
}

float PreparedReverbV2::line_gain(ReverbChild c, std::size_t line) const noexcept {
    return children_[static_cast<std::size_t>(c)].lines[line].cached_gain_;
}

float PreparedReverbV2::line_scaled_decay(ReverbChild c, std::size_t line) const noexcept {
    return children_[static_cast<std::size_t>(c)].lines[line].cached_decay_seconds_;
}

float PreparedReverbV2::line_delay_seconds(ReverbChild c, std::size_t line) const noexcept {
    return children_[static_cast<std::size_t>(c)].lines[line].cached_delay_seconds_;
}

// Every line's wanted delay this frame, and each LFO advanced by one frame.
// The sines of all lines are taken in one batch whenever any child swings (a
// child at depth 0 swings by +-0, which changes nothing, so its sines go
// unused).
PreparedReverbV2::LineDelays PreparedReverbV2::modulated_delays(
    const std::array<ChildFrame, k_reverb_children>& frame) noexcept {
    constexpr std::size_t k_all_lines = k_reverb_children * k_fdn_lines;
    // Scratch only: every element is written before it is read.
    std::array<float, k_all_lines> arguments;
    std::array<float, k_all_lines> sines;
    std::array<float, k_reverb_children> depth;
    bool any_modulated = false;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        depth[c] = 0.0015f * rate_f_ * frame[c].mod * k_voicing[c].depth_scale;
        any_modulated = any_modulated || depth[c] != 0.0f;
        for (std::size_t j = 0; j < k_fdn_lines; ++j)
            arguments[c * k_fdn_lines + j] = k_two_pi * children_[c].lines[j].phase_;
    }
    if (any_modulated) platform::batch_math::sin_f32(arguments.data(), sines.data(), k_all_lines);

    LineDelays delays;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float length_scale = k_voicing[c].length_scale;
        for (std::size_t j = 0; j < k_fdn_lines; ++j) {
            FdnLine& line = children_[c].lines[j];
            const float base = frame[c].size * k_lines[j].base_seconds * length_scale * rate_f_;
            const float wanted = depth[c] == 0.0f ? base : base + depth[c] * sines[c * k_fdn_lines + j];
            delays[c][j] = orvel_effects::clamp_nan_to_low(wanted, 2.0f, static_cast<float>(line.length() - 2));
            line.phase_ = wrap_unit(line.phase_ + line.phase_step_);
        }
    }
    return delays;
}

// Each line's gain follows its delay and its child's scaled decay. With the
// modulation at 0 a line keeps its gain while neither input changes; every
// other line is recomputed, and the powers of ten of all of them are taken
// in one batch.
void PreparedReverbV2::update_line_gains(const std::array<ChildFrame, k_reverb_children>& frame,
                                         const LineDelays& delays) noexcept {
    constexpr std::size_t k_all_lines = k_reverb_children * k_fdn_lines;
    static constexpr std::array<float, k_all_lines> k_tens = [] {
        std::array<float, k_all_lines> tens{};
        tens.fill(10.0f);
        return tens;
    }();
    // Scratch only: the first `count` elements are written before use.
    std::array<float, k_all_lines> exponents;
    std::array<float, k_all_lines> powers;
    std::array<FdnLine*, k_all_lines> changed;
    std::size_t count = 0;
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float scaled_decay = frame[c].decay * k_voicing[c].decay_scale;
        const bool use_cache = gain_cache_enabled_ && frame[c].mod == 0.0f;
        for (std::size_t j = 0; j < k_fdn_lines; ++j) {
            FdnLine& line = children_[c].lines[j];
            const float delay_seconds = delays[c][j] / rate_f_;
            if (use_cache && same_bits(delay_seconds, line.cached_delay_seconds_) &&
                same_bits(scaled_decay, line.cached_decay_seconds_))
                continue;
            line.cached_delay_seconds_ = delay_seconds;
            line.cached_decay_seconds_ = scaled_decay;
            exponents[count] = fdn_line_gain_exponent(delay_seconds, scaled_decay);
            changed[count++] = &line;
        }
    }
    platform::batch_math::pow_f32(k_tens.data(), exponents.data(), powers.data(), count);
    for (std::size_t i = 0; i < count; ++i) changed[i]->cached_gain_ = fdn_line_gain_from_power(powers[i]);
}

PreparedReverbV2::StereoOut PreparedReverbV2::run_child(std::size_t c, float in_l, float in_r, float tone,
                                                        const std::array<float, k_fdn_lines>& delay) noexcept {
    const Voicing& voicing = k_voicing[c];
    auto& lines = children_[c].lines;
    const float cutoff = std::clamp(tone * voicing.damping_scale, 300.0f, 0.45f * rate_f_);

    std::array<float, k_fdn_lines> y{};
    for (std::size_t j = 0; j < k_fdn_lines; ++j) {
        FdnLine& line = lines[j];
        line.damping_.set_cutoff(rate_, cutoff, 0);
        y[j] = line.damping_.process(line.read(delay[j]));
    }

    std::array<float, k_fdn_lines> mixed = y;
    hadamard8(mixed);
    const std::array<float, k_fdn_lines> injection = {in_l, in_r, -in_r, -in_l, in_r, -in_l, -in_r, in_l};
    for (std::size_t j = 0; j < k_fdn_lines; ++j) {
        FdnLine& line = lines[j];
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
    const float early_l =
        0.19f * pre_delay_.read_right(early_delays_[0]) - 0.13f * pre_delay_.read_left(early_delays_[1]);
    const float early_r =
        0.19f * pre_delay_.read_left(early_delays_[2]) - 0.13f * pre_delay_.read_right(early_delays_[3]);

    std::array<StereoOut, k_reverb_children> input{};
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float p = children_[c].pre_delay.next();
        const float pre_l = p < 1.0f ? send_l : pre_delay_.read_left(p);
        const float pre_r = p < 1.0f ? send_r : pre_delay_.read_right(p);
        input[c] = {0.68f * pre_l + early_l, 0.68f * pre_r + early_r};
    }
    pre_delay_.write(send_l, send_r);

    // The ramps are independent of one another, so all of them advance before
    // any line runs; the lines' delays and gains then come in batches.
    std::array<ChildFrame, k_reverb_children> frame{};
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        Child& child = children_[c];
        frame[c] = {child.decay.next(),      child.size.next(),   child.tone.next(),
                    child.modulation.next(), child.enable.next(), child.mix.next()};
    }
    const LineDelays delays = modulated_delays(frame);
    update_line_gains(frame, delays);

    float e_sum = 0.0f, a_l = 0.0f, a_r = 0.0f, b_l = 0.0f, b_r = 0.0f;
    std::array<float, k_reverb_children> mix{};
    for (std::size_t c = 0; c < k_reverb_children; ++c) {
        const float e = frame[c].enable;
        const StereoOut o = run_child(c, input[c].left, input[c].right, frame[c].tone, delays[c]);
        mix[c] = frame[c].mix;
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

    silence_.follow(std::max(std::fabs(a_out_l), std::fabs(a_out_r)), 0.0002f, 0.9998f, s, rate_);
    return {y_l, y_r};
}

}  // namespace orvel_full_effects_suite
