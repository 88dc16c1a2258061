/*
 * Bakes two typefaces at a ladder of pixel sizes into the toolkit's context and picks the rung
 * that suits a given text. install_fonts does its work once per context and stores the font ids in
 * the context's data under one key, from which display and proportional read them back. The ids
 * are handed out only in frames later than the installing one; until then both functions fall back
 * to the context's proportional family.
 */
#include "plugin/editor/fonts.hpp"

#include <memory>
#include <string_view>

#include "assets/embedded/cinzel_regular.hpp"
#include "assets/embedded/dejavu_sans.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace quorl::editor {
namespace tg = talvo::gui;

namespace {

// installed_fonts casts whatever lies under this key to EditorFonts without a check, so nothing of
// another type may be stored here.
constexpr std::string_view k_fonts_key = "quorl.editor.fonts";

// Latin-1, the minus sign (step labels, "−3 st") and the replacement character.
constexpr tg::GlyphRange k_all_glyphs[] = {{0x0020, 0x00FF}, {0x2212, 0x2212}, {0xFFFD, 0xFFFD}};
// What the editor draws large: note names and octaves, cents, the title and
// captions, step readouts ("−12 st"): ASCII letters, digits and signs.
constexpr tg::GlyphRange k_large_glyphs[] = {{0x0020, 0x0020}, {0x0023, 0x0023}, {0x002B, 0x002E}, {0x0030, 0x0039},
                                             {0x0041, 0x005A}, {0x0061, 0x007A}, {0x2212, 0x2212}, {0xFFFD, 0xFFFD}};
// The kit's own text (7–16 points at up to two pixels per point) uses this rung.
constexpr float k_kit_pixels = 32.0f;

tg::FontId add(tg::GuiContext& context, std::span<const std::uint8_t> ttf, float pixels,
               std::span<const tg::GlyphRange> glyphs, bool merge, std::string_view name) {
    const auto font = context.add_static_font(ttf, pixels, glyphs, merge);
    if (!font) platform::fatal("embedded editor font must be readable", name);
    return *font;
}

}  // namespace

// The rungs ascend, so the first that fits is the smallest: 24 points at 2 pixels per point need
// 48 pixels and get index 6 (58). Above 196 pixels the last rung serves.
std::size_t rung_for(float pixels) {
    for (std::size_t i = 0; i < k_font_rungs.size(); ++i)
        if (k_font_rungs[i] >= pixels) return i;
    return k_font_rungs.size() - 1;
}

const EditorFonts* installed_fonts(const tg::GuiContext& context) {
    return static_cast<const EditorFonts*>(context.find_data(k_fonts_key).get());
}

void install_fonts(tg::Ui& ui) {
    tg::GuiContext& context = ui.context();
    if (installed_fonts(context)) return;
    auto fonts = std::make_shared<EditorFonts>();
    fonts->installed_in_frame = context.frame_number();
    for (std::size_t i = 0; i < k_font_rungs.size(); ++i) {
        const float px = k_font_rungs[i];
        const std::span<const tg::GlyphRange> glyphs =
            i < k_first_large_rung ? std::span<const tg::GlyphRange>(k_all_glyphs) : k_large_glyphs;
        fonts->display[i] = add(context, quorl_assets::cinzel_regular(), px, glyphs, false, "Cinzel-Regular.ttf");
        // The id from the Cinzel call above stands for the merged face, so the id returned here is
        // dropped.
        add(context, quorl_assets::dejavu_sans(), px, glyphs, true, "DejaVuSans.ttf");
        fonts->proportional[i] = add(context, quorl_assets::dejavu_sans(), px, glyphs, false, "DejaVuSans.ttf");
    }
    // 32 pixels select the 35-pixel rung, index 4. That is below k_first_large_rung, so the
    // toolkit's own text has the full Latin-1 set.
    const tg::FontId kit = fonts->proportional[rung_for(k_kit_pixels)];
    context.set_family(tg::FontFamily::Proportional, kit);
    context.set_default_font(kit);
    context.store_data(k_fonts_key, fonts);
    ui.request_repaint_after(0.0f);
}

namespace {

bool usable(const EditorFonts* fonts, const tg::GuiContext& context) {
    // Strictly greater, so the frame that installs the fonts still draws with the fallback.
    return fonts != nullptr && context.frame_number() > fonts->installed_in_frame;
}

}  // namespace

FontRef display(tg::Ui& ui, float size) {
    const EditorFonts* fonts = installed_fonts(ui.context());
    if (usable(fonts, ui.context())) return {fonts->display[rung_for(size * ui.pixels_per_point())], size};
    return {ui.context().family(tg::FontFamily::Proportional), size};
}

FontRef proportional(tg::Ui& ui, float size) {
    const EditorFonts* fonts = installed_fonts(ui.context());
    if (usable(fonts, ui.context())) return {fonts->proportional[rung_for(size * ui.pixels_per_point())], size};
    return {ui.context().family(tg::FontFamily::Proportional), size};
}

}  // namespace quorl::editor
