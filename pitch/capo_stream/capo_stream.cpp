/*
 * Each input sample goes into a ring and one output sample leaves a queue. Every H samples a frame
 * reads the ring, adds windowed samples to a numerator and squared window weights to a
 * denominator, and moves the H finished quotients to the queue. A shifted frame goes through the
 * spectrum, where regions around peaks are moved by the pitch ratio. Phases, magnitudes and peaks
 * carry over from frame to frame, so the order in which they are read and replaced matters.
 */
#include "pitch/capo_stream/capo_stream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "pitch/capo_stream/capo_frame_rules.hpp"
#include "platform/saturating.hpp"
#include "platform/text_form.hpp"

namespace orvel_capo {

using frame_rules::k_flat_share;
using frame_rules::k_two_pi;
using frame_rules::odd_turn;
using frame_rules::wrap;

std::string to_string(const CapoStreamConfig& config) {
    return platform::text_fields("CapoStreamConfig", {{"max_block_frames", platform::to_text(config.max_block_frames)},
                                                      {"analysis_frames", platform::to_text(config.analysis_frames)},
                                                      {"hop_frames", platform::to_text(config.hop_frames)},
                                                      {"sample_rate_hz", platform::to_text(config.sample_rate_hz)},
                                                      {"shift", platform::to_text(static_cast<int>(config.shift))},
                                                      {"quality", platform::to_text(config.quality)}});
}

std::uint64_t PreparedCapoStream::requested_samples(const CapoStreamConfig& config) noexcept {
    // From 2^60 on, 16 N no longer fits 64 bits, and the saturating add guards only the sum with
    // H.
    if (config.analysis_frames >= (std::uint64_t{1} << 60)) return std::numeric_limits<std::uint64_t>::max();
    return platform::saturating_add(16 * config.analysis_frames, config.hop_frames);
}

PreparedCapoStream::PreparedCapoStream(const CapoStreamConfig& config, platform::ComplexFft64 transform) noexcept
    : config_(config),
      n_(static_cast<std::size_t>(config.analysis_frames)),
      h_(static_cast<std::size_t>(config.hop_frames)),
      bins_(n_ / 2 + 1),
      ratio_(std::exp2(static_cast<double>(config.shift) / 12.0)),
      hop_phase_(k_two_pi * static_cast<double>(h_) / static_cast<double>(n_)),
      transform_(std::move(transform)) {}

std::expected<PreparedCapoStream, CapoStreamPrepareError> PreparedCapoStream::prepare(const CapoStreamConfig& config) {
    PreparedCapoStream s(config, frame_rules::checked_transform(config));
    frame_rules::StorageRequest request(requested_samples(config));
    const auto take = [&request]<typename T>(Storage<T>& into, std::size_t count) { request.take(into, count); };
    take(s.window_, s.n_);
    take(s.ring_, s.n_);
    take(s.numerator_, s.n_);
    take(s.denominator_, s.n_);
    take(s.queue_, s.h_);
    take(s.spectrum_, s.n_);
    take(s.synthesis_, s.n_);
    take(s.previous_phase_, s.bins_);
    take(s.synthesis_phase_, s.bins_);
    take(s.magnitude_, s.bins_);
    take(s.frequency_, s.bins_);
    take(s.previous_magnitude_, s.bins_);
    take(s.previous_synthesis_phase_, s.bins_);
    take(s.peaks_, s.bins_);
    take(s.previous_peaks_, s.bins_);
    // One check is enough, because the request ignores every take after the first refusal.
    if (!request.ok()) return std::unexpected(request.error());

    frame_rules::fill_hann(s.window_.data(), s.n_);
    s.clock_.restart(s.n_, s.h_);
    return s;
}

std::expected<PreparedCapoStream, CapoStreamPrepareError> PreparedCapoStream::prepare_with_hop_offset(
    const CapoStreamConfig& config, std::uint64_t offset) {
    auto stream = prepare(config);
    if (!stream) return stream;
    // Kept in the stream so that reset can prime with the same offset again.
    stream->hop_offset_ = offset % stream->h_;
    stream->prime();
    return stream;
}

// The offset is below H, so these zeros never complete a frame; they only bring the first one
// forward. With H = 256 and offset 100 it runs after 156 real samples.
void PreparedCapoStream::prime() noexcept {
    for (std::uint64_t i = 0; i < hop_offset_; ++i) {
        (void)pop_output();
        ingest_sample(0.0f);
    }
}

float PreparedCapoStream::pop_output() noexcept {
    // The queue is empty until the warm-up ends, which makes the first N outputs silent.
    if (queue_count_ == 0) return 0.0f;
    const float y = queue_[queue_read_];
    queue_read_ = queue_read_ + 1 == h_ ? 0 : queue_read_ + 1;
    --queue_count_;
    return y;
}

std::expected<void, CapoStreamProcessError> PreparedCapoStream::process(std::span<const float> input,
                                                                        std::span<float> output) noexcept {
    if (drained_) return std::unexpected(CapoStreamProcessError::stream_drained());
    if (input.size() > config_.max_block_frames) {
        return std::unexpected(CapoStreamProcessError::input_block_too_large(input.size(), config_.max_block_frames));
    }
    if (output.size() != input.size()) {
        return std::unexpected(CapoStreamProcessError::output_length_mismatch(input.size(), output.size()));
    }
    // Checked before any sample is taken: one NaN in the ring would spread to the bins of each
    // transform whose frame holds it.
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!std::isfinite(input[i])) return std::unexpected(CapoStreamProcessError::non_finite_input(i));
    }
    // Popping before ingesting makes the latency N; the other order would give N - 1. It also
    // writes output[i] before input[i] is read, so the spans must not share memory.
    for (std::size_t i = 0; i < input.size(); ++i) {
        output[i] = pop_output();
        ingest_sample(input[i]);
    }
    return {};
}

// Feeds N zeros to push out the samples still inside. A second call returns 0 and writes nothing,
// and process refuses input until reset.
std::expected<std::uint64_t, CapoStreamProcessError> PreparedCapoStream::drain(std::span<float> output) noexcept {
    if (drained_) return 0;
    if (output.size() < n_) return std::unexpected(CapoStreamProcessError::drain_output_too_small(n_, output.size()));
    for (std::size_t i = 0; i < n_; ++i) {
        output[i] = pop_output();
        ingest_sample(0.0f);
    }
    drained_ = true;
    return n_;
}

void PreparedCapoStream::reset() noexcept {
    ring_.fill(0.0f);
    numerator_.fill(0.0);
    denominator_.fill(0.0);
    queue_.fill(0.0f);
    queue_read_ = queue_write_ = queue_count_ = 0;
    spectrum_.fill({});
    synthesis_.fill({});
    previous_phase_.fill(0.0);
    synthesis_phase_.fill(0.0);
    magnitude_.fill(0.0);
    frequency_.fill(0.0);
    previous_magnitude_.fill(0.0);
    previous_synthesis_phase_.fill(0.0);
    peaks_.fill(0);
    previous_peaks_.fill(0);
    previous_peak_count_ = 0;
    clock_.restart(n_, h_);
    drained_ = false;
    // Must follow the clock restart and the cleared ring, since priming advances both.
    prime();
}

void PreparedCapoStream::ingest_sample(float x) noexcept {
    if (clock_.push(ring_.data(), n_, h_, x)) run_frame();
}

void PreparedCapoStream::run_frame() noexcept {
    if (config_.shift == 0) {
        accumulate_bypass_frame();
    } else {
        accumulate_shifted_frame();
    }
    // Emitting needs this frame's overlap position and warm-up count, so it comes before end_frame
    // changes them.
    emit_hop();
    clock_.end_frame(n_, h_);
}

void PreparedCapoStream::accumulate_bypass_frame() noexcept {
    const std::size_t p = clock_.overlap_position;
    for (std::size_t i = 0; i < n_; ++i) {
        // After a push, write points at the oldest sample, so i runs from oldest to newest.
        const double v = ring_[(clock_.write + i) % n_];
        const double w2 = window_[i] * window_[i];
        const std::size_t q = (p + i) % n_;
        numerator_[q] += w2 * v;
        denominator_[q] += w2;
    }
}

// The next frame starts H slots later, so the first H slots of this one are complete. They are
// cleared, during warm-up too, because the next frame reuses them as its far end: with N = 8 and H
// = 2, slots 0 and 1 are emitted and the next frame covers 2 to 7, then 0 and 1.
void PreparedCapoStream::emit_hop() noexcept {
    for (std::size_t k = 0; k < h_; ++k) {
        const std::size_t q = (clock_.overlap_position + k) % n_;
        if (clock_.warm_up == 0) {
            queue_[queue_write_] = frame_rules::overlap_sample(numerator_[q], denominator_[q]);
            queue_write_ = queue_write_ + 1 == h_ ? 0 : queue_write_ + 1;
            ++queue_count_;
        }
        numerator_[q] = 0.0;
        denominator_[q] = 0.0;
    }
}

void PreparedCapoStream::accumulate_shifted_frame() noexcept {
    for (std::size_t i = 0; i < n_; ++i) spectrum_[i] = Complex(ring_[(clock_.write + i) % n_] * window_[i], 0.0);
    transform_.forward(spectrum_.span(), spectrum_.span());
    synthesis_.fill({});
    // A snapshot is needed because remapping overwrites phases while later peaks still read old
    // ones: peak 12 may continue previous peak 10 just after the current peak 10 stored its new
    // phase.
    previous_synthesis_phase_.copy_from(synthesis_phase_);

    double smallest = 0.0;
    double largest = 0.0;
    analyse_spectrum(smallest, largest);
    const std::size_t peak_count = find_peaks(largest);
    const std::size_t d = n_ / 2;
    // Silence has no peaks and a lone click has a flat spectrum, so neither has regions to move.
    // The spectrum passes unshifted, and the zero count makes the next frame's peaks restart their
    // phases.
    if (peak_count == 0 || smallest > k_flat_share * largest) {
        for (std::size_t k = 0; k <= d; ++k) synthesis_[k] = spectrum_[k];
        previous_peak_count_ = 0;
    } else {
        remap_peak_regions(peak_count);
        previous_peak_count_ = peak_count;
        std::swap(peaks_, previous_peaks_);
    }
    // Only now, since the onset test compares against the older magnitudes.
    previous_magnitude_.copy_from(magnitude_);

    // A real signal needs real end bins and conjugate symmetry between the halves; only then can
    // the inverse's imaginary part be ignored.
    synthesis_[0].imag(0.0);
    synthesis_[d].imag(0.0);
    for (std::size_t k = 1; k < d; ++k) synthesis_[n_ - k] = std::conj(synthesis_[k]);
    transform_.inverse(synthesis_.span(), synthesis_.span());

    const std::size_t p = clock_.overlap_position;
    const double n = static_cast<double>(n_);
    for (std::size_t i = 0; i < n_; ++i) {
        const std::size_t q = (p + i) % n_;
        // The second windowing gives the sum the squared weight that the denominator collects.
        numerator_[q] += window_[i] * synthesis_[i].real() / n;
        denominator_[q] += window_[i] * window_[i];
    }
}

// Finds each bin's frequency, in bins, from how far its phase moved beyond the advance expected
// over one hop. With N = 1024 and H = 256, e is pi/2; a steady tone at 10.25 leaves pi/8 over at
// bin 10, which adds 0.25.
void PreparedCapoStream::analyse_spectrum(double& smallest, double& largest) noexcept {
    const double e = hop_phase_;
    for (std::size_t k = 0; k < bins_; ++k) {
        const Complex x = spectrum_[k];
        const double m = std::hypot(x.real(), x.imag());
        const double phi = std::atan2(x.imag(), x.real());
        const double dphi = wrap(phi - previous_phase_[k] - e * static_cast<double>(k));
        // From here on the array holds the current frame's phase, which is what remap_peak_regions
        // reads from it.
        previous_phase_[k] = phi;
        magnitude_[k] = m;
        frequency_[k] = static_cast<double>(k) + dphi / e;
        frame_rules::track_range(k, m, smallest, largest);
    }
}

std::size_t PreparedCapoStream::find_peaks(double largest) noexcept {
    return frame_rules::find_peaks(magnitude_.data(), n_ / 2, largest, peaks_.data());
}

// Adds a share of a moved bin at a whole-number position. A negative position lands on its mirror
// bin as a conjugate, and one beyond N/2 is dropped. The sign flip on odd bins takes back the half
// turn added before the move.
void PreparedCapoStream::deposit(double position, const Complex& a, double weight) noexcept {
    if (weight == 0.0) return;
    const double magnitude = std::fabs(position);
    // Written as a negated test so that NaN is also refused before the cast to an integer.
    if (!(magnitude <= static_cast<double>(n_ / 2))) return;
    const auto bin = static_cast<std::size_t>(magnitude);
    Complex v = a * weight;
    if ((bin & 1) != 0) v = -v;
    if (position < 0.0) v = std::conj(v);
    synthesis_[bin] += v;
}

void PreparedCapoStream::remap_peak_regions(std::size_t peak_count) noexcept {
    const std::size_t d = n_ / 2;
    const double e = hop_phase_;
    const double r = ratio_;
    std::size_t cursor = 0;
    for (std::size_t j = 0; j < peak_count; ++j) {
        const std::size_t b = peaks_[j];
        const auto [lo, hi] = frame_rules::region_of(peaks_.data(), j, peak_count, d);
        const bool onset = frame_rules::region_onset(magnitude_.data(), previous_magnitude_.data(), lo, hi);
        const std::size_t matched =
            frame_rules::match_previous_peak(previous_peaks_.data(), previous_peak_count_, b, cursor);
        const double c = previous_phase_[b] + odd_turn(b);
        double phase = c;
        if (matched != frame_rules::k_no_match && !onset) {
            // The peak advances by its shifted frequency over one hop from its predecessor's
            // output phase, which keeps a steady tone continuous.
            phase = e * frequency_[b] * r + previous_synthesis_phase_[matched];
        }
        phase = wrap(phase);
        // Storing peak bins alone is enough, because a match is always a peak of the previous
        // frame.
        synthesis_phase_[b] = phase;

        // One offset for the whole region keeps its shape. With r = 2 and a peak frequency of
        // 10.25, bin 10 moves to 20.25 and is split 0.75 to bin 20 and 0.25 to bin 21.
        const double offset = (r - 1.0) * frequency_[b];
        for (std::size_t o = lo; o < hi; ++o) {
            // Each bin keeps its phase difference from the peak; at the peak itself theta equals
            // phase.
            const double theta = phase + (odd_turn(o) + previous_phase_[o]) - c;
            const Complex a = magnitude_[o] * Complex(std::cos(theta), std::sin(theta));
            const double t = static_cast<double>(o) + offset;
            const double f0 = std::floor(t);
            const double fr = t - f0;
            deposit(f0, a, 1.0 - fr);
            deposit(f0 + 1.0, a, fr);
        }
    }
}

}  // namespace orvel_capo
