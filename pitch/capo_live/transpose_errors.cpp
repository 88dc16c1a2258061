/*
 * Turns each refusal into text: the kind picks the name, and the numbers stored in the error
 * become its arguments. The plain type name after each switch is returned only for a kind value
 * that matches no enumerator.
 */
#include "pitch/capo_live/transpose_errors.hpp"

#include "platform/text_form.hpp"

namespace capo_live {

using platform::text_fields;
using platform::text_single;
using platform::to_text;

std::string to_string(const TransposePrepareError& error) {
    switch (error.kind) {
        case TransposePrepareError::Kind::UnsupportedSampleRate:
            return text_single("UnsupportedSampleRate", to_text(error.value));
        case TransposePrepareError::Kind::UnsupportedMaximumBlockFrames:
            return text_single("UnsupportedMaximumBlockFrames", to_text(error.value));
    }
    return "TransposePrepareError";
}

std::string to_string(const TransposeParameterError& error) {
    switch (error.kind) {
        case TransposeParameterError::Kind::ShiftOutsideRange:
            // Shift is an 8-bit integer, which common libraries define as a character type;
            // widening it to int makes -13 reach to_text as a number.
            return text_single("ShiftOutsideRange", to_text(static_cast<int>(error.shift)));
    }
    return "TransposeParameterError";
}

std::string to_string(const TransposeProcessError& error) {
    switch (error.kind) {
        case TransposeProcessError::Kind::ChannelLengthMismatch:
            // The meaning of first and second depends on the kind, so these labels must follow the
            // order in which the error's factory functions fill them.
            return text_fields("ChannelLengthMismatch",
                               {{"left_frames", to_text(error.first)}, {"right_frames", to_text(error.second)}});
        case TransposeProcessError::Kind::InputBlockTooLarge:
            return text_fields("InputBlockTooLarge", {{"input_frames", to_text(error.first)},
                                                      {"maximum_block_frames", to_text(error.second)}});
    }
    return "TransposeProcessError";
}

}  // namespace capo_live
