#include "effects/suite/modulation_v2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "effects/common/numeric.hpp"
#include "effects/suite/rack_kernels.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/batch_math.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;

float wrap_unit(float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }

float mix_target(const FullEffectsParameters& p, std::size_t child) noexcept {
    return p[Id::ModEnabled] == 1.0f ? p.mod_mix_voice(child) : 0.0f;
}

bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// glibc's sines (the same bits on every platform) of `rows` rows of `frames` arguments each, taken once
// per distinct row: a row with the same bits as an earlier one (children
// with the same rate, stereo and phase, as every child has at the defaults)
// copies that row's sines.
void sines_of_rows(const float* arguments, float* sines, std::size_t rows, std::size_t frames) noexcept {
    for (std::size_t r = 0; r < rows; ++r) {
        const float* in = arguments + r * frames;
        float* out = sines + r * frames;
        std::size_t earlier = 0;
        while (earlier < r && !same_bits_over(arguments + earlier * frames, in, frames)) ++earlier;
        if (earlier < r) {
            copy_samples(sines + earlier * frames, frames, out);
            continue;
        }
        platform::batch_math::sin_f32_fixed(in, out, frames);
    }
}

}  // namespace

std::size_t modulation_buffer_frames(std::uint32_t rate) noexcept {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(rate) * 40.0 / 1000.0)) + 4;
}

PreparedModulationV2::PreparedModulationV2(std::uint32_t rate, const FullEffectsParameters& params)
    : rate_(rate),
      rate_f_(static_cast<float>(rate)),
      ramp_frames_(rack_ramp_frames(rate)),
      chorus_buffer_(modulation_buffer_frames(rate)),
      flanger_buffer_(modulation_buffer_frames(rate)) {
    if (!orvel_core::is_supported_sample_rate(rate)) orvel_core::unsupported_rate_in_prepared_object(rate);
    const std::uint32_t mode = params.mod_mode();
    for (std::size_t c = 0; c < k_modulation_children; ++c) enable_bytes_[c] = c == mode ? 1 : 0;
    set_ramps_at_rest(params);
}

void PreparedModulationV2::set_ramps_at_rest(const FullEffectsParameters& p) noexcept {
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        Child& child = children_[c];
        child.enable = LinearRamp::at(child_byte_on(enable_bytes_[c]) ? 1.0f : 0.0f);
        child.mix = LinearRamp::at(mix_target(p, c));
        child.rate = LinearRamp::at(p.mod_rate_hz_voice(c));
        child.depth = LinearRamp::at(p.mod_depth_voice(c));
        child.feedback = LinearRamp::at(p.mod_feedback_voice(c));
        child.stereo = LinearRamp::at(p.mod_stereo_voice(c));
    }
}

void PreparedModulationV2::set_parameters(const FullEffectsParameters& p) noexcept {
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        Child& child = children_[c];
        child.mix.retarget(mix_target(p, c), ramp_frames_);
        child.rate.retarget(p.mod_rate_hz_voice(c), ramp_frames_);
        child.depth.retarget(p.mod_depth_voice(c), ramp_frames_);
        child.feedback.retarget(p.mod_feedback_voice(c), ramp_frames_);
        child.stereo.retarget(p.mod_stereo_voice(c), ramp_frames_);
    }
}

void PreparedModulationV2::set_child_enables(std::uint32_t flags) noexcept {
    switch_children(
        flags, enable_bytes_, [this](std::size_t c) -> LinearRamp& { return children_[c].enable; }, ramp_frames_);
}

void PreparedModulationV2::clear_histories() noexcept {
    for (Child& child : children_) child.phase = 0.0f;
    phaser_ = {};
    flanger_last_left_ = 0.0f;
    flanger_last_right_ = 0.0f;
    chorus_buffer_.clear();
    flanger_buffer_.clear();
    // Frames planned ahead assumed the old ramps and phases.
    plan_frames_ = 0;
    plan_position_ = 0;
}

bool PreparedModulationV2::begin_block(std::size_t frames) noexcept {
    promised_frames_ = frames;
    bool mixes_silent = true;
    bool enables_silent = true;
    for (const Child& child : children_) {
        mixes_silent = mixes_silent && child.mix.at_rest_at(0.0f);
        enables_silent = enables_silent && child.enable.at_rest_at(0.0f);
    }
    if (mixes_silent || enables_silent) {
        idle_ = true;
        return false;
    }
    if (idle_) {
        clear_histories();
        // The enable ramps keep gliding like the mix ramps, so a child switched
        // on from idle fades in instead of jumping in on the first frame.
        for (Child& child : children_) {
            child.rate.snap();
            child.depth.snap();
            child.feedback.snap();
            child.stereo.snap();
        }
        idle_ = false;
    }
    return true;
}

void PreparedModulationV2::reset(const FullEffectsParameters& params) noexcept {
    clear_histories();
    idle_ = false;
    set_ramps_at_rest(params);
}

float PreparedModulationV2::PhaserChannel::process(float u, float k) noexcept {
    float in = u;
    float in_prev = input_prev;
    for (float& out_prev : output_prev) {
        const float out = in_prev + k * (out_prev - in);
        in_prev = out_prev;  // this section's previous output is the next one's previous input
        out_prev = out;
        in = out;
    }
    input_prev = u;
    return in;
}

// Two voices a frame to each side, read ahead (plan_chorus).
PreparedModulationV2::ChildOutput PreparedModulationV2::chorus(std::size_t t) const noexcept {
    const auto& [a, b, c, d] = chorus_reads_;
    return {0.68f * a[t] + 0.32f * b[t], 0.68f * c[t] + 0.32f * d[t]};
}

PreparedModulationV2::ChildOutput PreparedModulationV2::phaser(std::array<PhaserChannel, 2>& channels, float x_l,
                                                               float x_r, float k_l, float k_r,
                                                               float feedback) noexcept {
    const float y_l = channels[0].process(x_l + feedback * channels[0].output_prev[3], k_l);
    const float y_r = channels[1].process(x_r + feedback * channels[1].output_prev[3], k_r);
    return {y_l, y_r};
}

// Every child's ramps advanced by `frames` frames, its LFO phase with them,
// and the sines of both sides; then the phaser's coefficients.
void PreparedModulationV2::plan_frames(std::size_t frames) noexcept {
    std::array<float, 2 * k_modulation_children * k_plan_frames> arguments, sines;
    const float rate = rate_f_;  // a local, so that the loops below vectorise
    std::array<PlanRow, k_modulation_children> step, stereo;
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        Child& child = children_[c];
        ChildPlan& plan = plan_[c];
        // The ramps first (each on its own), then the phases, which step by
        // the rate of each frame.
        child.rate.next_into(step[c].data(), frames);
        child.depth.next_into(plan.depth.data(), frames);
        child.feedback.next_into(plan.feedback.data(), frames);
        child.stereo.next_into(stereo[c].data(), frames);
        child.enable.next_into(plan.enable.data(), frames);
        child.mix.next_into(plan.mix.data(), frames);
        for (std::size_t t = 0; t < frames; ++t) step[c][t] = step[c][t] / rate;
    }
    // The four phases side by side, so that their recursions overlap.
    std::array<float, k_modulation_children> p;
    for (std::size_t c = 0; c < k_modulation_children; ++c) p[c] = children_[c].phase;
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t c = 0; c < k_modulation_children; ++c) {
            arguments[2 * c * frames + t] = p[c];
            p[c] = wrap_unit(p[c] + step[c][t]);
        }
    }
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        children_[c].phase = p[c];
        float* left = arguments.data() + 2 * c * frames;
        float* right = left + frames;
        for (std::size_t t = 0; t < frames; ++t) {
            right[t] = k_two_pi * wrap_unit(left[t] + 0.5f * stereo[c][t]);
            left[t] = k_two_pi * left[t];
        }
    }
    // The C library's sines: the chorus sweeps its reads over up to 240
    // frames, where a sine one unit in the last place apart (the rack
    // kernels' sin, say) moves the output by as much as -104 dB.
    sines_of_rows(arguments.data(), sines.data(), 2 * k_modulation_children, frames);
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        const float* left = sines.data() + 2 * c * frames;
        copy_samples(left, frames, plan_[c].sin_left.data());
        copy_samples(left + frames, frames, plan_[c].sin_right.data());
    }
    plan_phaser(frames);
    plan_chorus(frames);
    plan_frames_ = frames;
    plan_position_ = 0;
}

// The chorus's reads of the planned frames, all at once: each is at least
// 0.63 x 15 ms (over 400 frames) back, so no frame reads what the frames
// before it in the plan write (see read_taps_ahead). Read a and d take the
// left history, b and c the right; each swings over the width with the sine
// of its side.
void PreparedModulationV2::plan_chorus(std::size_t frames) noexcept {
    const ChildPlan& plan = plan_[index(ModulationChild::Chorus)];
    const float rate = rate_f_;
    const float base = 15.0f * rate / 1000.0f;
    std::array<PlanRow, 4> delays;
    for (std::size_t t = 0; t < frames; ++t) {
        const float width = (1.0f + 5.0f * plan.depth[t]) * rate / 1000.0f;
        const float sin_l = plan.sin_left[t], sin_r = plan.sin_right[t];
        delays[0][t] = base + (0.5f + 0.5f * sin_l) * width;
        delays[1][t] = 0.63f * base + (0.5f - 0.5f * sin_r) * width;
        delays[2][t] = base + (0.5f + 0.5f * sin_r) * width;
        delays[3][t] = 0.71f * base + (0.5f - 0.5f * sin_l) * width;
    }
    const StereoDelayBuffer& buffer = chorus_buffer_;
    std::array<std::int32_t, k_plan_frames> whole;
    PlanRow fraction;
    for (std::size_t r = 0; r < 4; ++r) {
        const auto side = r == 0 || r == 3 ? buffer.left() : buffer.right();
        split_read_delays(delays[r].data(), buffer.length(), whole.data(), fraction.data(), frames);
        read_taps_ahead(side, buffer.write_index(), buffer.fill(), whole.data(), fraction.data(),
                        chorus_reads_[r].data(), frames);
    }
}

// The phaser's all-pass coefficient of each side, phaser_coefficient of
// 180 x 10^(g (0.5 + 0.5 sin)) Hz with g = 0.75 depth + 0.25, in batches.
void PreparedModulationV2::plan_phaser(std::size_t frames) noexcept {
    const RackKernels& kernels = rack_kernels();
    const ChildPlan& plan = plan_[index(ModulationChild::Phaser)];
    std::array<float, 2 * k_plan_frames> values, results;
    for (std::size_t t = 0; t < frames; ++t) {
        const float g = 0.75f * plan.depth[t] + 0.25f;
        values[t] = g * (0.5f + 0.5f * plan.sin_left[t]);
        values[frames + t] = g * (0.5f + 0.5f * plan.sin_right[t]);
    }
    kernels.exp10(values.data(), results.data(), 2 * frames);
    const float rate = rate_f_;
    for (std::size_t t = 0; t < 2 * frames; ++t) {
        const float f = clamp_frequency(rate_, 180.0f * results[t]);
        values[t] = std::numbers::pi_v<float> * f / rate;
    }
    kernels.tan(values.data(), results.data(), 2 * frames);
    for (std::size_t t = 0; t < frames; ++t) {
        phaser_left_[t] = phaser_coefficient_from_tangent(results[t]);
        phaser_right_[t] = phaser_coefficient_from_tangent(results[frames + t]);
    }
}

PreparedModulationV2::ChildOutput PreparedModulationV2::flanger(float x_l, float x_r, float sin_l, float sin_r,
                                                                float depth, float feedback) noexcept {
    const float base = 0.45f * rate_f_ / 1000.0f;
    const float width = (4.0f * depth + 0.2f) * rate_f_ / 1000.0f;
    const float a = flanger_buffer_.read_left(base + width * (0.5f + 0.5f * sin_l));
    const float b = flanger_buffer_.read_right(base + width * (0.5f + 0.5f * sin_r));
    const float amount = 0.92f * feedback;
    flanger_buffer_.write(std::clamp(x_l + amount * a, -4.0f, 4.0f), std::clamp(x_r + amount * b, -4.0f, 4.0f));
    flanger_last_left_ = a;
    flanger_last_right_ = b;
    return {a, b};
}

PreparedModulationV2::ChildOutput PreparedModulationV2::tremolo(float x_l, float x_r, float sin_l, float sin_r,
                                                                float depth) noexcept {
    const float g_l = sqrtf(std::max(0.0f, 1.0f - depth * (0.5f + 0.5f * sin_l)));
    const float g_r = sqrtf(std::max(0.0f, 1.0f - depth * (0.5f + 0.5f * sin_r)));
    return {x_l * g_l, x_r * g_r};
}

std::pair<float, float> PreparedModulationV2::process_sample(float x_l, float x_r) noexcept {
    if (plan_position_ == plan_frames_) plan_frames(std::clamp<std::size_t>(promised_frames_, 1, k_plan_frames));
    const std::size_t t = plan_position_++;
    if (promised_frames_ > 0) --promised_frames_;

    std::array<ChildOutput, k_modulation_children> y;
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        const ChildPlan& plan = plan_[c];
        const float d = plan.depth[t];
        const float f = plan.feedback[t];
        const float sin_l = plan.sin_left[t];
        const float sin_r = plan.sin_right[t];
        switch (static_cast<ModulationChild>(c)) {
            case ModulationChild::Chorus: y[c] = chorus(t); break;
            case ModulationChild::Phaser: y[c] = phaser(phaser_, x_l, x_r, phaser_left_[t], phaser_right_[t], f); break;
            case ModulationChild::Flanger: y[c] = flanger(x_l, x_r, sin_l, sin_r, d, f); break;
            case ModulationChild::Tremolo: y[c] = tremolo(x_l, x_r, sin_l, sin_r, d); break;
        }
    }
    chorus_buffer_.write(x_l, x_r);
    const ChildOutput out = mix_children(x_l, x_r, t, y);
    return {out.left, out.right};
}

PreparedModulationV2::ChildOutput PreparedModulationV2::mix_children(
    float x_l, float x_r, std::size_t t, const std::array<ChildOutput, k_modulation_children>& y) const noexcept {
    float w_l = 0.0f, w_r = 0.0f, e_sum = 0.0f;
    std::array<float, k_modulation_children> mix;
    std::array<float, k_modulation_children> enable;
    std::array<ChildOutput, k_modulation_children> weighted;
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        const float e = plan_[c].enable[t];
        weighted[c] = {e * y[c].left, e * y[c].right};
        w_l += weighted[c].left;
        w_r += weighted[c].right;
        e_sum += e;
        mix[c] = plan_[c].mix[t];
        enable[c] = e;
    }

    // D = max(E, 1). While 0 < E < 1 (the last children fading) the dry term
    // is attenuated by E as well, so the level does not jump when E reaches 0.
    const float d = std::max(e_sum, 1.0f);
    if (e_sum == 0.0f) return {x_l, x_r};
    const bool equal_mixes = same_bits(mix[0], mix[1]) && same_bits(mix[0], mix[2]) && same_bits(mix[0], mix[3]);
    if (equal_mixes) {
        const float m = mix[0];
        if (m == 0.0f) return {x_l, x_r};
        if (e_sum >= 1.0f) return {x_l + (w_l / d - x_l) * m, x_r + (w_r / d - x_r) * m};
        return {x_l + (w_l - x_l * e_sum) * m, x_r + (w_r - x_r * e_sum) * m};
    }
    float m_sum = 0.0f, s_l = 0.0f, s_r = 0.0f;
    for (std::size_t c = 0; c < k_modulation_children; ++c) {
        m_sum += mix[c] * enable[c];
        s_l += mix[c] * weighted[c].left;
        s_r += mix[c] * weighted[c].right;
    }
    if (m_sum == 0.0f) return {x_l, x_r};
    return {x_l + s_l / d - x_l * m_sum / d, x_r + s_r / d - x_r * m_sum / d};
}

void PreparedModulationV2::run_flanger(const float* x_l, const float* x_r, std::size_t t0, std::size_t frames,
                                       float* out_left, float* out_right) noexcept {
    const ChildPlan& plan = plan_[index(ModulationChild::Flanger)];
    const float base = 0.45f * rate_f_ / 1000.0f;
    PlanRow delay_left{}, delay_right{};  // zeroed: GCC cannot see that frames <= 32
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = t0 + i;
        const float width = (4.0f * plan.depth[t] + 0.2f) * rate_f_ / 1000.0f;
        delay_left[i] = base + width * (0.5f + 0.5f * plan.sin_left[t]);
        delay_right[i] = base + width * (0.5f + 0.5f * plan.sin_right[t]);
    }
    const std::size_t n = flanger_buffer_.length();
    std::array<std::int32_t, k_plan_frames> whole_left, whole_right, shortest;
    PlanRow fraction_left, fraction_right, in_left, in_right;
    split_read_delays(delay_left.data(), n, whole_left.data(), fraction_left.data(), frames);
    split_read_delays(delay_right.data(), n, whole_right.data(), fraction_right.data(), frames);
    // Each stretch reads what the frames before it wrote, then writes.
    for (std::size_t first = 0; first < frames;) {
        const std::size_t rest = frames - first;
        for (std::size_t i = 0; i < rest; ++i) shortest[i] = std::min(whole_left[first + i], whole_right[first + i]);
        const std::size_t count = frames_readable_ahead(shortest.data(), rest);
        read_taps_ahead(flanger_buffer_.left(), flanger_buffer_.write_index(), flanger_buffer_.fill(),
                        whole_left.data() + first, fraction_left.data() + first, out_left + first, count);
        read_taps_ahead(flanger_buffer_.right(), flanger_buffer_.write_index(), flanger_buffer_.fill(),
                        whole_right.data() + first, fraction_right.data() + first, out_right + first, count);
        for (std::size_t i = 0; i < count; ++i) {
            const float amount = 0.92f * plan.feedback[t0 + first + i];
            in_left[i] = std::clamp(x_l[first + i] + amount * out_left[first + i], -4.0f, 4.0f);
            in_right[i] = std::clamp(x_r[first + i] + amount * out_right[first + i], -4.0f, 4.0f);
        }
        flanger_buffer_.write_block(in_left.data(), in_right.data(), count);
        first += count;
    }
    if (frames > 0) {
        flanger_last_left_ = out_left[frames - 1];
        flanger_last_right_ = out_right[frames - 1];
    }
}

// The flanger first (its reads and writes go a stretch at a time), then the
// other children and the mix frame by frame in one loop: the phaser's
// sections are a chain of dependent steps, which the other children's and
// the mix's arithmetic runs beside. The phaser's state is held in locals
// meanwhile, so that the chain stays in registers.
void PreparedModulationV2::run_planned(float* x_l, float* x_r, std::size_t frames) noexcept {
    const std::size_t t0 = plan_position_;
    PlanRow flanger_l, flanger_r;
    run_flanger(x_l, x_r, t0, frames, flanger_l.data(), flanger_r.data());
    chorus_buffer_.write_block(x_l, x_r, frames);
    plan_position_ += frames;
    std::array<PhaserChannel, 2> phaser_channels = phaser_;
    const ChildPlan& phaser_plan = plan_[index(ModulationChild::Phaser)];
    const ChildPlan& tremolo_plan = plan_[index(ModulationChild::Tremolo)];
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = t0 + i;
        const float l = x_l[i], r = x_r[i];
        std::array<ChildOutput, k_modulation_children> y;
        y[index(ModulationChild::Chorus)] = chorus(t);
        y[index(ModulationChild::Phaser)] =
            phaser(phaser_channels, l, r, phaser_left_[t], phaser_right_[t], phaser_plan.feedback[t]);
        y[index(ModulationChild::Flanger)] = {flanger_l[i], flanger_r[i]};
        y[index(ModulationChild::Tremolo)] =
            tremolo(l, r, tremolo_plan.sin_left[t], tremolo_plan.sin_right[t], tremolo_plan.depth[t]);
        const ChildOutput out = mix_children(l, r, t, y);
        x_l[i] = out.left;
        x_r[i] = out.right;
    }
    phaser_ = phaser_channels;
}

void PreparedModulationV2::process_block(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t done = 0; done < frames;) {
        if (plan_position_ == plan_frames_) plan_frames(std::clamp<std::size_t>(promised_frames_, 1, k_plan_frames));
        const std::size_t n = std::min(frames - done, plan_frames_ - plan_position_);
        run_planned(left + done, right + done, n);
        promised_frames_ -= std::min(promised_frames_, n);
        done += n;
    }
}

}  // namespace orvel_full_effects_suite
