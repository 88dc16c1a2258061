/*
 * Runs three stereo delay lines side by side and adds their ducked, weighted sum to the dry input.
 * plan_parameters works out ramps, LFO sines and read delays for a stretch of frames; work_ahead
 * then reads and filters those whose taps do not depend on writes still to come; process_sample or
 * process_block consumes them and writes the lines. The three counters keep plan_position_ <=
 * plan_read_ <= plan_frames_, and new reads are made only when the first two meet. The sample and
 * block paths share this state and must keep the same arithmetic in the same order.
 */
#include "effects/suite/delay_v2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "effects/suite/rack_kernels.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/cpu_dispatch.hpp"

namespace orvel_full_effects_suite {
namespace {

using Id = FullEffectsParameterId;

constexpr float k_two_pi = 2.0f * std::numbers::pi_v<float>;

// Delay lengths in beats, indexed by the division without a range check, so a division must stay
// within 0 to 9.
constexpr std::array<float, 10> k_beats = {1.0f / 6.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 3.0f, 1.0f / 2.0f,
                                           3.0f / 4.0f, 2.0f / 3.0f, 1.0f,        3.0f / 2.0f, 2.0f};

// The three characters: LFO rate, modulation factor and the two shapings.
struct Voicing {
    float lfo_hz;
    float modulation_factor;
};
// Rows follow the child index. The shapings are not stored here: the switches below choose them by
// that same index.
constexpr std::array<Voicing, k_delay_children> k_voicing = {{{0.23f, 0.55f}, {0.17f, 0.2f}, {0.11f, 1.0f}}};

// The shaping of each read in place (child 1 reads clean), one loop per
// shaping so that it vectorises.
void shape_delayed_run(std::size_t child, float* x, std::size_t frames) noexcept {
    switch (child) {
        case 0:
            // Odd and bounded: 1.0 becomes 1.04 / 1.75, about 0.594, and no finite input gets past
            // 1.04 / 0.75, about 1.387.
            for (std::size_t i = 0; i < frames; ++i) x[i] = 1.04f * x[i] / (1.0f + 0.75f * std::fabs(x[i]));
            return;
        case 2:
            for (std::size_t i = 0; i < frames; ++i) x[i] = 1.05f * x[i] / (1.0f + 1.15f * std::fabs(x[i]));
            return;
        default: return;
    }
}

// Limits what enters a line, so that feedback cannot build up without bound for finite samples:
// child 0 stays within about 1.54, child 2 within 1, child 1 within 4. process_sample uses this
// form and the block path the array form below, so a change to one formula must be made in both.
float shape_line_input(std::size_t child, float y) noexcept {
    switch (child) {
        case 0: return y / (1.0f + 0.65f * std::fabs(y));
        case 2: return y / (1.0f + std::fabs(y));
        default: return std::clamp(y, -4.0f, 4.0f);
    }
}

// shape_line_input of each value in place, one loop per shaping so that it
// vectorises.
void shape_line_inputs(std::size_t child, float* y, std::size_t frames) noexcept {
    switch (child) {
        case 0:
            for (std::size_t i = 0; i < frames; ++i) y[i] = y[i] / (1.0f + 0.65f * std::fabs(y[i]));
            return;
        case 2:
            for (std::size_t i = 0; i < frames; ++i) y[i] = y[i] / (1.0f + std::fabs(y[i]));
            return;
        default:
            // std::clamp(y, -4, 4), spelled out so that it vectorises.
            for (std::size_t i = 0; i < frames; ++i) y[i] = y[i] < -4.0f ? -4.0f : (4.0f < y[i] ? 4.0f : y[i]);
            return;
    }
}

// One subtraction is enough because callers pass a phase below 1 plus less than 1.
float wrap_unit(float p) noexcept { return p >= 1.0f ? p - 1.0f : p; }

// Anything but exactly 1.0 counts as off. The send scales only the input to the lines, so repeats
// already in them ring on after it closes.
float send_target(const FullEffectsParameters& p) noexcept { return p[Id::DelayEnabled] == 1.0f ? 1.0f : 0.0f; }

// Stricter than == for zeros, where 0.0 and -0.0 differ, and true for a NaN compared with its own
// bits.
bool same_bits(float a, float b) noexcept { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

// 48000 Hz gives 148800 + 8 = 148808. The longest base delay is 3 x rate frames, so a line of this
// length has room beyond it for modulation.
std::size_t delay_buffer_frames(std::uint32_t rate) noexcept {
    // ceil(3.1 rate) in exact integer arithmetic.
    return static_cast<std::size_t>((31ull * rate + 9) / 10) + 8;
}

float requested_delay_frames(std::uint32_t rate, const FullEffectsParameters& p, std::size_t child) noexcept {
    float ms;
    if (p.delay_sync_voice(child)) {
        // A Tempo of 0.4 gives 120 bpm, a beat of 500 ms; division 2 (3/8 beat) then gives 187.5
        // ms.
        const float bpm = 40.0f + 200.0f * p[Id::Tempo];
        ms = 60000.0f / bpm * k_beats[p.delay_division_voice(child)];
    } else {
        ms = p.delay_free_millis_voice(child);
    }
    return delay_frames_from_millis(rate, ms);
}

float delay_frames_from_millis(std::uint32_t rate, float milliseconds) noexcept {
    const float rate_f = static_cast<float>(rate);
    // 500 ms at 48000 Hz is 24000 frames. The result stays within 2 and 144000 at that rate, and
    // NaN becomes 2.
    return orvel_effects::clamp_nan_to_low(milliseconds * rate_f / 1000.0f, 2.0f, 3.0f * rate_f);
}

PreparedDelayV2::PreparedDelayV2(std::uint32_t rate, const FullEffectsParameters& params)
    : rate_(rate),
      rate_f_(static_cast<float>(rate)),
      ramp_frames_(rack_ramp_frames(rate)),
      attack_(expf(-1.0f / (4.0f * static_cast<float>(rate) / 1000.0f))),
      release_(expf(-1.0f / (180.0f * static_cast<float>(rate) / 1000.0f))),
      children_{Child(rate), Child(rate), Child(rate)} {
    if (!orvel_core::is_supported_sample_rate(rate)) orvel_core::unsupported_rate_in_prepared_object(rate);
    // Only the child that matches the mode starts enabled. The bytes must be filled before
    // set_ramps_at_rest, which derives the enable ramps from them.
    const std::uint32_t mode = params.delay_mode();
    for (std::size_t c = 0; c < k_delay_children; ++c) enable_bytes_[c] = c == mode ? 1 : 0;
    set_ramps_at_rest(params);
}

// Puts every ramp straight on its target, with no glide. The tone ramps must be set before the
// filters, which take their cutoff from tone.target.
void PreparedDelayV2::set_ramps_at_rest(const FullEffectsParameters& p) noexcept {
    send_ = LinearRamp::at(send_target(p));
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        child.enable = LinearRamp::at(child_byte_on(enable_bytes_[c]) ? 1.0f : 0.0f);
        child.mix = LinearRamp::at(p.delay_mix_voice(c));
        child.delay = LinearRamp::at(requested_delay_frames(rate_, p, c));
        child.feedback = LinearRamp::at(p.delay_feedback_voice(c));
        child.tone = LinearRamp::at(p.delay_tone_hz_voice(c));
        child.modulation = LinearRamp::at(p.delay_modulation_millis_voice(c));
        child.duck = LinearRamp::at(p.delay_duck_voice(c));
        child.tone_left = OnePoleLowpass(rate_, child.tone.target);
        child.tone_right = OnePoleLowpass(rate_, child.tone.target);
        child.ping_pong = p.delay_ping_pong_voice(c);
    }
}

// Retargets glides only; the enable ramps belong to set_child_enables. Frames already planned keep
// the values they were given, so a new delay, tone or mix is heard from the next plan on. The send
// ramp and ping_pong are read at processing time and act from the next frame.
void PreparedDelayV2::set_parameters(const FullEffectsParameters& p) noexcept {
    send_.retarget(send_target(p), ramp_frames_);
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        child.mix.retarget(p.delay_mix_voice(c), ramp_frames_);
        child.delay.retarget(requested_delay_frames(rate_, p, c), ramp_frames_);
        child.feedback.retarget(p.delay_feedback_voice(c), ramp_frames_);
        child.tone.retarget(p.delay_tone_hz_voice(c), ramp_frames_);
        child.modulation.retarget(p.delay_modulation_millis_voice(c), ramp_frames_);
        child.duck.retarget(p.delay_duck_voice(c), ramp_frames_);
        child.ping_pong = p.delay_ping_pong_voice(c);
    }
}

void PreparedDelayV2::set_child_enables(std::uint32_t flags) noexcept {
    switch_children(
        flags, enable_bytes_, [this](std::size_t c) -> LinearRamp& { return children_[c].enable; }, ramp_frames_);
}

void PreparedDelayV2::clear_histories() noexcept {
    for (Child& child : children_) {
        child.buffer.clear();
        child.tone_left.clear_state();
        child.tone_left.snap();
        child.tone_right.clear_state();
        child.tone_right.snap();
        child.dc_left = {};
        child.dc_right = {};
        child.phase = 0.0f;
    }
    // Frames worked ahead assumed the old histories.
    plan_frames_ = 0;
    // With all the counters at 0, position equals both read and planned, so the next processed
    // frame starts a new plan.
    plan_position_ = 0;
    plan_read_ = 0;
    envelope_ = 0.0f;
    silence_.clear_count();
}

bool PreparedDelayV2::begin_block(std::size_t frames) noexcept { return SendUnitLife::begin_block(*this, frames); }

void PreparedDelayV2::reset(const FullEffectsParameters& params) noexcept { SendUnitLife::reset(*this, params); }

// Gives the modulated delays, in frames, of the frame processed last. After clear_histories there
// is no such frame, and both values are NaN until one is processed.
std::pair<float, float> PreparedDelayV2::read_delays(DelayChild c) const noexcept {
    if (plan_position_ == 0) return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    const Child& child = children_[static_cast<std::size_t>(c)];
    return {child.read_left_at[plan_position_ - 1], child.read_right_at[plan_position_ - 1]};
}

// Ramp values, LFO sines and read delays for the next `frames` frames. The
// ramps and LFOs are independent of the audio, so they can run ahead of it;
// the sines of all lines and frames are taken in one batch.
void PreparedDelayV2::plan_parameters(std::size_t frames) noexcept {
    // Left and right LFO arguments of each child, one row per child and side.
    std::array<float, 2 * k_delay_children * k_plan_frames> arguments, sines;
    std::array<PlanRow, k_delay_children> delay, depth;
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        // Each next_into moves its ramp on by the whole stretch. Delay and depth are needed only
        // for the read positions below and stay local; the other rows wait in the child until
        // their frames are played.
        child.delay.next_into(delay[c].data(), frames);
        child.feedback.next_into(child.feedback_at.data(), frames);
        child.tone.next_into(child.tone_at.data(), frames);
        child.modulation.next_into(depth[c].data(), frames);
        child.duck.next_into(child.duck_at.data(), frames);
        child.enable.next_into(child.enable_at.data(), frames);
        child.mix.next_into(child.mix_at.data(), frames);
        // Milliseconds to frames, then the child's factor: 2 ms at 48000 Hz is 96 frames, and
        // child 0 keeps 52.8 of them.
        for (std::size_t t = 0; t < frames; ++t)
            depth[c][t] = (depth[c][t] * rate_f_ / 1000.0f) * k_voicing[c].modulation_factor;
    }
    // The three phases side by side, so that their recursions overlap.
    std::array<float, k_delay_children> phase, step;
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        phase[c] = children_[c].phase;
        step[c] = k_voicing[c].lfo_hz / rate_f_;
    }
    for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t c = 0; c < k_delay_children; ++c) {
            // Rows are packed by `frames`, not by the array's capacity, so that the sine batch is
            // one gapless run. With 64 frames, child 2 has its left row at 256 and its right row
            // at 320.
            float* left = arguments.data() + 2 * c * frames;
            float* right = left + frames;
            left[t] = k_two_pi * phase[c];
            // The right side runs 0.29 of a cycle ahead, so the two channels drift apart: phase
            // 0.8 gives 1.09, wrapped to 0.09.
            right[t] = k_two_pi * wrap_unit(phase[c] + 0.29f);
            phase[c] = wrap_unit(phase[c] + step[c]);
        }
    }
    for (std::size_t c = 0; c < k_delay_children; ++c) children_[c].phase = phase[c];
    rack_kernels().sin(arguments.data(), sines.data(), 2 * k_delay_children * frames);
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        const float* sin_l = sines.data() + 2 * c * frames;
        const float* sin_r = sin_l + frames;
        for (std::size_t t = 0; t < frames; ++t) {
            // The sine swings the read to both sides of the base delay: 24000 frames with a depth
            // of 52.8 move between 23947.2 and 24052.8.
            child.read_left_at[t] = delay[c][t] + depth[c][t] * sin_l[t];
            child.read_right_at[t] = delay[c][t] + depth[c][t] * sin_r[t];
        }
    }
    plan_frames_ = frames;
    plan_position_ = 0;
    plan_read_ = 0;
}

// Plans parameters when the planned frames are used up, then reads and
// filters as many planned frames as are independent of the writes still to
// come (see read_taps_ahead).
void PreparedDelayV2::work_ahead() noexcept {
    // A plan is never longer than the frames still promised, except that one frame is planned when
    // none are.
    if (plan_position_ == plan_frames_) plan_parameters(std::clamp<std::size_t>(promised_frames_, 1, k_plan_frames));
    // Both callers come here only when every frame read so far has been played and written, so the
    // write index of each line belongs to frame `first`.
    const std::size_t first = plan_read_;
    const std::size_t frames = plan_frames_ - first;
    const std::size_t n = children_[0].buffer.length();
    std::array<std::int32_t, k_plan_frames> shortest;
    // Starting from the largest value lets the minimum over all six reads of a frame be gathered
    // child by child.
    shortest.fill(std::numeric_limits<std::int32_t>::max());
    for (Child& child : children_) {
        split_read_delays(child.read_left_at.data() + first, n, child.whole_left.data() + first,
                          child.fraction_left.data() + first, frames);
        split_read_delays(child.read_right_at.data() + first, n, child.whole_right.data() + first,
                          child.fraction_right.data() + first, frames);
        for (std::size_t i = 0; i < frames; ++i)
            shortest[i] = std::min({shortest[i], child.whole_left[first + i], child.whole_right[first + i]});
    }
    // One count serves all the children, taken from the shortest delay of each frame, so a single
    // plan_read_ describes them all. It must be at least 1 for process_block to move on.
    const std::size_t count = frames_readable_ahead(shortest.data(), frames);
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        const StereoDelayBuffer& b = child.buffer;
        read_taps_ahead(b.left(), b.write_index(), b.fill(), child.whole_left.data() + first,
                        child.fraction_left.data() + first, child.out_left.data() + first, count);
        read_taps_ahead(b.right(), b.write_index(), b.fill(), child.whole_right.data() + first,
                        child.fraction_right.data() + first, child.out_right.data() + first, count);
        shape_delayed_run(c, child.out_left.data() + first, count);
        shape_delayed_run(c, child.out_right.data() + first, count);
    }
    // The filters after the shaped reads, the three children side by side so
    // that their recursions overlap.
    for (std::size_t t = first; t < first + count; ++t) {
        for (std::size_t c = 0; c < k_delay_children; ++c) {
            Child& child = children_[c];
            child.tone_left.set_cutoff(rate_, child.tone_at[t], 0);
            child.tone_right.set_cutoff(rate_, child.tone_at[t], 0);
            // Tone and DC filters sit before the feedback tap, so each trip round the line is
            // filtered again.
            child.out_left[t] = child.dc_left.process(child.tone_left.process(child.out_left[t]));
            child.out_right[t] = child.dc_right.process(child.tone_right.process(child.out_right[t]));
        }
    }
    plan_read_ = first + count;
}

std::pair<float, float> PreparedDelayV2::process_sample(float x_l, float x_r) noexcept {
    if (plan_position_ == plan_read_) work_ahead();
    const std::size_t t = plan_position_++;
    // The test keeps the unsigned count from wrapping when more frames come than were promised.
    if (promised_frames_ > 0) --promised_frames_;

    const float s = send_.next();
    const float peak = std::max(std::fabs(x_l), std::fabs(x_r));
    // A peak follower on the dry input, not on the repeats, with the 4 ms coefficient when rising
    // and the 180 ms one when falling. It drives the ducking.
    envelope_ = peak + (envelope_ - peak) * (peak > envelope_ ? attack_ : release_);

    float w_l = 0.0f, w_r = 0.0f, e_sum = 0.0f;
    std::array<float, k_delay_children> gain;
    std::array<std::pair<float, float>, k_delay_children> weighted;
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        const float out_l = child.out_left[t];
        const float out_r = child.out_right[t];
        const float f = child.feedback_at[t];
        const float e = child.enable_at[t];
        const float routed_l = child.ping_pong ? out_r : out_l;
        const float routed_r = child.ping_pong ? out_l : out_r;
        // Ping-pong crosses only the feedback; new input enters its own side. The enable value is
        // left out, so a disabled child keeps filling its line and has repeats ready when it is
        // faded in.
        child.buffer.write(shape_line_input(c, f * routed_l + x_l * s), shape_line_input(c, f * routed_r + x_r * s));

        weighted[c] = {e * out_l, e * out_r};
        w_l += weighted[c].first;
        w_r += weighted[c].second;
        e_sum += e;
        // Ducking divides the mix: duck 0.5 with an envelope of 0.4 gives mix / 3.
        gain[c] = child.mix_at[t] / (1.0f + 10.0f * child.duck_at[t] * envelope_);
    }
    // Several enabled children are averaged, while a single one fading at 0.3 is divided by 1 and
    // so is not lifted back to full level.
    const float d = std::max(e_sum, 1.0f);
    const float a_l = w_l / d, a_r = w_r / d;
    float y_l, y_r;
    // Bit-equal gains are applied once to the averaged sum, others child by child. The two forms
    // may round differently, so the block path has to make the same choice.
    if (same_bits(gain[0], gain[1]) && same_bits(gain[0], gain[2])) {
        const float g = gain[0];
        // A zero gain returns the dry sample bit for bit; adding a zero product could turn -0.0
        // into +0.0.
        y_l = g == 0.0f ? x_l : x_l + g * a_l;
        y_r = g == 0.0f ? x_r : x_r + g * a_r;
    } else {
        float s_l = 0.0f, s_r = 0.0f;
        for (std::size_t c = 0; c < k_delay_children; ++c) {
            s_l += gain[c] * weighted[c].first;
            s_r += gain[c] * weighted[c].second;
        }
        y_l = x_l + s_l / d;
        y_r = x_r + s_r / d;
    }

    // Follows the averaged repeats before mix and ducking, so repeats muted by either still count
    // as sound.
    silence_.follow(std::max(std::fabs(a_l), std::fabs(a_r)), 0.0005f, 0.9995f, s, rate_);
    return {y_l, y_r};
}

// Eight lanes where the processor has AVX2, with the same bits (nothing is fused).
[[gnu::always_inline]] inline void PreparedDelayV2::run_read_ahead_loop(float* x_l, float* x_r,
                                                                        std::size_t frames) noexcept {
    // Needs `frames` to be no more than the frames already read ahead. The position moves on at
    // once, so t0 keeps the start of the run.
    const std::size_t t0 = plan_position_;
    plan_position_ += frames;
    PlanRow s, envelope;
    send_.next_into(s.data(), frames);
    // Each envelope value depends on the one before, so this recursion is worked out frame by
    // frame and stored for the child loops.
    for (std::size_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(x_l[i]), std::fabs(x_r[i]));
        envelope_ = peak + (envelope_ - peak) * (peak > envelope_ ? attack_ : release_);
        envelope[i] = envelope_;
    }
    // Each child's line writes, weighted output and gain; the sums over the
    // children in the order of process_sample.
    // The sums from 0, added as the first term (see PreparedReverbV2::run_read_ahead).
    PlanRow w_l, w_r, e_sum;
    std::array<PlanRow, k_delay_children> weighted_l, weighted_r, gain;
    for (std::size_t c = 0; c < k_delay_children; ++c) {
        Child& child = children_[c];
        const float* out_l = child.out_left.data() + t0;
        const float* out_r = child.out_right.data() + t0;
        const float* routed_l = child.ping_pong ? out_r : out_l;
        const float* routed_r = child.ping_pong ? out_l : out_r;
        const float* f = child.feedback_at.data() + t0;
        const float* e = child.enable_at.data() + t0;
        const float* mix = child.mix_at.data() + t0;
        const float* duck = child.duck_at.data() + t0;
        PlanRow in_l, in_r;
        for (std::size_t i = 0; i < frames; ++i) {
            in_l[i] = f[i] * routed_l[i] + x_l[i] * s[i];
            in_r[i] = f[i] * routed_r[i] + x_r[i] * s[i];
        }
        shape_line_inputs(c, in_l.data(), frames);
        shape_line_inputs(c, in_r.data(), frames);
        // Writing the whole run before the outputs are mixed is possible because the taps for
        // these frames were read in work_ahead.
        child.buffer.write_block(in_l.data(), in_r.data(), frames);
        for (std::size_t i = 0; i < frames; ++i) {
            weighted_l[c][i] = e[i] * out_l[i];
            weighted_r[c][i] = e[i] * out_r[i];
            // The first child adds to 0.0f instead of being assigned, because 0.0f + -0.0f is
            // +0.0f, as in process_sample.
            const bool start = c == 0;
            w_l[i] = (start ? 0.0f : w_l[i]) + weighted_l[c][i];
            w_r[i] = (start ? 0.0f : w_r[i]) + weighted_r[c][i];
            e_sum[i] = (start ? 0.0f : e_sum[i]) + e[i];
            gain[c][i] = mix[i] / (1.0f + 10.0f * duck[i] * envelope[i]);
        }
    }
    // The buffers are overwritten only here, after all three children have taken their input from
    // the dry samples.
    for (std::size_t i = 0; i < frames; ++i) {
        const float d = std::max(e_sum[i], 1.0f);
        const float a_l = w_l[i] / d, a_r = w_r[i] / d;
        const float g = gain[0][i];
        if (same_bits(g, gain[1][i]) && same_bits(g, gain[2][i])) {
            if (g != 0.0f) {
                x_l[i] = x_l[i] + g * a_l;
                x_r[i] = x_r[i] + g * a_r;
            }
        } else {
            float s_l = 0.0f, s_r = 0.0f;
            for (std::size_t c = 0; c < k_delay_children; ++c) {
                s_l += gain[c][i] * weighted_l[c][i];
                s_r += gain[c][i] * weighted_r[c][i];
            }
            x_l[i] = x_l[i] + s_l / d;
            x_r[i] = x_r[i] + s_r / d;
        }
        silence_.follow(std::max(std::fabs(a_l), std::fabs(a_r)), 0.0005f, 0.9995f, s[i], rate_);
    }
}

void PreparedDelayV2::run_read_ahead(float* x_l, float* x_r, std::size_t frames) noexcept {
    platform::run_cloned<&PreparedDelayV2::run_read_ahead_loop>(*this, x_l, x_r, frames);
}

// The frames read ahead run stage by stage (run_read_ahead).
void PreparedDelayV2::process_block(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t done = 0; done < frames;) {
        if (plan_position_ == plan_read_) work_ahead();
        // Limited by both the block and the frames read ahead: 100 frames with 64 ready run as 64
        // first, then the rest after another work_ahead.
        const std::size_t n = std::min(frames - done, plan_read_ - plan_position_);
        run_read_ahead(left + done, right + done, n);
        // Subtracts at most what is left, so a block longer than promised ends at 0 and does not
        // wrap.
        promised_frames_ -= std::min(promised_frames_, n);
        done += n;
    }
}

}  // namespace orvel_full_effects_suite
