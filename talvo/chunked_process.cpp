/*
 * Walks the host's event list once, running the plug-in over the frames before a split and
 * applying the event afterwards, so a change never reaches audio ahead of it.
 */
#include "talvo/chunked_process.hpp"

#include <algorithm>

namespace talvo {

void process_chunked(Plugin& plugin, const AudioBlock& host_block, const EventList& events,
                     const ProcessContext& context, ChunkObserver* observer) noexcept {
    const std::uint32_t frames = host_block.frames;
    const std::uint32_t min_chunk = std::max<std::uint32_t>(1, plugin.info().min_chunk_frames);
    std::uint32_t start = 0;

    auto run_until = [&](std::uint32_t end) {
        AudioBlock sub = host_block;
        sub.offset = host_block.offset + start;
        sub.frames = end - start;
        plugin.run(sub, context);
        if (observer != nullptr) observer->sub_block_done(start, end - start);
        start = end;
    };

    const std::uint32_t count = events.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<ParamEvent> event = events.get(i);
        if (!event) continue;
        // Clamping to frames - 1 leaves the closing run at least one frame in a non-empty block.
        const std::uint32_t at = frames == 0 ? 0 : std::min(event->sample_offset, frames - 1);
        const bool splits = event->kind == EventKind::ParamValue && plugin.is_chunked(event->id);
        // With min_chunk 32, a change at 20 applies at 0, while one at 40 first runs frames 0 to
        // 39.
        if (splits && at > start && at - start >= min_chunk) run_until(at);
        plugin.apply_event(*event);
        if (observer != nullptr) observer->event_applied(*event);
    }
    // An empty block still gets one zero-length run, after its events.
    run_until(frames);
}

}  // namespace talvo
