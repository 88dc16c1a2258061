/*
 * Flattens the toolkit's draw lists into one vertex array, one index array and one command list.
 * Each command's offsets are rebased from its own list to the joined arrays, and the resulting
 * frame holds copies, not pointers into the toolkit's buffers.
 */
#include "talvo/gui/toolkit/draw_frame.hpp"

#include <imgui.h>

#include <cstdint>

namespace talvo::gui {

void* to_toolkit_texture(TextureId id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id.value)); }

TextureId from_toolkit_texture(void* handle) {
    // Keeps the low 32 bits of the handle, which undoes the widening in to_toolkit_texture.
    return TextureId{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle))};
}

DrawFrame DrawFrame::capture(const ImDrawData& data, Rgba clear) {
    static_assert(sizeof(ImDrawIdx) == sizeof(std::uint16_t), "the renderer expects 16-bit indices");
    DrawFrame frame;
    frame.origin = {data.DisplayPos.x, data.DisplayPos.y};
    frame.size = {data.DisplaySize.x, data.DisplaySize.y};
    frame.pixels_per_point = {data.FramebufferScale.x, data.FramebufferScale.y};
    frame.clear = clear;
    frame.vertices.reserve(std::size_t(data.TotalVtxCount));
    frame.indices.reserve(std::size_t(data.TotalIdxCount));
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // Both bases must be read before this list's data is appended. If earlier lists hold 100
        // vertices and 150 indices, a command with IdxOffset 6 and VtxOffset 0 gets first_index
        // 156 and base_vertex 100.
        const auto vertex_base = std::uint32_t(frame.vertices.size());
        const auto index_base = std::uint32_t(frame.indices.size());
        for (const ImDrawVert& v : list.VtxBuffer) {
            std::uint32_t colour = v.col;
            if ((colour & IM_COL32_A_MASK) == 0) colour = 0;
            frame.vertices.push_back({{v.pos.x, v.pos.y}, {v.uv.x, v.uv.y}, colour});
        }
        // Indices are copied unchanged and stay relative to their own list; base_vertex makes up
        // the difference, so they fit in 16 bits even when the joined vertex array is larger.
        frame.indices.insert(frame.indices.end(), list.IdxBuffer.begin(), list.IdxBuffer.end());
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // Callback commands are dropped without being called, as are commands that draw
            // nothing.
            if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
            const Rect clip{{cmd.ClipRect.x - frame.origin.x, cmd.ClipRect.y - frame.origin.y},
                            {cmd.ClipRect.z - frame.origin.x, cmd.ClipRect.w - frame.origin.y}};
            frame.commands.push_back({clip, from_toolkit_texture(cmd.TextureId), index_base + cmd.IdxOffset,
                                      cmd.ElemCount, vertex_base + cmd.VtxOffset});
        }
    }
    return frame;
}

}  // namespace talvo::gui
