// The knob sheet: sizes, values, bipolar, stepped, bypassed, high contrast,
// textured face, hover, focus, tracked and technical labels.

#include <memory>

#include "tools/widget_gallery/gallery.hpp"
#include "widgets/knob.hpp"

namespace widget_gallery {
namespace {

using vantrel_amp_ui::KnobSize;
using vantrel_amp_ui::SkinKnob;
using vantrel_amp_ui::ValueFormat;

// The array has static storage, so the views remain valid when the cells are painted after
// knob_sheet has returned. Its length has to agree with the step count of the stepped knob.
constexpr std::string_view k_modes[] = {"ROOM", "PLATE", "HALL", "SPRING", "CAVE"};

// Gives the settings the knobs share; the sheet then changes only what a cell is meant to show.
// The size is left at its default, which the captions call medium.
SkinKnob base(float value) {
    SkinKnob k;
    // All the knobs can share one id because each cell catches its own gestures in a private sink
    // that ignores the id.
    k.param_id = 51;
    k.label = "Mix";
    k.group = "Reverb";
    k.format = {ValueFormat::Percent{}};
    k.value = value;
    k.default_value = 0.5f;
    k.face_brightness = 0.8f;
    return k;
}

// A knob whose value follows its own edits, as a host would.
Cell knob(std::string caption, SkinKnob k, Skin skin, std::vector<Step> script = {}) {
    // The value lives on the heap, shared by all copies of the cell's function, so an edit made in
    // one frame is still there in the next.
    auto state = std::make_shared<float>(k.value);
    return {std::move(caption),
            [k, skin, state](Ui& ui, GestureSink&, const Rect& area) {
                // This sink stands in for the one the gallery passes, which is left unnamed, so
                // edits reach this cell's value and go nowhere else.
                struct Follow final : GestureSink {
                    float* value;
                    void gesture(std::uint32_t, vantrel_amp_ui::GestureEvent e) override {
                        // Other kinds of gesture event are dropped; only a Set carries a value to
                        // store.
                        if (e.kind == vantrel_amp_ui::GestureEvent::Kind::Set) *value = e.value;
                    }
                } follow;
                follow.value = state.get();
                // The captured knob is const inside the lambda, so a copy takes the current value.
                // A Set during show changes the stored value, and the next frame's copy picks it
                // up.
                SkinKnob shown = k;
                shown.value = *state;
                shown.show(ui, area, 1.0f, skin, follow);
            },
            std::move(script)};
}

}  // namespace

Sheet knob_sheet(const GalleryKit& kit) {
    const Vec2 cell{120, 150};
    // The centre of the widget area in cell coordinates, (60, 70) here, where the scripts aim the
    // pointer. The 10 is the difference between the margins below and above the area, so it must
    // follow the gallery's layout.
    const Vec2 c{cell.x / 2, (cell.y - 10) / 2};
    const Skin skin = editor_skin();
    const Skin hc = high_contrast_skin();
    const Skin textured = textured_skin(kit);
    SkinKnob small = base(0.3f);
    small.size = KnobSize::Small;
    SkinKnob large = base(0.7f);
    large.size = KnobSize::Large;
    SkinKnob bipolar = base(0.5f);
    bipolar.bipolar = true;
    bipolar.label = "Pan";
    bipolar.format = {ValueFormat::BipolarPercent{}};
    // Copied after the label and format are set, so the two bipolar cells differ in value alone.
    SkinKnob bipolar_right = bipolar;
    bipolar_right.value = 0.75f;
    SkinKnob stepped = base(0.5f);
    stepped.label = "Mode";
    stepped.stepped = true;
    // Must equal the number of names in k_modes. With five evenly spaced steps, 0.5 is index 2 of
    // 0 to 4, HALL.
    stepped.steps = 5;
    stepped.format = {ValueFormat::Choices{k_modes}};
    SkinKnob bypassed = base(0.6f);
    bypassed.bypassed = true;
    SkinKnob gain = base(0.75f);
    gain.label = "Gain";
    // On a linear range of 24 dB, 0.75 gives -12 + 18 = +6.0, the figure in the caption.
    gain.format = {ValueFormat::Linear{-12, 12, 1, "dB"}};
    SkinKnob freq = base(0.5f);
    freq.label = "Freq";
    // On a log scale the middle is the geometric mean of the ends: the root of 20 times 20000,
    // about 632 Hz.
    freq.format = {ValueFormat::Log{20, 20000, "Hz"}};
    SkinKnob tracked = base(0.4f);
    tracked.label = "DECAY";
    tracked.label_tracking = 2.0f;
    SkinKnob technical = base(0.4f);
    technical.label = "HIGH Q";
    technical.format = {ValueFormat::Linear{0.1f, 10, 2, ""}};
    SkinKnob face_bypassed = bypassed;
    // The focus script starts with an empty step, so the knob is shown once before Tab arrives,
    // and the Up keys come after it because they need the focus. The drag presses at the centre
    // and moves up in two steps of 20 without letting go.
    return {"knob",
            cell,
            6,
            {
                knob("small, 0.3", small, skin),
                knob("medium, 0", base(0.0f), skin),
                knob("medium, 0.5", base(0.5f), skin),
                knob("medium, 1", base(1.0f), skin),
                knob("large, 0.7", large, skin),
                knob("dB, +6.0", gain, skin),
                knob("bipolar, centre", bipolar, skin),
                knob("bipolar, 0.75", bipolar_right, skin),
                knob("stepped, 5 choices", stepped, skin),
                knob("log Hz", freq, skin),
                knob("bypassed", bypassed, skin),
                knob("hovered", base(0.5f), skin, {hover(c)}),
                knob("focused (Tab, Up x3)", base(0.5f), skin,
                     {{}, keys({Key::Tab}), keys({Key::Up}), keys({Key::Up}), keys({Key::Up})}),
                knob("dragged up 40", base(0.2f), skin,
                     {press_at({c.x, c.y}), hover({c.x, c.y - 20}), hover({c.x, c.y - 40})}),
                knob("high contrast", base(0.6f), hc),
                knob("high contrast, bypassed", bypassed, hc),
                knob("textured face 0.8", base(0.6f), textured),
                knob("textured, bypassed", face_bypassed, textured),
                knob("tracked label", tracked, skin),
                knob("technical label (mono)", technical, skin),
            }};
}

}  // namespace widget_gallery
