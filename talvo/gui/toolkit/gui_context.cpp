/*
 * Runs one ImGui context through its frames and keeps the fonts and textures that go with it.
 * Between frames, fonts mark the atlas dirty and textures join an upload queue; begin_frame adds
 * waiting fonts, rebuilds a dirty atlas, puts its pixels on the same queue and opens the ImGui
 * frame, and end_frame renders and captures it. A renderer therefore has to take the uploads after
 * begin_frame to have the atlas that the frame draws with. A FontId is an index into fonts_, whose
 * entry 0 is the toolkit's built-in font.
 */
#include "talvo/gui/toolkit/gui_context.hpp"

#include <imgui.h>
#include <stb/stb_truetype.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace talvo::gui {

// Works in place and must run once per set of plain colours: 0.8 at alpha 0.5 becomes 0.4, and a
// second run would make it 0.2. This is why set_style reloads the dark colours before it adjusts
// them.
void premultiply_style_colours(ImGuiStyle& style) {
    for (ImVec4& c : style.Colors) {
        c.x *= c.w;
        c.y *= c.w;
        c.z *= c.w;
    }
}

void apply_premultiplied_dark_style(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    premultiply_style_colours(style);
}

// CreateContext does not switch to the new context when another one is current, so it is selected
// by hand for the setup. The earlier context is put back at the end, which lets an editor be
// created while another is in use.
GuiContext::GuiContext() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Tells ImGui that the renderer applies a vertex offset per draw command, so a draw list can
    // pass 65536 vertices although its indices have 16 bits.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendRendererName = "talvo-gl3";
    apply_premultiplied_dark_style(ImGui::GetStyle());
    // Entry 0 exists from here on, which is what lets font() fall back to the front of the list.
    fonts_.push_back(io.Fonts->AddFontDefault());
    // The atlas takes id 1 and registered textures start at 2; 0 stays unused and means no
    // texture.
    atlas_texture_ = TextureId{next_texture_++};
    ImGui::SetCurrentContext(previous);
}

GuiContext::~GuiContext() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(context_);
    // If the destroyed context was the current one, there is nothing left to go back to.
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

// Only the colours start afresh; sizes and spacings set by an earlier adjust stay in the style.
void GuiContext::set_style(const std::function<void(ImGuiStyle&)>& adjust) {
    make_current();
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    if (adjust) adjust(style);
    premultiply_style_colours(style);
}

void GuiContext::make_current() const { ImGui::SetCurrentContext(context_); }

std::optional<FontId> GuiContext::add_font(std::span<const std::uint8_t> ttf, float pixel_size,
                                           std::span<const GlyphRange> ranges) {
    // Written as a negated comparison so that a NaN size is refused too. The stb reader is given
    // no buffer length, so the byte count is tested before it sees the data.
    if (ttf.size() < 12 || !(pixel_size > 0.0f) || pixel_size > 512.0f) return std::nullopt;
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    // The atlas later releases this block with the toolkit's own allocator, so it has to come from
    // IM_ALLOC. Until the atlas takes it over, a failure must free it here.
    void* copy = IM_ALLOC(ttf.size());
    std::memcpy(copy, ttf.data(), ttf.size());
    // Check that the font can be read before handing it to the atlas (which
    // asserts on unreadable data).
    const int offset = stbtt_GetFontOffsetForIndex(static_cast<const unsigned char*>(copy), 0);
    stbtt_fontinfo info{};
    if (offset < 0 || !stbtt_InitFont(&info, static_cast<const unsigned char*>(copy), offset)) {
        IM_FREE(copy);
        return std::nullopt;
    }
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    const ImWchar* glyphs = nullptr;
    if (!ranges.empty()) {
        static_assert(std::is_same_v<ImWchar, std::uint16_t>);
        // The atlas keeps the raw pointer to this list until it is built. Growing glyph_ranges_
        // moves the inner vectors but not their heap buffers, so earlier pointers stay valid.
        std::vector<std::uint16_t>& list = glyph_ranges_.emplace_back();
        for (const GlyphRange& r : ranges) {
            if (r.first == 0 || r.last < r.first) continue;  // 0 would end the toolkit's list
            list.push_back(r.first);
            list.push_back(r.last);
        }
        // A range 0x20..0x7E is stored as 0x20, 0x7E, 0. If no range was usable, just the
        // terminator remains and the null pointer selects the default glyphs.
        list.push_back(0);
        if (list.size() > 1) glyphs = list.data();
    }
    ImFont* f = io.Fonts->AddFontFromMemoryTTF(copy, int(ttf.size()), pixel_size, &config, glyphs);
    if (!f) return std::nullopt;
    fonts_.push_back(f);
    atlas_dirty_ = true;
    return FontId{std::uint32_t(fonts_.size() - 1)};
}

namespace {

bool readable_font(std::span<const std::uint8_t> ttf) {
    if (ttf.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    stbtt_fontinfo info{};
    return offset >= 0 && stbtt_InitFont(&info, ttf.data(), offset) != 0;
}

}  // namespace

// ImGui locks the atlas from NewFrame to the end of the frame. This reads the current context, so
// callers make theirs current first.
bool GuiContext::atlas_locked() const { return ImGui::GetIO().Fonts->Locked; }

// An index past the end, such as the npos of a font without ranges, gives null, which the atlas
// takes as its default glyphs.
const std::uint16_t* GuiContext::glyph_list(std::size_t index) const {
    return index < glyph_ranges_.size() && glyph_ranges_[index].size() > 1 ? glyph_ranges_[index].data() : nullptr;
}

// The id is handed out before the font may exist. With only the built-in font present, the first
// queued font raises font_count_ to 2 and gets id 1; a font merged into it leaves the count at 2
// and returns id 1 again.
std::optional<FontId> GuiContext::add_static_font(std::span<const std::uint8_t> ttf, float pixel_size,
                                                  std::span<const GlyphRange> ranges, bool merge_into_previous) {
    if (!(pixel_size > 0.0f) || pixel_size > 512.0f || !readable_font(ttf)) return std::nullopt;
    make_current();
    std::size_t list_index = std::size_t(-1);
    if (!ranges.empty()) {
        list_index = glyph_ranges_.size();
        std::vector<std::uint16_t>& list = glyph_ranges_.emplace_back();
        for (const GlyphRange& r : ranges) {
            if (r.first == 0 || r.last < r.first) continue;
            list.push_back(r.first);
            list.push_back(r.last);
        }
        list.push_back(0);
    }
    // add_font does not update font_count_, so the count catches up here before an id is derived
    // from it.
    if (font_count_ < fonts_.size()) font_count_ = fonts_.size();
    if (merge_into_previous && font_count_ <= 1) return std::nullopt;  // nothing of ours to merge into
    pending_fonts_.push_back({ttf, pixel_size, list_index, merge_into_previous});
    if (!merge_into_previous) ++font_count_;
    if (!atlas_locked()) add_pending_fonts();
    return FontId{std::uint32_t(font_count_ - 1)};
}

// Needs the context current and the atlas unlocked. The queue order matters: a merging font joins
// the font added to the atlas just before it.
void GuiContext::add_pending_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    for (const PendingFont& p : pending_fonts_) {
        // The toolkit copies font data it does not own, and frees data it
        // owns. Handing the bytes over as owned avoids the copy; taking the
        // ownership back right after keeps it from freeing our static data.
        ImFontConfig config;
        config.FontDataOwnedByAtlas = true;
        config.MergeMode = p.merge;
        // Horizontal oversampling sharpens small text; large glyphs do not
        // need it and would only fill the atlas.
        if (p.pixel_size > 32.0f) config.OversampleH = 1;
        ImFont* f = io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(p.ttf.data()), int(p.ttf.size()),
                                                   p.pixel_size, &config, glyph_list(p.ranges));
        // The atlas works from its own copy of the config, so the flag is cleared on that newest
        // entry; changing the local one would have no effect.
        io.Fonts->ConfigData.back().FontDataOwnedByAtlas = false;
        // A merged font yields the font it joined, which is in fonts_ already; adding it again
        // would shift the ids handed out for later fonts.
        if (!p.merge) fonts_.push_back(f);
    }
    if (!pending_fonts_.empty()) atlas_dirty_ = true;
    pending_fonts_.clear();
    font_count_ = fonts_.size();
}

void GuiContext::set_default_font(FontId font) { default_font_ = font; }

int GuiContext::frame_number() const {
    make_current();
    return ImGui::GetFrameCount();
}

// Also covers a font that is still queued: its id lies past the end until the next frame starts.
ImFont* GuiContext::font(FontId id) const { return id.value < fonts_.size() ? fonts_[id.value] : fonts_.front(); }

// The id can be used in drawing at once; the pixels wait in the queue for the renderer.
TextureId GuiContext::register_texture(Image premultiplied) {
    const TextureId id{next_texture_++};
    uploads_.push_back({id, std::move(premultiplied), false});
    return id;
}

std::shared_ptr<void> GuiContext::find_data(std::string_view key) const {
    const auto it = data_.find(key);
    return it == data_.end() ? nullptr : it->second;
}

void GuiContext::store_data(std::string_view key, std::shared_ptr<void> data) {
    data_.insert_or_assign(std::string(key), std::move(data));
}

// Removal goes through the same queue as the upload, so a texture registered and released before a
// renderer looks is still uploaded first and dropped second. The atlas cannot be released this
// way.
void GuiContext::release_texture(TextureId id) {
    if (id.value == 0 || id == atlas_texture_) return;
    uploads_.push_back({id, {}, true});
}

std::vector<TextureUpload> GuiContext::take_texture_uploads() { return std::exchange(uploads_, {}); }

void GuiContext::begin_frame(Vec2 size, float pixels_per_point, float delta_seconds) {
    make_current();
    ImGuiIO& io = ImGui::GetIO();
    // Must come before the default font lookup, the atlas build and NewFrame: the first two need
    // the new fonts, and the last locks the atlas.
    add_pending_fonts();
    if (default_font_ && default_font_->value < fonts_.size()) io.FontDefault = fonts_[default_font_->value];
    if (atlas_dirty_) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->Build();
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        Image atlas;
        atlas.width = w;
        atlas.height = h;
        atlas.rgba.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
        // The atlas comes as white with the coverage in alpha, so a half-covered pixel (255, 255,
        // 255, 128) becomes (128, 128, 128, 128).
        premultiply(atlas);
        // A rebuild keeps the same texture id, so the new upload takes the place of the old atlas.
        io.Fonts->SetTexID(to_toolkit_texture(atlas_texture_));
        uploads_.push_back({atlas_texture_, std::move(atlas), false});
        atlas_dirty_ = false;
    }
    io.DisplaySize = ImVec2(size.x > 0.0f ? size.x : 0.0f, size.y > 0.0f ? size.y : 0.0f);
    io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
    pixels_per_point_ = pixels_per_point;
    // ImGui requires a time step above zero; a zero, negative or NaN value becomes one
    // millisecond.
    io.DeltaTime = delta_seconds > 0.0f ? delta_seconds : 1.0f / 1000.0f;
    ImGui::NewFrame();
}

DrawFrame GuiContext::end_frame(Rgba clear) {
    make_current();
    ImGui::Render();
    // ImGui's draw data lasts only until the next NewFrame, hence the capture before returning.
    return DrawFrame::capture(*ImGui::GetDrawData(), clear);
}

}  // namespace talvo::gui
