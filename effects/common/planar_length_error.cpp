/*
 * Turns a refused planar block into text, with the kind deciding how the two numbers are labelled.
 */
#include "effects/common/planar_length_error.hpp"

#include "platform/text_form.hpp"

namespace orvel_effects {

std::string to_string(const PlanarLengthError& error) {
    using platform::text_fields;
    using platform::to_text;
    switch (error.kind) {
        case PlanarLengthError::Kind::ChannelLengthMismatch:
            return text_fields("ChannelLengthMismatch",
                               {{"left", to_text(error.first)}, {"right", to_text(error.second)}});
        case PlanarLengthError::Kind::BlockTooLong:
            return text_fields("BlockTooLong", {{"length", to_text(error.first)}, {"maximum", to_text(error.second)}});
    }
    // Reached only if kind holds neither enumerator; without a default, compilers can warn about
    // an unhandled kind.
    return "PlanarLengthError";
}

}  // namespace orvel_effects
