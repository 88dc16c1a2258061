/*
 * Unpacks the published note word into a reading for display.
 */
#include "plugin/lib/live_note.hpp"

#include "platform/text_form.hpp"

namespace quorl {

std::string to_string(const NoteReading& reading) {
    return platform::text_fields(
        "NoteReading", {{"note", platform::to_text(reading.note)}, {"cents", platform::to_text(reading.cents)}});
}

std::optional<NoteReading> LiveNote::get() const noexcept {
    // One load supplies both fields, so note and cents belong together: 17792 is 69 × 256 + 128,
    // giving note 69 and cents 0.
    const std::uint32_t word = this->word();
    if (word == k_no_note) return std::nullopt;
    return NoteReading{static_cast<std::int32_t>(word >> 8), static_cast<std::int32_t>(word & 0xFFu) - 128};
}

}  // namespace quorl
