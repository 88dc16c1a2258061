// Model files from untrusted bytes: the JSON layer never crashes, a tree it
// reads writes back to text that reads to the same tree (and writes to the
// same text), and the model reader never crashes on UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nam/tubenet/model.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto tree = platform::parse_json(text);
    if (tree) {
        const std::string written = platform::write_json(*tree);
        const auto again = platform::parse_json(written);
        if (!again || !(*again == *tree)) std::abort();
        if (platform::write_json(*again) != written) std::abort();
    }
    if (platform::is_valid_utf8(text)) {
        const auto model = tubenet::NamModel::from_json_str(text);
        if (model)
            (void)model->metadata_typed();
        else
            (void)to_string(model.error());
    }
    return 0;
}
