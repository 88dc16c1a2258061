/*
 * Converts a mono float stream from one sample rate to another, block by block, using FIR rows
 * selected by a running phase; the output count follows from the total of frames fed, so block
 * boundaries lose nothing. A call first checks the stored counters against each other, then
 * predicts the block's outcome in a preflight that changes nothing, and only then commits. The
 * commit lays the queued history and the new samples end to end in one linear buffer, plans a
 * window start and row for each output, and computes the sums in one pass. Counters are finally
 * taken from the preflight. Draining feeds zeros through the same path and closes the stream until
 * a reset or a state copy.
 */
#include "engine/resample/prepared_mono_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "engine/resample/fir_kernel.hpp"
#include "platform/fatal.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace orvel_resample {

namespace {

using ProcessKind = ResamplerProcessError::Kind;

constexpr std::uint64_t k_u64_max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<ResamplerProcessError> incoherent() noexcept {
    return std::unexpected(ResamplerProcessError{ProcessKind::IncoherentState});
}

std::unexpected<ResamplerProcessError> overflow() noexcept {
    return std::unexpected(ResamplerProcessError{ProcessKind::TimelineOverflow});
}

// ceil(frames x output rate / input rate) in 32-bit arithmetic (frames <= 1024).
std::size_t output_frames_for(std::size_t frames, const DirectionInfo& info) noexcept {
    // Rounding up covers the remainder carried between blocks, which can add one frame to the
    // rounded-down count but not more. For 1024 frames from 44100 to 48000 Hz the exact figure is
    // about 1114.6, so the bound is 1115. The product stays near 98 million even at 96000 Hz, well
    // inside 32 bits.
    const std::uint32_t product = static_cast<std::uint32_t>(frames) * info.output_rate_hz;
    return (product + info.input_rate_hz - 1) / info.input_rate_hz;
}

// value div divisor, leaving value mod divisor in value, for quotients of at
// most a few units (a remainder below the divisor plus one rate or step):
// repeated subtraction beats a division here.
std::uint64_t take_whole_units(std::uint64_t& value, std::uint64_t divisor) noexcept {
    // From 44100 to 48000 Hz, a remainder of 42900 plus one frame's 48000 makes 90900: two units
    // come off and 2700 stays, so that input frame yields two outputs.
    std::uint64_t units = 0;
    while (value >= divisor) {
        value -= divisor;
        ++units;
    }
    return units;
}

template <typename T>
std::unique_ptr<T[]> allocate_zeroed(std::size_t count) noexcept {
    // The trailing parentheses zero the elements, and a failed allocation gives null instead of
    // throwing, so the caller has to test the pointer.
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

}  // namespace

// Only the fields that belong to the error's kind are printed; the others keep their defaults and
// would mislead.
std::string to_string(const ResamplerPrepareError& error) {
    using Kind = ResamplerPrepareError::Kind;
    switch (error.kind) {
        case Kind::UnsupportedRatePair:
            return platform::text_fields("UnsupportedRatePair",
                                         {{"input_rate_hz", platform::to_text(error.input_rate_hz)},
                                          {"output_rate_hz", platform::to_text(error.output_rate_hz)}});
        case Kind::UnsupportedMaximumBlockFrames:
            return platform::text_fields("UnsupportedMaximumBlockFrames",
                                         {{"frames", platform::to_text(error.frames)}});
        case Kind::CoefficientTableIntegrity: return "CoefficientTableIntegrity";
        case Kind::HistoryAllocation:
            return platform::text_fields("HistoryAllocation", {{"capacity", platform::to_text(error.capacity)}});
    }
    return "ResamplerPrepareError";
}

std::string to_string(const ResamplerProcessError& error) {
    switch (error.kind) {
        case ProcessKind::Drained: return "Drained";
        case ProcessKind::InputTooLong:
            return platform::text_fields("InputTooLong", {{"frames", platform::to_text(error.frames)},
                                                          {"maximum", platform::to_text(error.maximum)}});
        case ProcessKind::IncoherentState: return "IncoherentState";
        case ProcessKind::TimelineOverflow: return "TimelineOverflow";
        case ProcessKind::OutputTooShort:
            return platform::text_fields("OutputTooShort", {{"required", platform::to_text(error.required)},
                                                            {"available", platform::to_text(error.available)}});
    }
    return "ResamplerProcessError";
}

// Finds how many zeros push the last real sample through the filter. The received count plus the
// priming length is rounded up to a whole number of outputs, and that is converted back to the
// fewest input frames that produce them. With a pad of 160, 101 frames at a 2:1 reduction give
// 261, which needs 131 outputs, so 262 input frames and 161 zeros.
std::expected<std::uint64_t, ResamplerProcessError> required_drain_zero_input_frames(
    u128 received_input_frames, ResampleDirection direction) noexcept {
    const DirectionInfo& info = direction_info(direction);
    if (info.identity) return 0;
    const auto padded = checked_add(received_input_frames, PreparedMonoResampler::k_primed_history);
    if (!padded) return overflow();
    const auto scaled = checked_mul(*padded, info.phases);
    if (!scaled) return overflow();
    const auto needed_outputs = checked_divide_up(*scaled, info.step);
    if (!needed_outputs) return overflow();
    const auto output_span = checked_mul(*needed_outputs, info.step);
    if (!output_span) return overflow();
    const auto timeline = checked_divide_up(*output_span, info.phases);
    if (!timeline) return overflow();
    if (*timeline < received_input_frames) return incoherent();
    const u128 zeros = *timeline - received_input_frames;
    // Rounding up to a whole output adds at most two frames here. The upper limit matters for
    // memory too: the linear buffer's tail is sized for at least 162 frames, and drain writes this
    // many zeros into it.
    if (zeros < 160 || zeros > 162) return incoherent();
    return static_cast<std::uint64_t>(zeros);
}

std::expected<PreparedMonoResampler, ResamplerPrepareError> PreparedMonoResampler::prepare(
    std::uint32_t input_rate_hz, std::uint32_t output_rate_hz, std::size_t max_input_frames) {
    return prepare_checked(input_rate_hz, output_rate_hz, max_input_frames, nullptr);
}

// The supplied table passes through the same integrity check as a built-in one. It is kept by
// address, not copied, so it must outlive the resampler.
std::expected<PreparedMonoResampler, ResamplerPrepareError> PreparedMonoResampler::prepare_with_table_for_testing(
    std::uint32_t input_rate_hz, std::uint32_t output_rate_hz, std::size_t max_input_frames,
    const CoefficientTable& table) {
    return prepare_checked(input_rate_hz, output_rate_hz, max_input_frames, &table);
}

// Validates the rate pair and the block size before anything is allocated, so those errors cost
// nothing. All memory is obtained here; processing, draining and reset reuse it.
std::expected<PreparedMonoResampler, ResamplerPrepareError> PreparedMonoResampler::prepare_checked(
    std::uint32_t input_rate_hz, std::uint32_t output_rate_hz, std::size_t max_input_frames,
    const CoefficientTable* table) {
    using Kind = ResamplerPrepareError::Kind;
    const auto direction = direction_for_rates(input_rate_hz, output_rate_hz);
    if (!direction) {
        ResamplerPrepareError error{Kind::UnsupportedRatePair};
        error.input_rate_hz = input_rate_hz;
        error.output_rate_hz = output_rate_hz;
        return std::unexpected(error);
    }
    if (max_input_frames < 1 || max_input_frames > k_max_input_frames) {
        ResamplerPrepareError error{Kind::UnsupportedMaximumBlockFrames};
        error.frames = max_input_frames;
        return std::unexpected(error);
    }
    const DirectionInfo& info = direction_info(*direction);
    PreparedMonoResampler r;
    r.info_ = &info;
    r.direction_ = *direction;
    r.input_rate_hz_ = input_rate_hz;
    r.output_rate_hz_ = output_rate_hz;
    r.max_input_frames_ = max_input_frames;
    r.max_output_frames_ = output_frames_for(max_input_frames, info);
    // Equal rates need no filter, so the history, table, and work buffers stay empty. Later code
    // relies on this: an identity resampler that has a history is judged incoherent.
    if (info.identity) return r;

    const CoefficientTable& checked = table != nullptr ? *table : built_in_coefficient_table(*direction);
    if (!coefficient_table_is_intact(info, checked)) {
        return std::unexpected(ResamplerPrepareError{Kind::CoefficientTableIntegrity});
    }
    r.table_ = &checked;

    auto history = PreparedMonoFifo::prepare(k_history_capacity);
    // Room for a full history followed by the longest run one commit can append, which is either a
    // maximum block or the zeros of a drain.
    const std::size_t linear_capacity = k_history_capacity + std::max<std::size_t>(max_input_frames, 162);
    // One plan entry per output frame. A drain may emit more than a small maximum block does, so
    // the larger of the two counts decides.
    const std::size_t plan_capacity = std::max<std::size_t>(r.max_output_frames_, info.largest_drain_output_frames);
    r.linear_ = allocate_zeroed<float>(linear_capacity);
    r.plan_starts_ = allocate_zeroed<std::uint32_t>(plan_capacity);
    r.plan_rows_ = allocate_zeroed<std::uint32_t>(plan_capacity);
    r.plan_sums_ = allocate_zeroed<double>(plan_capacity);
    // The allocations are tested together and share one error, which reports the history capacity
    // whichever of them failed.
    if (!history || !r.linear_ || !r.plan_starts_ || !r.plan_rows_ || !r.plan_sums_) {
        ResamplerPrepareError error{Kind::HistoryAllocation};
        error.capacity = k_history_capacity;
        return std::unexpected(error);
    }
    r.history_.emplace(std::move(*history));
    // The queued zeros stand in for samples before the stream began, so that the first output
    // already has a full filter window.
    r.history_->clear_and_queue_zeros(k_primed_history);
    return r;
}

// Recomputes the counters from the total of timeline frames alone and compares them. For 10 frames
// from 44100 to 48000 Hz, with 160 phases and a step of 147: 1600 / 147 gives 10 outputs, the
// leftover 130 times 300 gives a remainder of 39000, and 10 outputs advance 1470 phase units, so 9
// frames are consumed and the phase is 30.
bool PreparedMonoResampler::closed_forms_hold(u128 timeline, u128 emitted, u128 remainder, u128 phase,
                                              u128 consumed) const noexcept {
    const DirectionInfo& info = *info_;
    const auto scaled = checked_mul(timeline, info.phases);
    if (!scaled) return false;
    if (emitted != *scaled / info.step) return false;
    if (remainder != (*scaled % info.step) * (info.input_rate_hz / info.step)) return false;
    const auto advanced = checked_mul(emitted, info.step);
    if (!advanced) return false;
    return phase == *advanced % info.phases && consumed == *advanced / info.phases;
}

// Tests the whole stored state before each process call and each drain that is not a repeat. It
// reads only, and its cost grows with the queue length because every queued sample is tested for
// being finite.
bool PreparedMonoResampler::has_coherent_prepared_state() const noexcept {
    if (info_ == nullptr) return false;
    const DirectionInfo& info = *info_;
    if (max_input_frames_ < 1 || max_input_frames_ > k_max_input_frames) return false;
    if (max_output_frames_ != output_frames_for(max_input_frames_, info)) return false;
    if (rate_remainder_ >= input_rate_hz_ || input_rate_hz_ != info.input_rate_hz) return false;
    if (timeline_input_frames_ < received_input_frames_) return false;
    // With equal rates, output, consumed, received and timeline counts move together and the phase
    // never leaves zero.
    if (info.identity) {
        if (history_ || emitted_output_frames_ != timeline_input_frames_ || filter_phase_ != 0 ||
            consumed_input_frames_ != received_input_frames_) {
            return false;
        }
    } else {
        if (!history_) return false;
        const PreparedMonoFifo& h = *history_;
        if (h.capacity() != k_history_capacity || h.read_index() >= k_history_capacity ||
            h.write_index() >= k_history_capacity || h.fill() > k_history_capacity) {
            return false;
        }
        for (std::size_t k = 0; k < h.fill(); ++k) {
            if (!std::isfinite(h.queued(k))) return false;
        }
        if (!closed_forms_hold(timeline_input_frames_, emitted_output_frames_, rate_remainder_, filter_phase_,
                               consumed_input_frames_)) {
            return false;
        }
        // The ring positions are implied by the counters. Writes total the priming zeros plus the
        // timeline frames, reads total the consumed frames, and the fill is their difference, so a
        // queue that was touched outside the commit path shows up here.
        const auto primed_timeline = checked_add(timeline_input_frames_, k_primed_history);
        if (!primed_timeline || h.write_index() != *primed_timeline % k_history_capacity) return false;
        if (h.read_index() != consumed_input_frames_ % k_history_capacity) return false;
        if (*primed_timeline < consumed_input_frames_ || h.fill() != *primed_timeline - consumed_input_frames_) {
            return false;
        }
    }
    // Before a drain, every timeline frame is a real input frame. After one, the timeline leads by
    // exactly the zeros that the drain had to add, or by none if nothing was ever received.
    if (!drained_) return timeline_input_frames_ == received_input_frames_;
    if (received_input_frames_ == 0) return timeline_input_frames_ == 0;
    const auto zeros = required_drain_zero_input_frames(received_input_frames_, direction_);
    if (!zeros) return false;
    const auto expected = checked_add(received_input_frames_, *zeros);
    return expected && timeline_input_frames_ == *expected;
}

// Works out the counters after a block without changing any state, so a refusal leaves the stream
// as it was. timeline_frames counts all frames fed and real_frames those that came from the
// caller: process passes the same number twice, while drain passes its zeros and 0.
std::expected<TimelinePreflight, ResamplerProcessError> PreparedMonoResampler::preflight_timeline(
    std::uint64_t timeline_frames, std::uint64_t real_frames) const noexcept {
    const DirectionInfo& info = *info_;
    if (real_frames > timeline_frames) return incoherent();
    const auto received = checked_add(received_input_frames_, real_frames);
    const auto timeline = checked_add(timeline_input_frames_, timeline_frames);
    if (!received || !timeline) return overflow();
    if (*timeline < *received) return incoherent();

    // The output count in closed form: the carried remainder plus the new frames times the output
    // rate, divided by the input rate. The replay below has to arrive at the same number.
    const auto fed = checked_mul(timeline_frames, output_rate_hz_);
    if (!fed) return overflow();
    const auto total = checked_add(rate_remainder_, *fed);
    if (!total) return overflow();
    const u128 t = *total / input_rate_hz_;
    if (t > k_u64_max) return overflow();
    const auto emitted = checked_add(emitted_output_frames_, t);
    if (!emitted) return overflow();

    if (info.identity) {
        if (t != timeline_frames) return incoherent();
        return TimelinePreflight{*received, *timeline, *emitted, 0, *received, 0, static_cast<std::uint64_t>(t)};
    }
    if (!history_ || rate_remainder_ >= input_rate_hz_ || filter_phase_ >= info.phases) return incoherent();

    // Replay on copies of the fill, remainder and phase.
    std::size_t fill = history_->fill();
    std::uint64_t remainder = static_cast<std::uint64_t>(rate_remainder_);
    std::uint64_t phase = static_cast<std::uint64_t>(filter_phase_);
    std::uint64_t outputs = 0;
    std::uint64_t discarded = 0;
    // Steps through the block exactly as commit_fir_timeline_sample will, but on a simulated fill.
    // The two loops must stay in step, because the commit ignores the results of its queue
    // operations on the strength of this one.
    for (std::uint64_t i = 0; i < timeline_frames; ++i) {
        // One free slot must exist before each write, as a full queue would make the commit's
        // write fail.
        if (fill > k_history_capacity - 1) return incoherent();
        ++fill;
        remainder += output_rate_hz_;
        const std::uint64_t n = take_whole_units(remainder, input_rate_hz_);
        for (std::uint64_t k = 0; k < n; ++k) {
            // An output needs a full window of queued samples. This also keeps the planned window
            // inside the part of the linear buffer that is filled by then.
            if (fill < k_taps_per_row) return incoherent();
            phase += info.step;
            const std::uint64_t advance = take_whole_units(phase, info.phases);
            if (advance > fill) return incoherent();
            fill -= advance;
            discarded += advance;
            ++outputs;
        }
    }
    // Both the replay and the closed forms must agree before a result is returned, so a drift in
    // either is caught before any sample is touched.
    if (outputs != t) return incoherent();
    const auto consumed = checked_add(consumed_input_frames_, discarded);
    if (!consumed) return overflow();
    if (!closed_forms_hold(*timeline, *emitted, remainder, phase, *consumed)) return incoherent();
    return TimelinePreflight{*received, *timeline, *emitted, phase, *consumed, remainder, outputs};
}

// Called last in a successful process or drain. Until then the stored counters still describe the
// state before the block, and commit_fir_block reads its starting remainder and phase from them.
void PreparedMonoResampler::take_counters(const TimelinePreflight& preflight) noexcept {
    received_input_frames_ = preflight.received_input_frames;
    timeline_input_frames_ = preflight.timeline_input_frames;
    emitted_output_frames_ = preflight.emitted_output_frames;
    filter_phase_ = preflight.filter_phase;
    consumed_input_frames_ = preflight.consumed_input_frames;
    rate_remainder_ = preflight.rate_remainder;
}

// A NaN or an infinity is replaced by zero and counted, not refused. The count saturates, so it
// cannot wrap back to a smaller value.
void PreparedMonoResampler::commit_identity_process(std::span<const float> input, std::span<float> output) noexcept {
    std::uint64_t nonfinite = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const float x = input[i];
        const bool finite = std::isfinite(x);
        nonfinite += finite ? 0 : 1;
        output[i] = finite ? x : 0.0f;
    }
    nonfinite_input_count_ = platform::saturating_add(nonfinite_input_count_, nonfinite);
}

// Queues one sample and plans the outputs that fall due with it, which may be none. The filter
// itself does not run here.
void PreparedMonoResampler::commit_fir_timeline_sample(float x) noexcept {
    const DirectionInfo& info = *info_;
    PreparedMonoFifo& history = *history_;
    (void)history.try_write_exact(std::span(&x, 1));
    work_remainder_ += output_rate_hz_;
    const std::uint64_t n = take_whole_units(work_remainder_, input_rate_hz_);
    for (std::uint64_t k = 0; k < n; ++k) {
        // The start and row are recorded before the phase moves, since this output uses the
        // current position; the advance applies to the next one.
        plan_starts_[planned_] = static_cast<std::uint32_t>(window_start_);
        plan_rows_[planned_] = static_cast<std::uint32_t>(work_phase_);
        ++planned_;
        work_phase_ += info.step;
        const std::uint64_t advance = take_whole_units(work_phase_, info.phases);
        (void)history.try_discard_exact(advance);
        // window_start_ is an index into the linear copy, which does not shift during a block. It
        // therefore grows by exactly the number of frames that leave the front of the queue.
        window_start_ += advance;
    }
}

void PreparedMonoResampler::write_planned_outputs(std::span<float> output) noexcept {
    fir_sums(table_->taps.data(), linear_.get(), plan_starts_.get(), plan_rows_.get(), planned_, plan_sums_.get());
    std::uint64_t faults = 0;
    for (std::size_t k = 0; k < planned_; ++k) {
        // The sums are held in double and tested after narrowing, so a value too large for float
        // is caught as well. Such outputs become zero and go into numeric_fault_count_, separate
        // from the count of bad inputs.
        const float y = static_cast<float>(plan_sums_[k]);
        const bool finite = std::isfinite(y);
        faults += finite ? 0 : 1;
        output[k] = finite ? y : 0.0f;
    }
    numeric_fault_count_ = platform::saturating_add(numeric_fault_count_, faults);
}

// The place for a block's new samples, directly behind the space that the queued history will
// take. Ask for it before the commit, because the fill it depends on changes as samples are queued
// and discarded.
float* PreparedMonoResampler::block_tail() noexcept { return linear_.get() + history_->fill(); }

// The caller must have written the block's finite samples at block_tail() and had the block
// accepted by preflight_timeline. The stored remainder and phase are only read here; take_counters
// updates them afterwards.
void PreparedMonoResampler::commit_fir_block(std::size_t frames, std::span<float> output) noexcept {
    // The block's linear copy: the queued history, oldest first, then the
    // block's samples (already placed by block_tail). Each planned frame
    // reads 161 consecutive samples of it.
    const std::size_t queued = history_->fill();
    (void)history_->try_peek_exact(std::span(linear_.get(), queued));
    window_start_ = 0;
    planned_ = 0;
    work_remainder_ = static_cast<std::uint64_t>(rate_remainder_);
    work_phase_ = static_cast<std::uint64_t>(filter_phase_);
    // The loop changes the queue but not the linear copy, so queued has to be the fill from before
    // the loop for these indices to stay right.
    for (std::size_t i = 0; i < frames; ++i) commit_fir_timeline_sample(linear_[queued + i]);
    write_planned_outputs(output);
}

// Every failure is returned before the history, the counters or the output are touched, so a call
// refused for a short output can be repeated with a larger one. Once drained, even an empty block
// is refused.
std::expected<std::size_t, ResamplerProcessError> PreparedMonoResampler::process(std::span<const float> input,
                                                                                 std::span<float> output) noexcept {
    if (drained_) return std::unexpected(ResamplerProcessError{ProcessKind::Drained});
    if (input.size() > max_input_frames_) {
        ResamplerProcessError error{ProcessKind::InputTooLong};
        error.frames = input.size();
        error.maximum = max_input_frames_;
        return std::unexpected(error);
    }
    if (!has_coherent_prepared_state()) return incoherent();
    const auto preflight = preflight_timeline(input.size(), input.size());
    if (!preflight) return std::unexpected(preflight.error());
    const std::uint64_t t = preflight->output_frames;
    if (t > max_output_frames_) return incoherent();
    if (output.size() < t) {
        ResamplerProcessError error{ProcessKind::OutputTooShort};
        error.required = t;
        error.available = output.size();
        return std::unexpected(error);
    }
    // Placed after the checks, so an empty block still reports a broken state.
    if (input.empty()) return 0;
    if (info_->identity) {
        commit_identity_process(input, output);
        take_counters(*preflight);
        return static_cast<std::size_t>(t);
    }
    // Sanitise into the linear copy's tail first: the history must only ever
    // hold finite samples.
    std::uint64_t nonfinite = 0;
    float* tail = block_tail();
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool finite = std::isfinite(input[i]);
        nonfinite += finite ? 0 : 1;
        tail[i] = finite ? input[i] : 0.0f;
    }
    // From here on nothing can fail. The input has been read in full by now, and the output is
    // written only once all samples are planned.
    commit_fir_block(input.size(), output);
    nonfinite_input_count_ = platform::saturating_add(nonfinite_input_count_, nonfinite);
    take_counters(*preflight);
    return static_cast<std::size_t>(t);
}

// Emits the filter's tail and ends the stream. A repeated call returns 0, and a refusal leaves the
// stream open, so the drain can be tried again with a larger output.
std::expected<std::size_t, ResamplerProcessError> PreparedMonoResampler::drain(std::span<float> output) noexcept {
    if (drained_) return 0;
    if (!has_coherent_prepared_state()) return incoherent();
    std::uint64_t zeros = 0;
    // An identity stream holds nothing back, and a stream that received nothing has no tail. Both
    // keep zeros at 0, emit no frames and are still marked as drained.
    if (!info_->identity && received_input_frames_ != 0) {
        const auto required = required_drain_zero_input_frames(received_input_frames_, direction_);
        if (!required) return std::unexpected(required.error());
        zeros = *required;
    }
    const auto preflight = preflight_timeline(zeros, 0);
    if (!preflight) return std::unexpected(preflight.error());
    const std::uint64_t t = preflight->output_frames;
    if (t > info_->largest_drain_output_frames) return incoherent();
    if (output.size() < t) {
        ResamplerProcessError error{ProcessKind::OutputTooShort};
        error.required = t;
        error.available = output.size();
        return std::unexpected(error);
    }
    if (zeros != 0) {
        std::fill_n(block_tail(), zeros, 0.0f);
        commit_fir_block(zeros, output);
    }
    take_counters(*preflight);
    drained_ = true;
    return static_cast<std::size_t>(t);
}

// Returns to the prepared state without allocating. The linear and plan buffers need no clearing,
// since each block rewrites the parts it reads.
void PreparedMonoResampler::reset() noexcept {
    rate_remainder_ = 0;
    filter_phase_ = 0;
    consumed_input_frames_ = 0;
    received_input_frames_ = 0;
    timeline_input_frames_ = 0;
    emitted_output_frames_ = 0;
    nonfinite_input_count_ = 0;
    numeric_fault_count_ = 0;
    drained_ = false;
    // The queue has to be primed again along with the zeroed counters, because the coherence check
    // derives its fill and positions from them.
    if (history_) history_->clear_and_queue_zeros(k_primed_history);
}

// Both sides must share direction, block limits and history layout. The comparison comes before
// the first write, so a refusal leaves this resampler unchanged.
orvel_core::StateCopy PreparedMonoResampler::copy_state_from(const PreparedMonoResampler& other) noexcept {
    if (other.direction_ != direction_ || other.max_input_frames_ != max_input_frames_ ||
        other.max_output_frames_ != max_output_frames_ || other.history_.has_value() != history_.has_value() ||
        (history_ && other.history_->capacity() != history_->capacity())) {
        return orvel_core::StateCopy::Refused;
    }
    // The result can be dropped because equal capacities were established above. The linear and
    // plan buffers are not copied, as they carry nothing from one block to the next.
    if (history_) (void)history_->copy_state_from(*other.history_);
    rate_remainder_ = other.rate_remainder_;
    filter_phase_ = other.filter_phase_;
    consumed_input_frames_ = other.consumed_input_frames_;
    received_input_frames_ = other.received_input_frames_;
    timeline_input_frames_ = other.timeline_input_frames_;
    emitted_output_frames_ = other.emitted_output_frames_;
    nonfinite_input_count_ = other.nonfinite_input_count_;
    numeric_fault_count_ = other.numeric_fault_count_;
    drained_ = other.drained_;
    return orvel_core::StateCopy::Copied;
}

}  // namespace orvel_resample
