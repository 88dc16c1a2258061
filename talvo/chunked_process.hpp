#pragma once

// Sample-accurate parameter changes: a host block is split at the position of
// every value change of a chunked parameter and the plug-in runs once per
// sub-block, with each event applied at the start of the sub-block it falls in.
// A split never makes a sub-block shorter than the identity's
// `min_chunk_frames` (at least 1): a change closer than that to the current
// sub-block's start applies at that start. Only the last sub-block of a host
// block may be shorter.

#include <cstdint>

#include "talvo/audio_block.hpp"
#include "talvo/param_event.hpp"
#include "talvo/plugin.hpp"

namespace talvo {

// Lets an adapter follow the splitting (audio thread, never allocates).
class ChunkObserver {
public:
    virtual void event_applied(const ParamEvent& event) noexcept = 0;
    // After each run; offset is relative to the host block.
    virtual void sub_block_done(std::uint32_t offset, std::uint32_t frames) noexcept = 0;

protected:
    ~ChunkObserver() = default;
};

// Events past the end of the block count as falling on its last frame.
void process_chunked(Plugin& plugin, const AudioBlock& host_block, const EventList& events,
                     const ProcessContext& context, ChunkObserver* observer = nullptr) noexcept;

}  // namespace talvo
