/*
 * Runs twelve pitch-drop streams per channel beside a delayed dry copy and writes their weighted
 * sum back in place. A block is cut into pieces; for each piece the non-finite samples are zeroed
 * into the input buffers, both drop sets process those buffers, and the frames are then mixed one
 * by one. The setters only choose a weight target and a step per frame, and the weights themselves
 * move while frames are processed. Because the streams keep running whatever is selected, a change
 * fades into a stream that already has its history.
 */
#include "pitch/capo_candidate/prepared_transpose.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/saturating.hpp"

namespace capo_candidate {

namespace {

constexpr std::size_t k_piece = TransposeSpec::k_piece_frames;

// try_set_shift tests the range first and returns an error, so this stop is reached only through
// prepare and the other setters.
void require_live_shift(Shift shift) noexcept {
    auto checked = capo_live::check_live_shift(shift);
    if (!checked) platform::fatal("validated compatibility shift", to_string(checked.error()));
}

void count_one(std::uint64_t& counter) noexcept { counter = platform::saturating_add(counter, 1); }

// Copies a piece, replacing NaN and infinities by 0 and counting them.
void sanitize(const float* in, float* out, std::size_t frames, std::uint64_t& counter) noexcept {
    for (std::size_t j = 0; j < frames; ++j) {
        if (std::isfinite(in[j])) {
            out[j] = in[j];
        } else {
            out[j] = 0.0f;
            count_one(counter);
        }
    }
}

// The hop offset of a channel's drops (0 left, 1 right): the right channel's
// frames fall half a hop after the left's.
std::uint64_t channel_hop_offset(const TransposeSpec& settings, std::size_t channel) noexcept {
    return channel == 0 ? 0 : settings.hop_frames() / 2;
}

// The drops of one channel on the transposer's geometry.
orvel_capo::PreparedCapoDropSet prepare_drops(const TransposeSpec& settings, std::size_t channel) {
    const orvel_capo::CapoStreamConfig& base = settings.stream_config();
    // The output buffers are laid out in strides of k_piece, so the drop sets must be built for
    // that same block size; a mismatch stops the program here instead of during processing.
    if (!supported_candidate_rate(settings.sample_rate_hz()) || base.hop_frames == 0 ||
        base.max_block_frames != k_piece) {
        platform::fatal("validated candidate geometry", orvel_capo::to_string(base));
    }
    auto drops = orvel_capo::PreparedCapoDropSet::prepare_with_hop_offset(base, channel_hop_offset(settings, channel));
    if (!drops) platform::fatal("candidate preparation storage", to_string(drops.error()));
    return std::move(*drops);
}

}  // namespace

PreparedTranspose PreparedTranspose::prepare(const TransposeSpec& settings, bool enabled, Shift shift) {
    require_live_shift(shift);
    return PreparedTranspose(settings, enabled, shift);
}

PreparedTranspose::PreparedTranspose(const TransposeSpec& settings, bool enabled, Shift shift)
    : settings_(settings),
      left_(prepare_drops(settings, 0)),
      right_(prepare_drops(settings, 1)),
      enabled_(enabled),
      shift_(shift) {
    dry_left_.assign(settings.latency_frames(), 0.0f);
    dry_right_.assign(settings.latency_frames(), 0.0f);
    input_left_.assign(k_piece, 0.0f);
    input_right_.assign(k_piece, 0.0f);
    outputs_left_.assign(k_streams * k_piece, 0.0f);
    outputs_right_.assign(k_streams * k_piece, 0.0f);
    // Starts settled on the selection, without a ramp. selection() reads enabled_ and shift_,
    // which the initializer list has already set.
    current_ = target_ = selection();
}

// One weight is 1 and the rest are 0: enabled with shift -5 sets index 5. Disabled at any shift
// and enabled at shift 0 both set index 0.
PreparedTranspose::Weights PreparedTranspose::selection() const noexcept {
    Weights w{};
    w[enabled_ ? static_cast<std::size_t>(-static_cast<int>(shift_)) : 0] = 1.0;
    return w;
}

void PreparedTranspose::apply_parameters(bool enabled, Shift shift) noexcept {
    require_live_shift(shift);
    if (enabled == enabled_ && shift == shift_) return;
    enabled_ = enabled;
    shift_ = shift;
    const Weights next = selection();
    // A new shift while disabled is stored but selects the same weights, so no ramp starts and a
    // running one goes on.
    if (next == target_) return;
    target_ = next;
    const std::uint64_t ramp = settings_.ramp_frames();
    const double frames = static_cast<double>(ramp);
    // The step is taken from the current weights, not from the old target, so a change in the
    // middle of a ramp causes no jump. From index 5 to index 7 over 960 frames the steps are
    // -1/960 and +1/960.
    for (std::size_t i = 0; i < k_weights; ++i) step_[i] = (target_[i] - current_[i]) / frames;
    ramp_left_ = ramp;
}

void PreparedTranspose::set_enabled(bool enabled) noexcept { apply_parameters(enabled, shift_); }

void PreparedTranspose::set_shift(Shift shift) noexcept { apply_parameters(enabled_, shift); }

std::expected<void, TransposeParameterError> PreparedTranspose::try_set_shift(Shift shift) noexcept {
    if (!capo_live::check_live_shift(shift)) {
        return std::unexpected(TransposeParameterError{TransposeParameterError::Kind::ShiftOutsideRange, shift});
    }
    set_shift(shift);
    return {};
}

void PreparedTranspose::reset() noexcept {
    left_.reset();
    right_.reset();
    std::fill(dry_left_.begin(), dry_left_.end(), 0.0f);
    std::fill(dry_right_.begin(), dry_right_.end(), 0.0f);
    dry_index_ = 0;
    std::fill(input_left_.begin(), input_left_.end(), 0.0f);
    std::fill(input_right_.begin(), input_right_.end(), 0.0f);
    std::fill(outputs_left_.begin(), outputs_left_.end(), 0.0f);
    std::fill(outputs_right_.begin(), outputs_right_.end(), 0.0f);
    // A ramp in progress is dropped: the weights land on the stored selection at once.
    current_ = target_ = selection();
    step_ = {};
    ramp_left_ = 0;
    counts_ = {};
}

std::expected<void, TransposeProcessError> PreparedTranspose::process_planar_in_place(std::span<float> left,
                                                                                      std::span<float> right) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(TransposeProcessError::channel_length_mismatch(left.size(), right.size()));
    }
    if (left.size() > settings_.max_block_frames()) {
        return std::unexpected(TransposeProcessError::input_block_too_large(left.size(), settings_.max_block_frames()));
    }
    // With pieces of 1024, a block of 2500 frames runs as 1024, 1024 and 452. An empty block runs
    // no piece and succeeds.
    for (std::size_t at = 0; at < left.size(); at += k_piece) {
        process_piece(left.data() + at, right.data() + at, std::min(k_piece, left.size() - at));
    }
    return {};
}

void PreparedTranspose::process_piece(float* left, float* right, std::size_t frames) noexcept {
    sanitize(left, input_left_.data(), frames, counts_.input_left);
    sanitize(right, input_right_.data(), frames, counts_.input_right);

    // Called even while only the dry signal is heard, as a skipped piece would leave a gap in the
    // streams' history.
    left_.process(std::span<const float>(input_left_.data(), frames), outputs_left_, k_piece);
    right_.process(std::span<const float>(input_right_.data(), frames), outputs_right_, k_piece);

    const std::size_t n = dry_left_.size();
    for (std::size_t j = 0; j < frames; ++j) {
        // The old sample is read before the new one takes its slot, which makes the delay exactly
        // n frames.
        const float dry_l = dry_left_[dry_index_];
        const float dry_r = dry_right_[dry_index_];
        dry_left_[dry_index_] = input_left_[j];
        dry_right_[dry_index_] = input_right_[j];
        dry_index_ = dry_index_ + 1 == n ? 0 : dry_index_ + 1;

        advance_ramp();
        // Selected weights are exactly 0 or 1, so the comparison with 1.0 is exact. Settled dry
        // output bypasses the mix, and non-finite stream samples are not counted then.
        if (ramp_left_ == 0 && target_[0] == 1.0) {
            left[j] = dry_l;
            right[j] = dry_r;
            continue;
        }
        left[j] = mix(dry_l, outputs_left_.data(), j, counts_.output_left);
        right[j] = mix(dry_r, outputs_right_.data(), j, counts_.output_right);
    }
}

void PreparedTranspose::advance_ramp() noexcept {
    if (ramp_left_ == 0) return;
    for (std::size_t i = 0; i < k_weights; ++i) current_[i] += step_[i];
    // Copying the target removes the rounding error of the summed steps, so that unselected
    // streams end at exactly 0.
    if (--ramp_left_ == 0) current_ = target_;
}

float PreparedTranspose::mix(double dry, const float* outputs, std::size_t frame,
                             std::uint64_t& counter) const noexcept {
    double sum = current_[0] * dry;
    for (std::size_t k = 1; k < k_weights; ++k) {
        const float v = outputs[(k - 1) * k_piece + frame];
        // Skipped even at weight 0, since 0 times NaN or infinity is NaN and would spoil the sum.
        // One frame can count several streams.
        if (!std::isfinite(v)) {
            count_one(counter);
            continue;
        }
        sum += current_[k] * static_cast<double>(v);
    }
    const auto y = static_cast<float>(sum);
    if (!std::isfinite(y)) {
        count_one(counter);
        return 0.0f;
    }
    return y;
}

}  // namespace capo_candidate
