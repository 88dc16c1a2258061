/*
 * Convolves a mono stream with a fixed impulse response in the frequency domain, P frames at a
 * time. prepare checks its arguments, cuts the response into pieces of P frames and stores their
 * spectra; process_sample then hands out finished output and gathers input, and run_partition
 * turns a full input partition into the next P outputs. process_in_place and drain both feed
 * process_sample, so host blocks and the tail share one path and one set of positions. After a
 * successful drain, process_in_place refuses input until reset.
 */
#include "engine/cab_dsp/prepared_mono_cab_convolver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace orvel_cab_dsp {

namespace {

using PrepareKind = CabConvolverPrepareError::Kind;

// Both bounds are inclusive; prepare also demands a power of two, so 96 is refused although it
// lies between them.
constexpr std::size_t k_min_partition = 16;
constexpr std::size_t k_max_partition = 1024;

// acc += a x b over bins, complex, split parts; each bin's sum keeps the
// partition order of the caller's loop.
void multiply_accumulate(const float* __restrict a_re, const float* __restrict a_im, const float* __restrict b_re,
                         const float* __restrict b_im, float* __restrict acc_re, float* __restrict acc_im,
                         std::size_t bins) noexcept {
    // The __restrict qualifiers promise that the accumulator overlaps neither input. run_partition
    // keeps that promise by passing history, impulse and accumulator parts that live in separate
    // vectors.
    for (std::size_t k = 0; k < bins; ++k) {
        acc_re[k] += a_re[k] * b_re[k] - a_im[k] * b_im[k];
        acc_im[k] += a_re[k] * b_im[k] + a_im[k] * b_re[k];
    }
}

}  // namespace

std::string to_string(const CabConvolverPrepareError& error) {
    using platform::text_fields;
    using platform::to_text;
    switch (error.kind) {
        case PrepareKind::NotMono: return "NotMono";
        case PrepareKind::InvalidPartitionFrames:
            return text_fields("InvalidPartitionFrames", {{"partition_frames", to_text(error.partition_frames)}});
        case PrepareKind::EmptyImpulse: return "EmptyImpulse";
        case PrepareKind::ImpulseTooLong:
            return text_fields("ImpulseTooLong", {{"impulse_frames", to_text(error.impulse_frames)},
                                                  {"maximum_frames", to_text(error.maximum_frames)}});
        case PrepareKind::NonFiniteImpulse: return text_fields("NonFiniteImpulse", {{"index", to_text(error.index)}});
        case PrepareKind::SizeOverflow: return "SizeOverflow";
        case PrepareKind::Allocation: return text_fields("Allocation", {{"elements", to_text(error.elements)}});
    }
    // Reached only if kind holds a value outside the enumeration, since each named kind returns
    // above.
    return "CabConvolverPrepareError";
}

std::string to_string(const CabConvolverProcessError& error) {
    // Whatever is not Drained is printed as InputTooLong, so a new kind needs its own branch here.
    if (error.kind == CabConvolverProcessError::Kind::Drained) return "Drained";
    return platform::text_fields(
        "InputTooLong", {{"frames", platform::to_text(error.frames)}, {"maximum", platform::to_text(error.maximum)}});
}

std::string to_string(const CabConvolverDrainError& error) {
    return platform::text_fields("CabConvolverDrainError", {{"required", platform::to_text(error.required)},
                                                            {"available", platform::to_text(error.available)}});
}

// The text shows counters and flags but not the read, write and history positions, so two
// convolvers with equal text can still stand at different points of a partition.
std::string to_string(const PreparedMonoCabConvolver& c) {
    using platform::to_text;
    return platform::text_fields("PreparedMonoCabConvolver",
                                 {{"spec", orvel_core::to_string(c.spec())},
                                  {"impulse_frames", to_text(c.impulse_frames())},
                                  {"partition_frames", to_text(c.partition_frames())},
                                  {"fft_frames", to_text(c.fft_frames())},
                                  {"partition_count", to_text(c.partition_count())},
                                  {"maximum_drain_frames", to_text(c.maximum_drain_frames())},
                                  {"nonfinite_input_count", to_text(c.nonfinite_input_count())},
                                  {"numeric_fault_count", to_text(c.numeric_fault_count())},
                                  {"received_input", to_text(c.received_input())},
                                  {"drained", to_text(c.drained())},
                                  {"buffers", "<omitted>"}});
}

// The checks run before anything is allocated, and the first one that fails decides the error. On
// success the convolver holds its own spectra and no longer needs the caller's impulse.
std::expected<PreparedMonoCabConvolver, CabConvolverPrepareError> PreparedMonoCabConvolver::prepare(
    const orvel_core::AudioSpec& spec, std::size_t partition_frames, std::span<const float> impulse) {
    if (spec.lanes() != 1) return std::unexpected(CabConvolverPrepareError{PrepareKind::NotMono});
    // Zero has no single set bit, so it is refused here too and cannot reach the divisions by P
    // below.
    if (!std::has_single_bit(partition_frames) || partition_frames < k_min_partition ||
        partition_frames > k_max_partition) {
        CabConvolverPrepareError error{PrepareKind::InvalidPartitionFrames};
        error.partition_frames = partition_frames;
        return std::unexpected(error);
    }
    if (impulse.empty()) return std::unexpected(CabConvolverPrepareError{PrepareKind::EmptyImpulse});
    // The limit is one second at the spec's own rate, inclusive: at 44100 Hz an impulse of 44100
    // frames passes and 44101 fails.
    if (impulse.size() > spec.sample_rate_hz()) {
        CabConvolverPrepareError error{PrepareKind::ImpulseTooLong};
        error.impulse_frames = impulse.size();
        error.maximum_frames = spec.sample_rate_hz();
        return std::unexpected(error);
    }
    // One NaN or infinity would spread through its partition's whole spectrum and from there into
    // the output, so the first such index is reported and preparation stops.
    for (std::size_t i = 0; i < impulse.size(); ++i) {
        if (!std::isfinite(impulse[i])) {
            CabConvolverPrepareError error{PrepareKind::NonFiniteImpulse};
            error.index = i;
            return std::unexpected(error);
        }
    }
    // Lengths of at most one second and partitions of at most 1024 frames
    // keep every size far inside a word.
    const std::size_t p = partition_frames;
    // Rounds up so that a partial last piece gets its own partition: 700 frames at P = 128 give
    // 827 / 128 = 6 partitions, the last with 60 frames.
    const std::size_t count = (impulse.size() + p - 1) / p;
    const std::size_t bins = p + 1;

    auto fft = platform::RealFft32::plan(2 * p);
    if (!fft) {
        CabConvolverPrepareError error{PrepareKind::Allocation};
        error.elements = 2 * p;
        return std::unexpected(error);
    }
    PreparedMonoCabConvolver c(spec, std::move(*fft));
    c.impulse_frames_ = impulse.size();
    c.partition_frames_ = p;
    c.fft_frames_ = 2 * p;
    c.partition_count_ = count;
    // N inputs convolved with L impulse frames give N + L - 1 outputs, and the latency adds P.
    // After N outputs P + L - 1 remain: 55 for P = 16 and L = 40.
    c.maximum_drain_frames_ = p + impulse.size() - 1;
    // Undoes the gain of 2P that a forward and inverse transform pair leaves in the signal; 1/32
    // for P = 16.
    c.scale_ = 1.0f / static_cast<float>(2 * p);
    c.bins_ = bins;

    struct Buffer {
        std::vector<float>* target;
        std::size_t elements;
    };
    // All real buffers get their final size here, so processing only writes into existing storage.
    // The spectra are laid out partition after partition, with partition i starting at i x bins.
    const Buffer buffers[] = {
        {&c.impulse_re_, count * bins},
        {&c.impulse_im_, count * bins},
        {&c.history_re_, count * bins},
        {&c.history_im_, count * bins},
        {&c.previous_input_, p},
        {&c.current_input_, p},
        {&c.work_, 2 * p},
        {&c.accumulator_re_, bins},
        {&c.accumulator_im_, bins},
        {&c.output_, p},
    };
    // On a failed allocation c goes out of scope and releases what the earlier entries obtained.
    for (const auto& b : buffers) {
        auto zeroed = try_zeroed<float>(b.elements);
        if (!zeroed) return std::unexpected(zeroed.error());
        *b.target = std::move(*zeroed);
    }
    auto spectrum = try_zeroed<std::complex<float>>(bins);
    if (!spectrum) return std::unexpected(spectrum.error());
    c.spectrum_ = std::move(*spectrum);

    for (std::size_t i = 0; i < count; ++i) {
        // Each piece fills the first half of a 2P block and zeros fill the rest. Those P zeros
        // keep the last P results of the circular convolution free of wrap-around. Clearing on
        // each pass also removes the previous piece's frames behind a shorter last one.
        std::fill(c.work_.begin(), c.work_.end(), 0.0f);
        const std::size_t begin = i * p;
        const std::size_t end = std::min(begin + p, impulse.size());
        std::copy(impulse.begin() + static_cast<std::ptrdiff_t>(begin),
                  impulse.begin() + static_cast<std::ptrdiff_t>(end), c.work_.begin());
        c.fft_.forward(c.work_, c.spectrum_);
        for (std::size_t k = 0; k < bins; ++k) {
            c.impulse_re_[i * bins + k] = c.spectrum_[k].real();
            c.impulse_im_[i * bins + k] = c.spectrum_[k].imag();
        }
    }
    std::fill(c.work_.begin(), c.work_.end(), 0.0f);
    // A read position of P means that no output is ready, so the first P frames come out as zero.
    c.read_position_ = p;
    return c;
}

// Computes the next P outputs by overlap-save. It requires a completely filled current_input_,
// which process_sample ensures, and transforms it together with the P frames before it.
void PreparedMonoCabConvolver::run_partition() noexcept {
    const std::size_t p = partition_frames_;
    std::copy(previous_input_.begin(), previous_input_.end(), work_.begin());
    std::copy(current_input_.begin(), current_input_.end(), work_.begin() + static_cast<std::ptrdiff_t>(p));
    fft_.forward(work_, spectrum_);
    // The history is a ring of partition_count_ spectra. The new one replaces the oldest, which no
    // impulse partition needs any more.
    float* slot_re = history_re_.data() + history_slot_ * bins_;
    float* slot_im = history_im_.data() + history_slot_ * bins_;
    for (std::size_t k = 0; k < bins_; ++k) {
        slot_re[k] = spectrum_[k].real();
        slot_im[k] = spectrum_[k].imag();
    }
    std::fill(accumulator_re_.begin(), accumulator_re_.end(), 0.0f);
    std::fill(accumulator_im_.begin(), accumulator_im_.end(), 0.0f);
    for (std::size_t i = 0; i < partition_count_; ++i) {
        // Pairs impulse partition i with the input spectrum from i partitions ago. With 6
        // partitions and slot 2, i = 0, 1, 3 read slots 2, 1, 5. Adding the count before
        // subtracting keeps the unsigned value from wrapping below zero.
        const std::size_t h = (history_slot_ + partition_count_ - i) % partition_count_;
        multiply_accumulate(history_re_.data() + h * bins_, history_im_.data() + h * bins_,
                            impulse_re_.data() + i * bins_, impulse_im_.data() + i * bins_, accumulator_re_.data(),
                            accumulator_im_.data(), bins_);
    }
    for (std::size_t k = 0; k < bins_; ++k) spectrum_[k] = {accumulator_re_[k], accumulator_im_[k]};
    fft_.inverse(spectrum_, work_);
    for (std::size_t k = 0; k < p; ++k) {
        // The first P values of the inverse contain circular wrap-around and are dropped; the
        // second half holds the valid outputs.
        const float y = work_[p + k] * scale_;
        const bool finite = std::isfinite(y);
        // Finite input can still overflow in the sums. Such an output becomes zero and is counted,
        // so the caller never receives NaN or infinity.
        if (!finite) numeric_fault_count_ = platform::saturating_add(numeric_fault_count_, 1);
        output_[k] = finite ? y : 0.0f;
    }
    read_position_ = 0;
    // The swap makes the current frames the previous ones without copying. The stale frames now in
    // current_input_ are all overwritten before the next run.
    previous_input_.swap(current_input_);
    write_position_ = 0;
    history_slot_ = (history_slot_ + 1) % partition_count_;
}

// The output is read before the input is stored, because storing the last frame of a partition
// runs the transform and replaces output_. A frame written at position 0 thus first affects the
// output exactly P calls later. The caller must filter out non-finite values.
float PreparedMonoCabConvolver::process_sample(float x) noexcept {
    float y = 0.0f;
    if (read_position_ < partition_frames_) y = output_[read_position_++];
    current_input_[write_position_++] = x;
    if (write_position_ == partition_frames_) run_partition();
    return y;
}

std::expected<std::size_t, CabConvolverProcessError> PreparedMonoCabConvolver::process_in_place(
    std::span<float> block) noexcept {
    if (drained_) return std::unexpected(CabConvolverProcessError{CabConvolverProcessError::Kind::Drained});
    // An oversized block is refused as a whole, before a sample or a position changes.
    if (block.size() > spec_.max_block_frames()) {
        CabConvolverProcessError error{CabConvolverProcessError::Kind::InputTooLong};
        error.frames = block.size();
        error.maximum = spec_.max_block_frames();
        return std::unexpected(error);
    }
    // An empty block does not count as input, so a drain after nothing but empty blocks yields no
    // tail.
    if (!block.empty()) received_input_ = true;
    for (float& sample : block) {
        float x = sample;
        if (!std::isfinite(x)) {
            // Replaced before it enters the history, where one NaN would spoil outputs for as long
            // as its spectrum stays in the ring.
            x = 0.0f;
            nonfinite_input_count_ = platform::saturating_add(nonfinite_input_count_, 1);
        }
        sample = process_sample(x);
    }
    return block.size();
}

std::expected<std::size_t, CabConvolverDrainError> PreparedMonoCabConvolver::drain(std::span<float> output) noexcept {
    if (drained_) return 0;
    // Without input there is no tail to emit, so the output size is not checked, yet the convolver
    // still becomes drained.
    if (!received_input_) {
        drained_ = true;
        return 0;
    }
    // This failure leaves the state as it was, so the caller can retry with a larger buffer.
    if (output.size() < maximum_drain_frames_) {
        return std::unexpected(CabConvolverDrainError{maximum_drain_frames_, output.size()});
    }
    // Zeros push the remaining response out through the normal path, partition runs included.
    // Output beyond maximum_drain_frames_ is left untouched.
    for (std::size_t i = 0; i < maximum_drain_frames_; ++i) output[i] = process_sample(0.0f);
    drained_ = true;
    return maximum_drain_frames_;
}

// Clears the signal state in place and keeps the impulse spectra, sizes and scale, so no new
// preparation is needed.
void PreparedMonoCabConvolver::reset() noexcept {
    for (auto* buffer : {&history_re_, &history_im_, &previous_input_, &current_input_, &work_, &accumulator_re_,
                         &accumulator_im_, &output_}) {
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    }
    std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>{});
    history_slot_ = 0;
    write_position_ = 0;
    // Not zero: as after prepare, this marks the output as used up and restores the initial P
    // frames of silence.
    read_position_ = partition_frames_;
    nonfinite_input_count_ = 0;
    numeric_fault_count_ = 0;
    received_input_ = false;
    drained_ = false;
}

}  // namespace orvel_cab_dsp
