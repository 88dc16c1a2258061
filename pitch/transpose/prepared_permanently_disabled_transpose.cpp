/*
 * Passes stereo blocks through in place without changing pitch, optionally delayed. Both size
 * checks come before the loop, so a refused block leaves samples, delay and counts untouched.
 * Delay contents and counts carry over between blocks until reset.
 */
#include "pitch/transpose/prepared_permanently_disabled_transpose.hpp"

#include "pitch/transpose/transpose_storage.hpp"

namespace orvel_transpose {

PreparedPermanentlyDisabledTranspose::PreparedPermanentlyDisabledTranspose(const TransposeSpec& spec, bool with_delay)
    : spec_(spec) {
    // The delay is created only here, so whether one exists stays fixed, and reset empties it
    // without removing it.
    if (with_delay) delay_.emplace(spec.analysis_frames());
}

std::expected<void, TransposeProcessError> PreparedPermanentlyDisabledTranspose::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (left.size() != right.size()) {
        return std::unexpected(TransposeProcessError::channel_length_mismatch(left.size(), right.size()));
    }
    if (left.size() > spec_.max_block_frames()) {
        return std::unexpected(TransposeProcessError::input_block_too_large(left.size(), spec_.max_block_frames()));
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        float l = sanitized(left[i], counts_.input_left);
        float r = sanitized(right[i], counts_.input_right);
        if (delay_) delay_->exchange(l, r);
        // Filtered again after the delay, with separate counters, so input and output replacements
        // can be told apart.
        left[i] = sanitized(l, counts_.output_left);
        right[i] = sanitized(r, counts_.output_right);
    }
    return {};
}

void PreparedPermanentlyDisabledTranspose::reset() noexcept {
    if (delay_) delay_->clear();
    counts_ = {};
}

}  // namespace orvel_transpose
