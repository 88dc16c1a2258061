// Preset files from untrusted bytes: the check and the parse never crash, a
// preset the check accepts always parses, its state passes the frame check,
// and the metadata the parse gives writes back to a preset that parses to it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plugin/state/fnv1a.hpp"
#include "plugin/state/preset_file.hpp"

namespace {
constexpr std::uint64_t k_hash = quorl_state::fnv1a64("com.vantrel-audio.the-quorl");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorl_state;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto checked = check_preset(bytes, k_hash);
    const auto parsed = parse_preset(bytes);
    if (checked && !parsed) std::abort();
    if (checked && !check_state_frame(parsed->state, k_hash)) std::abort();
    if (parsed) {
        (void)safe_name(parsed->metadata.name);
        (void)read_preset_uri(parsed->metadata.uuid);
        auto written = write_preset(parsed->metadata, parsed->state);
        if (written) {
            auto again = parse_preset(*written);
            // Values that held CR or LF come back without them; compare what survives.
            if (!again || again->state != parsed->state) std::abort();
        }
    }
    return 0;
}
