/*
 * Loads the kit's fonts into a GUI context and selects them as its families. Both go through
 * add_embedded with the same size and glyph ranges, and the ids it returns are what set_family
 * needs, so adding comes first.
 */
#include "widgets/kit_fonts.hpp"

#include "assets/embedded/dejavu_sans.hpp"
#include "assets/embedded/dejavu_sans_mono.hpp"
#include "platform/fatal.hpp"

namespace vantrel_amp_ui {
namespace {

using talvo::gui::FontFamily;
using talvo::gui::FontId;
using talvo::gui::GlyphRange;

constexpr GlyphRange k_kit_glyphs[] = {
    {0x0020, 0x024F},  // Basic Latin to Latin Extended-B
    {0x0370, 0x03FF},  // Greek
    {0x0400, 0x04FF},  // Cyrillic
    {0x2010, 0x205E},  // general punctuation: dashes, quotes, ellipsis
    {0x2212, 0x2212},  // minus sign
    {0xFFFD, 0xFFFD},  // the replacement character malformed text shows
};

FontId add_embedded(talvo::gui::GuiContext& context, std::span<const std::uint8_t> ttf, const char* name) {
    const auto font = context.add_font(ttf, k_kit_font_pixels, k_kit_glyphs);
    // Ends in platform::fatal, so callers get a plain FontId and have no error to handle; the name
    // tells which font failed.
    if (!font) platform::fatal("embedded kit font must be readable", name);
    return *font;
}

}  // namespace

KitFonts install_kit_fonts(talvo::gui::GuiContext& context) {
    const KitFonts fonts{add_embedded(context, quorl_assets::dejavu_sans(), "DejaVuSans.ttf"),
                         add_embedded(context, quorl_assets::dejavu_sans_mono(), "DejaVuSansMono.ttf")};
    // Widgets ask for a family, not a font id, so this is what makes their text use these fonts.
    context.set_family(FontFamily::Proportional, fonts.proportional);
    context.set_family(FontFamily::Monospace, fonts.monospace);
    return fonts;
}

}  // namespace vantrel_amp_ui
