// Sheets of the switch module: lamps, lamp buttons and footswitches.

#include <limits>
#include <memory>

#include "tools/widget_gallery/gallery.hpp"
#include "widgets/switch.hpp"

namespace widget_gallery {
namespace {

using vantrel_amp_ui::Footswitch;
using vantrel_amp_ui::lamp_button;
using vantrel_amp_ui::paint_lamp;

// The level goes to paint_lamp unchanged, so the cells for 5 and NaN show how the painter itself
// treats such input.
Cell lamp(std::string caption, Skin skin, float level, float radius = 18.0f) {
    return {std::move(caption), [skin, level, radius](Ui& ui, GestureSink&, const Rect& area) {
                paint_lamp(ui.painter(), area.center().x, area.center().y, radius, level, skin);
            }};
}

// A lamp button whose state follows its own activations, as a host would.
Cell button(std::string caption, Skin skin, bool on, std::vector<Step> script, float scale = 1.0f) {
    // The state is shared by all copies of the cell's function and outlives each frame, so a click
    // stays in effect for the rest of the script.
    auto state = std::make_shared<bool>(on);
    return {std::move(caption),
            [skin, state, scale](Ui& ui, GestureSink& sink, const Rect& area) {
                const Vec2 c = area.center();
                // Grows about the centre with the scale, so the centre the scripts aim at stays
                // inside it. At scale 1 it measures 60 by 40.
                const Rect r{{c.x - 30 * scale, c.y - 20 * scale}, {c.x + 30 * scale, c.y + 20 * scale}};
                const auto result = lamp_button(ui, r, scale, skin, 17, "Reverb", *state, sink);
                // new_state holds a value only when the button was activated in this frame. The
                // button has already been shown with the old state by then, and the next frame
                // passes the new one.
                if (result.new_state) *state = *result.new_state;
            },
            std::move(script)};
}

// Works like button, with a footswitch built anew each frame from the stored state.
Cell stomp(std::string caption, Skin skin, bool on, std::vector<Step> script) {
    auto state = std::make_shared<bool>(on);
    return {std::move(caption),
            [skin, state](Ui& ui, GestureSink& sink, const Rect& area) {
                const Vec2 c = area.center();
                const Footswitch fs{"DRIVE", 23, *state};
                // The rectangle is 90 by 180. Its height is repeated in footswitch_sheet, where
                // the pointer position is worked out, so change the two together.
                const auto result = fs.show(ui, {{c.x - 45, c.y - 90}, {c.x + 45, c.y + 90}}, 1.0f, skin, sink);
                if (result.new_state) *state = *result.new_state;
            },
            std::move(script)};
}

// The centre of a cell's widget area (cells of the sheet's size).
Vec2 centre_of(Vec2 cell) { return {cell.x * 0.5f, (cell.y - 16.0f + 6.0f) * 0.5f}; }

}  // namespace

Sheet lamp_sheet(const GalleryKit& kit) {
    const Skin skin = editor_skin();
    const Skin tex = textured_skin(kit);
    const Skin hc = high_contrast_skin();
    // Every comparison with NaN is false, so this level can slip past a plain range check. The
    // cell makes visible what the lamp does with it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The textured levels 0.49 and 0.5 lie just on either side of one half, so a change of picture
    // at that point shows up between neighbouring cells. The last lamp is a third of the usual
    // radius, to show the drawing at small size.
    return {"lamp",
            {110, 90},
            6,
            {
                lamp("level 0", skin, 0.0f),
                lamp("level 0.25", skin, 0.25f),
                lamp("level 0.5", skin, 0.5f),
                lamp("level 0.75", skin, 0.75f),
                lamp("level 1", skin, 1.0f),
                lamp("level 5", skin, 5.0f),
                lamp("level NaN (off)", skin, nan),
                lamp("textured, 0.49", tex, 0.49f),
                lamp("textured, 0.5", tex, 0.5f),
                lamp("high contrast, 0", hc, 0.0f),
                lamp("high contrast, 1", hc, 1.0f),
                lamp("radius 6, lit", skin, 1.0f, 6.0f),
            }};
}

Sheet lamp_button_sheet(const GalleryKit& kit) {
    const Vec2 cell{130, 90};
    // For this cell size the centre is (65, 40), which is inside the 60 by 40 button.
    const Vec2 c = centre_of(cell);
    const Skin skin = editor_skin();
    // Differs from skin in one flag, so the two "clicked off" cells can be compared directly: one
    // is caught during the fade, the other is shown without motion.
    Skin reduced = skin;
    reduced.reduced_motion = true;
    // Scripts that use the keyboard press Tab first, because Enter acts on the focused button. In
    // the fade cell the wait is shortened by 1/60 s, the frame that the leave step takes after the
    // click, so 0.0433 s of waiting brings the total to 0.06 s.
    return {"lamp_button",
            cell,
            4,
            {
                button("on", skin, true, {}),
                button("bypassed", skin, false, {}),
                button("hovered", skin, true, {hover(c)}),
                button("held", skin, true, {press_at(c)}),
                button("focused (Tab)", skin, true, {{}, keys({Key::Tab})}),
                button("clicked off, 0.06 s into the fade", skin, true,
                       {{}, click_at(c), leave(), wait(0.06 - 1.0 / 60.0)}),
                button("clicked off, reduced motion", reduced, true, {{}, click_at(c), leave()}),
                button("Enter toggles on", skin, false, {{}, keys({Key::Tab}), keys({Key::Enter}), wait(0.2)}),
                button("high contrast, on", high_contrast_skin(), true, {}),
                button("high contrast, focused", high_contrast_skin(), false, {{}, keys({Key::Tab})}),
                button("textured, on", textured_skin(kit), true, {}),
                button("textured, bypassed", textured_skin(kit), false, {}),
            }};
}

Sheet footswitch_sheet(const GalleryKit& kit) {
    const Vec2 cell{130, 215};
    const Vec2 c = centre_of(cell);
    // The footswitch is pressed below its middle, by 0.09 of the 180 height that stomp gives it.
    // With the centre at (65, 102.5) this is (65, 118.7).
    const Vec2 stomp_at{c.x, c.y + 0.09f * 180};
    const Skin skin = editor_skin();
    Skin up_only = textured_skin(kit);
    // Removes only the pressed image, so a held switch has just the released one to work with. The
    // caption "released image held" refers to this skin.
    up_only.footswitch_down.reset();
    const Skin hc = high_contrast_skin();
    // The held cells press without releasing, so the switch is still down when the script ends.
    // The pair of textured held cells, with and without the pressed image, belong together.
    return {"footswitch",
            cell,
            5,
            {
                stomp("on", skin, true, {}),
                stomp("bypassed", skin, false, {}),
                stomp("hovered", skin, true, {hover(stomp_at)}),
                stomp("held, drawn", skin, true, {press_at(stomp_at)}),
                stomp("focused (Tab)", skin, true, {{}, keys({Key::Tab})}),
                stomp("textured, released", textured_skin(kit), true, {}),
                stomp("textured, held", textured_skin(kit), true, {press_at(stomp_at)}),
                stomp("released image held", up_only, true, {press_at(stomp_at)}),
                stomp("high contrast", hc, false, {}),
                stomp("high contrast, held", hc, true, {press_at(stomp_at)}),
            }};
}

}  // namespace widget_gallery
