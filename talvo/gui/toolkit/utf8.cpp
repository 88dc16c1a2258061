#include "talvo/gui/toolkit/utf8.hpp"

#include "platform/utf8.hpp"

namespace talvo::gui {

char32_t next_code_point(std::string_view text, std::size_t& i) {
    const platform::Utf8Step step = platform::decode_utf8(text, i);
    i += step.valid ? step.length : 1;
    return step.code_point;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) next_code_point(text, i);
    return n;
}

}  // namespace talvo::gui
