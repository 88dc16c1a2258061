#include "effects/amp_chain/values.hpp"

#include "platform/text_form.hpp"

namespace orvel_full_dsp {

std::string to_string(const LaneCountError& error) {
    return platform::text_single("UnsupportedLanes", platform::to_text(error.lanes));
}

std::string to_string(const MonoBlockTooLongError& error) {
    return platform::text_fields("BlockTooLong", {{"length", platform::to_text(error.length)},
                                                   {"maximum", platform::to_text(error.maximum)}});
}

}  // namespace orvel_full_dsp
