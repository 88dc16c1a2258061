/*
 * Turns one host processing call into transposed audio, a note word and four peak meters. The rate
 * matched in reset selects one transposer and one tracker, and until a rate matches, process gives
 * silence. A call first settles the two drop parameters, then hands changed power or drop to the
 * transposer, then works through the block in scratch-sized chunks. The last alias pair, the
 * applied values and the note hold carry over from call to call in the state, while QuorlParams is
 * shared with other threads.
 */
#include "plugin/lib/quorl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "platform/saturating.hpp"
#include "plugin/lib/reconcile_kelvane.hpp"

namespace quorl {

namespace {

// Largest magnitude so far; NaN never raises it, an infinity does.
void raise_peak(float& peak, std::span<const float> samples) noexcept {
    for (float x : samples) {
        const float magnitude = std::fabs(x);
        if (magnitude > peak) peak = magnitude;
    }
}

void set_meters(const ProcessContext& context, const std::array<float, 4>& values) noexcept {
    if (context.meters == nullptr) return;
    for (std::size_t i = 0; i < k_meter_ids.size(); ++i) context.meters->set_meter(k_meter_ids[i], values[i]);
}

// One or two channels, as many outputs as inputs, and no missing channel.
bool supported_layout(const AudioBlock& block) noexcept {
    const std::size_t channels = block.inputs.size();
    if (channels < 1 || channels > 2 || block.outputs.size() != channels) return false;
    for (std::size_t c = 0; c < channels; ++c) {
        if (block.inputs[c] == nullptr || block.outputs[c] == nullptr) return false;
    }
    return true;
}

}  // namespace

void silence(const AudioBlock& block, QuorlParams& params, const ProcessContext& context) noexcept {
    for (float* channel : block.outputs) {
        // Null channels are skipped because a layout rejected for a missing channel also ends up
        // here.
        if (channel != nullptr) std::fill_n(channel + block.offset, block.frames, 0.0f);
    }
    params.live_note().clear();
    set_meters(context, {0.0f, 0.0f, 0.0f, 0.0f});
}

std::optional<std::uint32_t> note_word(const halvorn_tuner::PitchReading& reading, int shift) noexcept {
    // Written as a negated >= so that a NaN confidence is rejected too; a plain < would let it
    // through.
    if (!reading.has_note() || !(reading.confidence >= k_note_confidence)) return std::nullopt;
    const std::int64_t cents =
        std::clamp<std::int64_t>(platform::saturating_round<std::int32_t>(reading.cents), -50, 50);
    // 440 Hz gives 69 and each octave adds 12, so 880 Hz gives 81.
    const float m = 12.0f * std::log2(reading.frequency_hz / 440.0f) + 69.0f;
    // The sum is 64 bits wide, so a shift added to a saturated 32-bit note cannot overflow.
    const std::int64_t note = static_cast<std::int64_t>(platform::saturating_round<std::int32_t>(m)) + shift;
    // The word has 24 bits for the note.
    const auto stored = static_cast<std::uint32_t>(std::clamp<std::int64_t>(note, 0, 0xFFFFFF));
    // The low byte stays within 78 to 178, so the result never equals the all-ones word that reads
    // as no note. 440 Hz at 0 cents with shift -2 gives (67 << 8) | 128 = 17280.
    return (stored << 8) | static_cast<std::uint32_t>(cents + 128);
}

void update_live_note(LiveNote& live_note, std::size_t& note_hold, const halvorn_tuner::PitchReading& reading,
                      int shift, std::size_t hold_frames, std::size_t frames) noexcept {
    if (const auto word = note_word(reading, shift)) {
        live_note.publish(*word);
        note_hold = hold_frames;
    } else if (note_hold > frames) {
        // The strict comparison above keeps this unsigned subtraction from wrapping. With a hold
        // of 9600 and calls of 512 frames, 18 calls without a confident reading leave 384, and the
        // 19th clears the note.
        note_hold -= frames;
    } else {
        note_hold = 0;
        live_note.clear();
    }
}

void Quorl::reset(QuorlDspState& state, QuorlParams& params, const ProcessSetup& setup) noexcept {
    // Cleared first, so a setup that matches no rate leaves process silent instead of running on
    // the old engines.
    state.active_rate.reset();
    std::fill(state.scratch_left.begin(), state.scratch_left.end(), 0.0f);
    std::fill(state.scratch_right.begin(), state.scratch_right.end(), 0.0f);
    state.note_hold = 0;
    params.live_note().clear();
    for (auto& tracker : state.trackers) tracker.reset();
    // Must precede the reads of power and drop, so that the engines start from the settled drop.
    state.last_pair = reconcile_kelvane(params, state.last_pair);

    const bool power = params.power();
    const std::int8_t drop = engine_drop(params);
    for (auto& transposer : state.transposers) {
        // All four transposers get the values, not just the one about to be active: process hands
        // over changes only, so an engine that differed from applied_power and applied_drop would
        // stay wrong until the next change.
        transposer.apply_parameters(power, drop);
        transposer.reset();
    }
    state.applied_power = power;
    state.applied_drop = drop;

    if (setup.max_block_frames == 0) return;
    for (std::size_t i = 0; i < k_supported_rates.size(); ++i) {
        // The match is exact: 48000.0 selects index 1, while 48000.5 or 192000 selects nothing.
        if (setup.sample_rate == static_cast<double>(k_supported_rates[i])) state.active_rate = i;
    }
}

void Quorl::process(QuorlDspState& state, QuorlParams& params, const AudioBlock& block,
                    const ProcessContext& context) noexcept {
    if (!state.active_rate) {
        silence(block, params, context);
        return;
    }
    // An empty block returns before settle, so it moves neither the alias pair, the note hold nor
    // the block counter.
    if (block.frames == 0) return;
    if (!supported_layout(block)) {
        silence(block, params, context);
        return;
    }
    const std::size_t rate_index = *state.active_rate;
    auto& transposer = state.transposers[rate_index];
    auto& tracker = state.trackers[rate_index];

    settle(state, params);
    const bool power = params.power();
    const std::int8_t drop = engine_drop(params);
    // The engine is touched only when a value differs from what it was last given.
    if (power != state.applied_power || drop != state.applied_drop) {
        transposer.apply_parameters(power, drop);
        state.applied_power = power;
        state.applied_drop = drop;
    }
    const int shift = power ? drop : 0;

    const bool stereo = block.inputs.size() == 2;
    float* const left = state.scratch_left.data();
    float* const right = state.scratch_right.data();
    float* const mono = state.scratch_mono.data();
    std::array<float, 4> peaks{};  // input left, input right, output left, output right
    for (std::size_t pos = 0; pos < block.frames;) {
        // The scratch buffers hold k_scratch_frames, so 10000 frames run as 4096, 4096 and 1808.
        const std::size_t n = std::min<std::size_t>(k_scratch_frames, block.frames - pos);
        const std::size_t at = block.offset + pos;
        // Both inputs of a chunk are copied before any output of it is
        // written, so in-place and crossed channel buffers are safe.
        std::memmove(left, block.inputs[0] + at, n * sizeof(float));
        // A mono block feeds its one input to both sides, which makes the average below equal to
        // that input.
        std::memmove(right, block.inputs[stereo ? 1 : 0] + at, n * sizeof(float));
        raise_peak(peaks[0], {left, n});
        if (stereo) raise_peak(peaks[1], {right, n});

        for (std::size_t i = 0; i < n; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
        // The tracker hears the input before transposing, which is why the shift is added to its
        // reading later. The next step overwrites left and right, so this cannot move below it.
        tracker.observe_block({mono, n});

        if (!transposer.process_planar_in_place({left, n}, {right, n})) {
            // Zeroes the whole block, including chunks already written, and skips the block
            // counter and the hold update.
            silence(block, params, context);
            return;
        }
        raise_peak(peaks[2], {left, n});
        std::memmove(block.outputs[0] + at, left, n * sizeof(float));
        if (stereo) {
            raise_peak(peaks[3], {right, n});
            std::memmove(block.outputs[1] + at, right, n * sizeof(float));
        }
        pos += n;
    }

    params.live_note().count_block();
    // A fifth of the rate holds a note for 0.2 seconds, 9600 frames at 48 kHz.
    update_live_note(params.live_note(), state.note_hold, tracker.reading(), shift, k_supported_rates[rate_index] / 5,
                     block.frames);
    set_meters(context, peaks);
}

void Quorl::settle(QuorlDspState& state, QuorlParams& params) noexcept {
    state.last_pair = reconcile_kelvane(params, state.last_pair);
}

std::uint32_t Quorl::latency(const QuorlDspState& state) noexcept {
    if (!state.active_rate) return 0;
    const std::uint64_t frames = state.transposers[*state.active_rate].latency_frames();
    // Saturates, since a plain cast would wrap a huge delay to a small one.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace quorl
