// Host state frames from untrusted bytes: the bounded check never crashes,
// the reader reads exactly the frames the check accepts as this plug-in's,
// and every frame it reads is written back to the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plugin/state/fnv1a.hpp"
#include "plugin/state/state_frame.hpp"

namespace {
constexpr std::uint64_t k_hash = quorl_state::fnv1a64("com.vantrel-audio.the-quorl");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorl_state;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)check_persist_blob(bytes);

    const auto owner = check_state_frame(bytes, k_hash);
    const auto recall = read_state_frame(bytes, k_hash);
    const bool ours = owner.has_value() && *owner == FrameOwner::ThisPlugin;
    if (ours != recall.has_value()) std::abort();

    // Under another expected hash the same frame belongs to another plug-in.
    const auto other = check_state_frame(bytes, k_hash ^ 1);
    if (owner.has_value() != other.has_value()) std::abort();
    if (ours && *other != FrameOwner::OtherPlugin) std::abort();

    if (recall) {
        const std::span<const std::uint8_t> custom =
            recall->custom ? std::span<const std::uint8_t>(*recall->custom) : std::span<const std::uint8_t>();
        const auto written = write_state_frame(k_hash, recall->values, custom, recall->persist);
        if (!written) std::abort();
        // A frame without the persisted section comes back with an empty one.
        const bool same = written->size() >= size && std::equal(bytes.begin(), bytes.end(), written->begin());
        const std::size_t extra = written->size() - size;
        if (!same || (extra != 0 && extra != 8)) std::abort();
    }
    return 0;
}
