#include "pitch/capo_live/prepared_transpose.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace capo_live {

using experimental_live::ExperimentalLiveConfig;
using experimental_live::ExperimentalLiveStream;

namespace {

void require_live_shift(Shift shift) noexcept {
    auto checked = check_live_shift(shift);
    if (!checked) platform::fatal("validated compatibility shift", to_string(checked.error()));
}

void count_one(std::uint64_t& counter) noexcept {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// Copies a piece, replacing NaN and infinities by 0 and counting them.
void sanitize(const float* in, float* out, std::size_t frames, std::uint64_t& counter) noexcept {
    for (std::size_t j = 0; j < frames; ++j) {
        const float x = in[j];
        if (std::isfinite(x)) {
            out[j] = x;
        } else {
            out[j] = 0.0f;
            count_one(counter);
        }
    }
}

// The transposer's own buffers; running out of memory here ends the program.
std::vector<float> zeroed_buffer(std::size_t samples) {
    try {
        return std::vector<float>(samples, 0.0f);
    } catch (const std::bad_alloc&) { platform::fatal("transposer buffer storage", platform::to_text(samples)); }
}

ExperimentalLiveStream prepare_stream(const ExperimentalLiveConfig& config) {
    auto stream = ExperimentalLiveStream::prepare(config);
    if (!stream) platform::fatal("experimental prepared storage", to_string(stream.error()));
    return std::move(*stream);
}

}  // namespace

PreparedTranspose PreparedTranspose::prepare(const TransposeSpec& spec, bool enabled, Shift shift) {
    require_live_shift(shift);
    auto config = ExperimentalLiveConfig::create(spec.sample_rate_hz(), TransposeSpec::k_piece_frames, shift);
    if (!config) platform::fatal("validated experimental geometry", to_string(config.error()));
    config->set_amortize_frame_work(true);
    ExperimentalLiveStream left = prepare_stream(*config);
    // The right stream runs each step of its frame work half a step after the
    // left one: in host calls shorter than a hop their heavy steps then tend to
    // fall in different calls.
    config->set_staggered(true);
    ExperimentalLiveStream right = prepare_stream(*config);
    return PreparedTranspose(spec, std::move(left), std::move(right), enabled, shift);
}

PreparedTranspose::PreparedTranspose(const TransposeSpec& spec, ExperimentalLiveStream stream_left,
                                     ExperimentalLiveStream stream_right, bool enabled, Shift shift)
    : stream_left_(std::move(stream_left)),
      stream_right_(std::move(stream_right)),
      dry_delay_left_(zeroed_buffer(spec.latency_frames())),
      dry_delay_right_(zeroed_buffer(spec.latency_frames())),
      input_left_(zeroed_buffer(TransposeSpec::k_piece_frames)),
      input_right_(zeroed_buffer(TransposeSpec::k_piece_frames)),
      wet_left_(zeroed_buffer(TransposeSpec::k_piece_frames)),
      wet_right_(zeroed_buffer(TransposeSpec::k_piece_frames)),
      spec_(spec),
      enabled_(enabled),
      shift_(shift) {
    mix_ = mix_target_ = settled_mix();
}

void PreparedTranspose::write_stream_shift() noexcept {
    stream_left_.set_configured_shift(shift_);
    stream_right_.set_configured_shift(shift_);
}

// A linear ramp of max(1, floor(rate / 50)) frames whose last frame lands
// exactly on the target; started even when the target equals the mix.
void PreparedTranspose::start_ramp() noexcept {
    mix_target_ = settled_mix();
    const std::uint64_t frames = std::max<std::uint64_t>(1, spec_.sample_rate_hz() / 50);
    ramp_frames_left_ = frames;
    mix_step_ = (mix_target_ - mix_) / static_cast<double>(frames);
}

void PreparedTranspose::apply_parameters(bool enabled, Shift shift) noexcept {
    if (enabled == enabled_ && shift == shift_) return;
    require_live_shift(shift);
    enabled_ = enabled;
    shift_ = shift;
    write_stream_shift();
    start_ramp();
}

void PreparedTranspose::set_enabled(bool enabled) noexcept {
    if (enabled == enabled_) return;
    require_live_shift(shift_);
    enabled_ = enabled;
    write_stream_shift();
    start_ramp();
}

void PreparedTranspose::set_shift(Shift shift) noexcept {
    if (shift == shift_) return;
    require_live_shift(shift);
    shift_ = shift;
    write_stream_shift();
    start_ramp();
}

std::expected<void, TransposeParameterError> PreparedTranspose::try_set_shift(Shift shift) noexcept {
    if (!check_live_shift(shift)) {
        return std::unexpected(TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, shift});
    }
    set_shift(shift);
    return {};
}

void PreparedTranspose::reset() noexcept {
    stream_left_.reset();
    stream_right_.reset();
    stereo_identical_ = true;
    std::fill(input_left_.begin(), input_left_.end(), 0.0f);
    std::fill(input_right_.begin(), input_right_.end(), 0.0f);
    std::fill(wet_left_.begin(), wet_left_.end(), 0.0f);
    std::fill(wet_right_.begin(), wet_right_.end(), 0.0f);
    std::fill(dry_delay_left_.begin(), dry_delay_left_.end(), 0.0f);
    std::fill(dry_delay_right_.begin(), dry_delay_right_.end(), 0.0f);
    dry_delay_index_ = 0;
    counts_ = {};
    mix_ = mix_target_ = settled_mix();
    mix_step_ = 0.0;
    ramp_frames_left_ = 0;
}

std::expected<void, TransposeProcessError> PreparedTranspose::process_planar_in_place(std::span<float> left,
                                                                                      std::span<float> right) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(TransposeProcessError::channel_length_mismatch(left.size(), right.size()));
    }
    if (left.size() > spec_.max_block_frames()) {
        return std::unexpected(TransposeProcessError::input_block_too_large(left.size(), spec_.max_block_frames()));
    }
    for (std::size_t start = 0; start < left.size(); start += TransposeSpec::k_piece_frames) {
        const std::size_t frames = std::min<std::size_t>(TransposeSpec::k_piece_frames, left.size() - start);
        process_piece(left.data() + start, right.data() + start, frames);
    }
    return {};
}

void PreparedTranspose::process_piece(float* left, float* right, std::size_t frames) noexcept {
    float* in_l = input_left_.data();
    float* in_r = input_right_.data();
    float* wet_l = wet_left_.data();
    float* wet_r = wet_right_.data();
    sanitize(left, in_l, frames, counts_.input_left);
    sanitize(right, in_r, frames, counts_.input_right);

    // memcmp compares bit patterns, so +0 and -0 differ.
    if (stereo_identical_ && std::memcmp(in_l, in_r, frames * sizeof(float)) != 0) {
        auto copied = stream_right_.copy_processing_state_from(stream_left_);
        if (!copied) platform::fatal("identically prepared stereo geometry and controls", to_string(copied.error()));
        stereo_identical_ = false;
    }

    // The two streams take turns every 128 frames (a stream's output does not
    // depend on how its input is cut): both then do the same frame's work
    // close together, and the right stream reads the window tables they share
    // while the left one has just brought them into the cache.
    constexpr std::size_t k_turn_frames = 128;
    for (std::size_t at = 0; at < frames; at += k_turn_frames) {
        const std::size_t n = std::min(k_turn_frames, frames - at);
        auto processed = stream_left_.process({in_l + at, n}, {wet_l + at, n});
        if (processed && stereo_identical_) {
            std::memcpy(wet_r + at, wet_l + at, n * sizeof(float));
        } else if (processed) {
            // The right channel takes the left one's phase offsets for the
            // partials both hold (the left stream has just processed these samples).
            processed = stream_right_.process_following(stream_left_, {in_r + at, n}, {wet_r + at, n});
        }
        if (!processed) platform::fatal("private sanitized stereo stream invariant", to_string(processed.error()));
    }

    const std::uint64_t latency = dry_delay_left_.size();
    float* delay_l = dry_delay_left_.data();
    float* delay_r = dry_delay_right_.data();
    std::uint64_t index = dry_delay_index_;
    for (std::size_t j = 0; j < frames; ++j) {
        // Read before write: the dry signal is the input delayed by exactly the latency.
        const float dry_l = delay_l[index];
        const float dry_r = delay_r[index];
        delay_l[index] = in_l[j];
        delay_r[index] = in_r[j];
        if (++index == latency) index = 0;

        bool ramping = false;
        if (ramp_frames_left_ > 0) {
            mix_ += mix_step_;
            if (--ramp_frames_left_ == 0) {
                mix_ = mix_target_;
            } else {
                ramping = true;
            }
        }

        float w_l = wet_l[j];
        float w_r = wet_r[j];
        if (!std::isfinite(w_l)) {
            w_l = 0.0f;
            count_one(counts_.output_left);
        }
        if (!std::isfinite(w_r)) {
            w_r = 0.0f;
            count_one(counts_.output_right);
        }

        if (!ramping && mix_target_ == 0.0) {
            left[j] = dry_l;
            right[j] = dry_r;
            continue;
        }
        const double dry_share = 1.0 - mix_;
        float out_l = static_cast<float>(mix_ * static_cast<double>(w_l) + dry_share * static_cast<double>(dry_l));
        float out_r = static_cast<float>(mix_ * static_cast<double>(w_r) + dry_share * static_cast<double>(dry_r));
        if (!std::isfinite(out_l)) {
            out_l = 0.0f;
            count_one(counts_.output_left);
        }
        if (!std::isfinite(out_r)) {
            out_r = 0.0f;
            count_one(counts_.output_right);
        }
        left[j] = out_l;
        right[j] = out_r;
    }
    dry_delay_index_ = index;
}

}  // namespace capo_live
