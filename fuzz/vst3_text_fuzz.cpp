// Host text at the VST3 boundary: a UTF-16 field of any capacity converts to
// valid UTF-8 that never reads past the field, and text without unpaired
// surrogates converts back to the same code units when the field holds it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "talvo/vst3/text16.hpp"

namespace {

bool well_paired(const std::vector<char16_t>& units) {
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        const char16_t u = units[i];
        if (u >= 0xd800 && u <= 0xdbff) {
            if (i + 1 >= units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff) return false;
            ++i;
        } else if (u >= 0xdc00 && u <= 0xdfff) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the field: ASan reports any read past it.
    std::vector<char16_t> field(size / 2);
    if (!field.empty()) std::memcpy(field.data(), data, field.size() * sizeof(char16_t));
    const std::string text = talvo::vst3::utf16_to_utf8(field.data(), field.size());
    if (!platform::is_valid_utf8(text)) std::abort();

    if (!well_paired(field)) return 0;
    std::size_t length = 0;
    while (length < field.size() && field[length] != 0) ++length;
    std::vector<char16_t> back(length + 1, u'\xffff');
    talvo::vst3::copy_utf16(back, text);
    if (!std::equal(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(length), back.begin()) ||
        back[length] != 0) {
        std::abort();
    }
    return 0;
}
