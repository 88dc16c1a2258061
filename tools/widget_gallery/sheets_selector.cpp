// The selector sheet: row and stacked selectors in their states and looks.

#include <memory>
#include <string_view>

#include "tools/widget_gallery/gallery.hpp"
#include "widgets/selector.hpp"

namespace widget_gallery {
namespace {

using vantrel_amp_ui::Selector;

// Choices are spaced evenly over 0 to 1, so with four names index i has the value i / 3, and PLATE
// is 1/3. Adding a name shifts every value used in the sheet.
constexpr std::string_view k_modes[] = {"ROOM", "PLATE", "HALL", "SPRING"};
// Used at 100 wide, about 33 for each name, so CATHEDRAL forces the text to be fitted.
constexpr std::string_view k_reverbs[] = {"SPRING", "PLATE", "CATHEDRAL"};
constexpr std::string_view k_bands[] = {"LOW", "MID", "STRENGTH"};
constexpr std::string_view k_shapes[] = {"Sine", "Triangle", "Square"};

// The defaults describe a plain row, so a cell can pass {} and each variant sets only what
// differs.
struct Look {
    Skin skin = editor_skin();
    bool bypassed = false;
    bool stacked = false;
    // Read by the row form alone; a stacked selector has a fixed size.
    float width = 180.0f;
};

// A selector whose value follows its own choices, as a host would.
Cell selector(std::string caption, std::span<const std::string_view> choices, float value, Look look,
              std::vector<Step> script = {}) {
    // Shared by every copy of the cell's function, so a choice survives from frame to frame.
    auto state = std::make_shared<float>(value);
    return {std::move(caption),
            [choices, state, look](Ui& ui, GestureSink& sink, const Rect& area) {
                // Rebuilt each frame from the stored value. The choices are captured as a span, so
                // they must have static storage, as the arrays above do.
                const Selector s{"Mode", choices, 31, *state, look.bypassed};
                const Vec2 c = area.center();
                std::optional<std::size_t> chosen;
                if (look.stacked) {
                    // A fixed 80 by 62 around the centre, tall enough for three rows.
                    const Rect r{{c.x - 40, c.y - 31}, {c.x + 40, c.y + 31}};
                    chosen = s.show_stacked(ui, r, 3.0f, 1.0f, look.skin, sink);
                } else {
                    const Rect r{{c.x - look.width / 2, c.y - 11}, {c.x + look.width / 2, c.y + 11}};
                    chosen = s.show(ui, r, 1.0f, look.skin, sink);
                }
                // Nothing is stored unless a choice was made in this frame. The index is turned
                // back into a parameter value, and the selector is built from it in the next
                // frame.
                if (chosen) *state = vantrel_amp_ui::selector_value(*chosen, choices.size());
            },
            std::move(script)};
}

}  // namespace

Sheet selector_sheet(const GalleryKit&) {
    const Vec2 cell{210, 100};
    // The centre of the widget area in cell coordinates, (105, 45), used to aim the scripted
    // pointer.
    const Vec2 c{cell.x / 2, (cell.y - 10) / 2};
    Look panel;
    panel.skin.panel_look = true;
    // The panel variants are copies taken after panel_look is set, so each differs from the plain
    // panel look by a single setting.
    Look panel_flat = panel;
    panel_flat.skin.recessed_wells = false;
    Look panel_bypassed = panel;
    panel_bypassed.bypassed = true;
    Look bypassed;
    bypassed.bypassed = true;
    Look contrast;
    contrast.skin = high_contrast_skin();
    // Set on purpose along with high contrast, so that the cell shows how the two combine.
    contrast.bypassed = true;
    Look stacked;
    stacked.stacked = true;
    Look stacked_panel = panel;
    stacked_panel.stacked = true;
    Look narrow;
    narrow.width = 100;
    Look narrower;
    narrower.width = 64;
    // With a row 180 wide centred on 105, the four segments start at 15, 60, 105 and 150. The
    // pointer at c.x + 22 = 127 is therefore in the middle of HALL. The click script ends with
    // leave(), so the new selection is seen without the hover.
    return {"selector",
            cell,
            4,
            {
                selector("row, PLATE selected", k_modes, 1.0f / 3.0f, {}),
                selector("row, HALL hovered", k_modes, 1.0f / 3.0f, {}, {hover({c.x + 22, c.y})}),
                selector("row, Tab then End", k_modes, 1.0f / 3.0f, {}, {{}, keys({Key::Tab}), keys({Key::End})}),
                selector("row, HALL clicked", k_modes, 0.0f, {}, {{}, click_at({c.x + 22, c.y}), leave()}),
                selector("row, bypassed", k_modes, 1.0f / 3.0f, bypassed),
                selector("panel look, recessed wells", k_modes, 1.0f / 3.0f, panel),
                selector("panel look, no wells", k_modes, 1.0f / 3.0f, panel_flat),
                selector("panel look, bypassed", k_modes, 1.0f / 3.0f, panel_bypassed),
                selector("high contrast (ignores bypassed)", k_modes, 1.0f / 3.0f, contrast, {{}, keys({Key::Tab})}),
                selector("fitted: 100 wide", k_reverbs, 1.0f, narrow),
                selector("fitted: 64 wide", k_bands, 0.5f, narrower),
                selector("stacked, flat wells", k_shapes, 0.5f, stacked),
                selector("stacked, panel look", k_shapes, 0.5f, stacked_panel),
                selector("stacked, Tab then Down", k_shapes, 0.0f, stacked, {{}, keys({Key::Tab}), keys({Key::Down})}),
            }};
}

}  // namespace widget_gallery
