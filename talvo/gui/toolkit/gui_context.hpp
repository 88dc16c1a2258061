#pragma once

// One GUI toolkit context per editor: the ImGui context (no ini file), its
// font set with a premultiplied atlas, and the textures registered for the
// renderer. Every call makes the context current first, so several editors
// can live on one GUI thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/draw_frame.hpp"
#include "talvo/gui/toolkit/image.hpp"
#include "talvo/gui/toolkit/painter.hpp"

struct ImGuiContext;
struct ImFont;
struct ImGuiStyle;

namespace talvo::gui {

// A change for the renderer: upload `image` under `id`, or drop the texture.
struct TextureUpload {
    TextureId id;
    Image image;  // premultiplied; empty when removing
    bool remove = false;
};

// Code points first..last (both included) that a font should carry.
struct GlyphRange {
    char16_t first = 0;
    char16_t last = 0;
};

// The toolkit's dark style with every colour premultiplied, since the
// renderer blends premultiplied.
void apply_premultiplied_dark_style(ImGuiStyle& style);
void premultiply_style_colours(ImGuiStyle& style);

class GuiContext {
public:
    GuiContext();
    ~GuiContext();
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    ImGuiContext* imgui() const { return context_; }
    // Restyles: the toolkit's dark style in plain colours, then `adjust`, then
    // every colour premultiplied.
    void set_style(const std::function<void(ImGuiStyle&)>& adjust);
    void make_current() const;

    // Adds a TrueType font rasterised at `pixel_size` with the glyphs of
    // `ranges` (none: Basic Latin and Latin-1); the data is copied. Returns
    // nothing when the toolkit cannot read the font. Fonts are added between
    // frames: the atlas is rebuilt at the next frame's start.
    std::optional<FontId> add_font(std::span<const std::uint8_t> ttf, float pixel_size,
                                   std::span<const GlyphRange> ranges = {});
    // Adds a font whose bytes stay where they are (static data that outlives
    // the context): nothing is copied. With `merge_into_previous`, its glyphs
    // fill only what the previously added font lacks, and the id of that font
    // is returned. Allowed at any time: inside a frame the font is queued and
    // joins the atlas at the start of the next frame (until then its id draws
    // with the default font).
    std::optional<FontId> add_static_font(std::span<const std::uint8_t> ttf, float pixel_size,
                                          std::span<const GlyphRange> ranges, bool merge_into_previous = false);
    // The font the toolkit itself draws with (tooltips, its own widgets).
    void set_default_font(FontId font);
    // The toolkit's cumulative frame number (1 in the first frame) and the
    // current frame's pixels per point.
    int frame_number() const;
    float pixels_per_point() const { return pixels_per_point_; }

    // The toolkit font behind an id; unknown ids give the default font.
    ImFont* font(FontId id) const;
    std::span<ImFont* const> fonts() const { return fonts_; }
    // Which font serves a family (the default font until set).
    void set_family(FontFamily family, FontId font) { families_[std::size_t(family)] = font; }
    FontId family(FontFamily family) const { return families_[std::size_t(family)]; }
    std::array<FontId, k_font_family_count> families() const { return families_; }

    TextureId register_texture(Image premultiplied);
    void release_texture(TextureId id);
    // Uploads not yet handed to a renderer, oldest first (the font atlas
    // included after it was built).
    std::vector<TextureUpload> take_texture_uploads();

    // What users of the context keep with it (caches, markers), under keys
    // of their own; it lives as long as the context.
    std::shared_ptr<void> find_data(std::string_view key) const;
    void store_data(std::string_view key, std::shared_ptr<void> data);

    // Starts a frame of `size` points; `delta_seconds` is the time since the
    // last frame. Input must be fed to the toolkit's IO before this.
    void begin_frame(Vec2 size, float pixels_per_point, float delta_seconds);
    // Ends the frame and copies its draw lists.
    DrawFrame end_frame(Rgba clear);

private:
    ImGuiContext* context_ = nullptr;
    std::vector<ImFont*> fonts_;
    std::vector<std::vector<std::uint16_t>> glyph_ranges_;  // zero-terminated, alive as long as the atlas
    std::array<FontId, k_font_family_count> families_{};
    TextureId atlas_texture_{};
    bool atlas_dirty_ = true;
    std::uint32_t next_texture_ = 1;
    std::vector<TextureUpload> uploads_;
    std::map<std::string, std::shared_ptr<void>, std::less<>> data_;
    struct PendingFont {
        std::span<const std::uint8_t> ttf;
        float pixel_size;
        std::size_t ranges;  // index into glyph_ranges_, or npos for the default glyphs
        bool merge;
    };
    std::vector<PendingFont> pending_fonts_;
    std::optional<FontId> default_font_;
    float pixels_per_point_ = 1.0f;
    std::size_t font_count_ = 0;  // fonts_ plus the queued ones that make a font of their own
    bool atlas_locked() const;
    const std::uint16_t* glyph_list(std::size_t index) const;
    void add_pending_fonts();
};

}  // namespace talvo::gui
