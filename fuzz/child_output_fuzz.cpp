// What a child process prints, as the editor's settings query reads it: the
// lossy decoding always gives valid UTF-8, leaves valid UTF-8 as it is and is
// its own fixed point, and the query's answers are those of its two readers
// for the decoded text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/process/child_process.hpp"
#include "platform/utf8.hpp"
#include "plugin/editor/os_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorl::editor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = platform::decode_utf8_lossy(bytes);
    if (!platform::is_valid_utf8(text)) std::abort();
    if (platform::is_valid_utf8(bytes) && text != bytes) std::abort();
    if (platform::decode_utf8_lossy(text) != text) std::abort();

    GsettingsSource source(
        [&](std::span<const std::string>, std::stop_token) -> std::optional<std::string> { return text; });
    const ViewPrefs prefs = source.query({});
    if (prefs.high_contrast != high_contrast_from_gsettings(text) ||
        prefs.reduced_motion != reduced_motion_from_gsettings(text)) {
        std::abort();
    }
    return 0;
}
