/*
 * Sizes delay rings and puts the two shared error values into words.
 */
#include "effects/amp_chain/values.hpp"

#include "platform/text_form.hpp"

namespace orvel_full_dsp {

std::size_t delay_ring_length(std::uint32_t sample_rate_hz, float longest_ms) noexcept {
    // The product is formed in double and rounded up before the 2 is added: 1.5 ms at 44100 Hz is
    // 66.15, giving 67 + 2 = 69.
    return static_cast<std::size_t>(
               std::ceil(static_cast<double>(sample_rate_hz) * static_cast<double>(longest_ms) / 1000.0)) +
           2;
}

std::string to_string(const LaneCountError& error) {
    return platform::text_single("UnsupportedLanes", platform::to_text(error.lanes));
}

std::string to_string(const MonoBlockTooLongError& error) {
    return platform::text_fields(
        "BlockTooLong", {{"length", platform::to_text(error.length)}, {"maximum", platform::to_text(error.maximum)}});
}

}  // namespace orvel_full_dsp
