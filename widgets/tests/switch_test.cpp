/*
 * Checks the lamp button and the footswitch, from the shapes they paint to the gestures, tooltips
 * and accessibility entries they give. The lamp is also painted alone through a RecordingPainter;
 * the widgets run in a KitHarness, which takes input events frame by frame and returns what that
 * frame painted and sent. A harness is kept across frames where focus, a held pointer or a fade
 * has to carry over. The caller owns the switch state: it passes the state in and reads new_state
 * after an activation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widgets/switch.hpp"
#include "widgets/tests/kit_harness.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr Rgba k_black = Rgba::opaque(0, 0, 0);
constexpr Rgba k_white = Rgba::opaque(255, 255, 255);

// The threshold holds for finite values only: 0.5 and 7 are on, but +infinity is off, as are
// -infinity and NaN.
TEST(SwitchTest, PowerOnReadsHalfAndAboveAsOn) {
    const std::pair<float, bool> cases[] = {{k_nan, false},   {k_inf, false}, {-k_inf, false}, {0.5f, true},
                                            {0.4999f, false}, {7.0f, true},   {-1.0f, false},  {1.0f, true}};
    for (auto [v, on] : cases) EXPECT_EQ(power_on(v), on) << v;
}

// The body blends from the unlit colour to the accent and stops there at level 1, while the halo
// and the spot go on growing. The halo is the accent times 0.12 × level, so level 5 gives 0.6 and
// alpha 153; the spot is 90 × level, held at 255. Zero, negative and NaN levels paint neither.
TEST(SwitchTest, LampPaintsItsLevel) {
    const Skin skin = editor_skin();
    const Vec2 c{50, 40};
    const float r = 10.0f;
    const std::vector<Shape> bezel{disc(c, 11.8f, Rgba::opaque(8, 8, 10)), ring(c, 11.8f, 1.2f, skin.line)};
    // Builds the expected list in painting order: bezel, its ring, the body, then the halo and
    // spot that only a lit lamp has.
    const auto lamp = [&](Rgba body, std::vector<Shape> lit) {
        std::vector<Shape> out = bezel;
        out.push_back(disc(c, r, body));
        out.insert(out.end(), lit.begin(), lit.end());
        return out;
    };
    // The spot sits a quarter of the radius up and to the left of the centre: 50 − 2.5 and 40 −
    // 2.5.
    const Vec2 spot{47.5f, 37.5f};
    struct Case {
        float level;
        std::vector<Shape> expected;
    };
    const Case cases[] = {
        {0.0f, lamp(Rgba::opaque(30, 28, 32), {})},
        {k_nan, lamp(Rgba::opaque(30, 28, 32), {})},
        {-2.0f, lamp(Rgba::opaque(30, 28, 32), {})},
        {0.5f, lamp(Rgba::opaque(97, 125, 137),  // 124.5 rounds up
                    {disc(c, 19.0f, skin.accent.scaled(0.06f)), disc(spot, 3.5f, Rgba{45, 45, 45, 45})})},
        {1.0f, lamp(skin.accent, {disc(c, 19.0f, Rgba{20, 27, 29, 31}), disc(spot, 3.5f, Rgba{90, 90, 90, 90})})},
        {5.0f,
         lamp(skin.accent, {disc(c, 19.0f, Rgba{98, 133, 145, 153}), disc(spot, 3.5f, Rgba{255, 255, 255, 255})})},
    };
    for (const Case& k : cases) {
        RecordingPainter p;
        paint_lamp(p, c.x, c.y, r, k.level, skin);
        EXPECT_TRUE(same_shapes(p.shapes(), k.expected)) << "level " << k.level;
    }
}

// The contrast skin is copied from the textured one, so its cases show that high contrast wins
// even when both textures are set. Images do not blend with the level: 0.4999 takes the off image
// and 0.5 the on image, while NaN counts as off.
TEST(SwitchTest, LampTexturesAndHighContrastReplaceTheDrawnLamp) {
    Skin textured = editor_skin();
    textured.lamp_on = TextureId{7};
    textured.lamp_off = TextureId{8};
    Skin contrast = textured;
    contrast.high_contrast = true;
    const Vec2 c{50, 40};
    // The image fills the square around the lamp, its centre plus and minus the radius of 10.
    const Rect square{{40, 30}, {60, 50}};
    struct Case {
        const Skin* skin;
        float level;
        std::vector<Shape> expected;
    };
    const Case cases[] = {
        {&textured, 0.4999f, {ImageShape{TextureId{8}, square, {0, 0}, {1, 1}, k_white}}},
        {&textured, 0.5f, {ImageShape{TextureId{7}, square, {0, 0}, {1, 1}, k_white}}},
        {&textured, k_nan, {ImageShape{TextureId{8}, square, {0, 0}, {1, 1}, k_white}}},
        {&contrast, 0.5f, {disc(c, 10, contrast.text), ring(c, 10, 2.0f, contrast.text)}},
        {&contrast, 0.2f, {disc(c, 10, k_black), ring(c, 10, 2.0f, contrast.text)}},
    };
    for (const Case& k : cases) {
        RecordingPainter p;
        paint_lamp(p, c.x, c.y, 10.0f, k.level, *k.skin);
        EXPECT_TRUE(same_shapes(p.shapes(), k.expected)) << k.level << " high contrast " << k.skin->high_contrast;
    }
}

// The body disc of a drawn lamp: the third shape.
Rgba lamp_body(const KitHarness::Frame& f) { return std::get<CircleShape>(f.shapes.at(2)).fill; }

// The lamp's centre lies 0.38 of the height down, and its radius is the smaller of 0.22 × height
// and 0.3 × width. For 60 × 40 that gives y = 15.2 and min(8.8, 18) = 8.8; for 20 × 100 it gives
// min(22, 6) = 6.
TEST(SwitchTest, LampButtonPlacesLampAndCaptionInItsRectangle) {
    struct Case {
        Rect rect;
        Vec2 lamp;
        float radius;
        float caption;
    };
    const Case cases[] = {
        {{{0, 0}, {60, 40}}, {30, 15.2f}, 8.8f, 8.0f},    // 0.17h = 6.8, clamped to 7, at least 8
        {{{0, 0}, {200, 100}}, {100, 38}, 22.0f, 11.0f},  // 0.17h = 17, clamped to 11
        {{{0, 0}, {20, 100}}, {10, 38}, 6.0f, 11.0f},     // 0.3w is the smaller
    };
    for (const Case& c : cases) {
        KitHarness h;
        const auto f = h.frame({}, [&](Ui& ui, GestureSink& sink) {
            lamp_button(ui, c.rect, 1.0f, editor_skin(), 42, "Reverb", false, sink);
        });
        const auto circles = f.shapes_of<CircleShape>();
        // An ASSERT, because circles[2] below would read past the end of a shorter list.
        ASSERT_EQ(circles.size(), 3u) << "unlit: bezel, ring, body";
        EXPECT_TRUE(same_shape(circles[2], disc(c.lamp, c.radius, Rgba::opaque(30, 28, 32))));
        const auto texts = f.shapes_of<TextShape>();
        ASSERT_EQ(texts.size(), 1u);
        // The caption has six letters, each 0.5 × size wide in the harness. In the 60 × 40 case
        // that makes 24, so the text starts at x = 30 − 12 = 18 and y = 40 − 5.6 − 4 = 30.4.
        const float width = 6 * 0.5f * c.caption;
        const Vec2 at{c.rect.center().x - width / 2, c.rect.max.y - 0.14f * c.rect.height() - c.caption / 2};
        EXPECT_TRUE(same_shape(
            texts[0], TextShape{RecordingPainter::k_proportional, c.caption, at, "BYPASS", editor_skin().dim, 0.0f}));
    }
}

TEST(SwitchTest, LampButtonTogglesByClickOrKeyboardWithOneEdit) {
    const Rect rect{{0, 0}, {60, 40}};
    struct Case {
        const char* name;
        std::vector<std::vector<InputEvent>> frames;  // the last one activates
    };
    // Each sequence starts with a frame without input, which shows that painting the button sends
    // nothing. The Tab frames only move the focus and must send nothing either.
    const Case cases[] = {
        {"click", {{}, click({30, 20})}},
        {"Tab then Enter", {{}, {key(Key::Tab)}, {key(Key::Enter)}}},
        {"Tab then Space", {{}, {key(Key::Tab)}, {key(Key::Space)}}},
    };
    for (const Case& c : cases) {
        KitHarness h;
        SwitchResponse result;
        KitHarness::Frame f;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            f = h.frame(c.frames[i], [&](Ui& ui, GestureSink& sink) {
                // The state passed in is true in every frame, the activating one included. The
                // bypassed label and caption expected below can therefore only come from the
                // button applying its own toggle before it paints and reports.
                result = lamp_button(ui, rect, 1.0f, editor_skin(), 42, "Reverb", true, sink);
            });
            if (i + 1 < c.frames.size()) { EXPECT_TRUE(f.gestures.empty()) << c.name << " before activation"; }
        }
        // The whole gesture list is compared, so an extra or repeated edit fails as well as a
        // wrong value.
        EXPECT_EQ(f.gestures, edit(42, 0.0f)) << c.name;
        EXPECT_EQ(result.new_state, std::optional<bool>(false)) << c.name;
        EXPECT_TRUE(result.response.has_focus) << c.name;
        ASSERT_EQ(f.access.size(), 1u);
        EXPECT_EQ(f.access[0].info.role, AccessRole::CheckBox);
        EXPECT_EQ(f.access[0].info.selected, std::optional<bool>(false));
        EXPECT_EQ(f.access[0].info.label, "Reverb bypassed");
        EXPECT_EQ(f.access[0].event, std::optional<AccessEvent>(AccessEvent::Clicked));
        const auto texts = f.shapes_of<TextShape>();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "BYPASS") << "the new state shows in the same frame";
        EXPECT_EQ(texts[0].color, editor_skin().dim);
        EXPECT_TRUE(same_shape(f.shapes.back(),
                               RectShape{rect.grown(2), 2, {}, {1.5f, editor_skin().text, StrokePlacement::Outside}}))
            << c.name << ": focused, so outlined last";
    }
}

// One harness serves all four frames, so the pointer position carries over from one to the next.
// The tooltip names the state after any click in the same frame, together with what the next click
// would do.
TEST(SwitchTest, LampButtonTooltipAndOffToOn) {
    KitHarness h;
    SwitchResponse result;
    const auto f = h.frame(click({30, 20}), [&](Ui& ui, GestureSink& sink) {
        result = lamp_button(ui, {{0, 0}, {60, 40}}, 1.0f, editor_skin(), 7, "Reverb", true, sink);
    });
    EXPECT_EQ(f.tooltip, std::optional<std::string>("Reverb: BYPASS. Click to engage."));
    // No event is sent, but the pointer still rests where the click left it, so the tooltip stays
    // while no gesture follows.
    const auto g = h.frame({}, [&](Ui& ui, GestureSink& sink) {
        result = lamp_button(ui, {{0, 0}, {60, 40}}, 1.0f, editor_skin(), 7, "Reverb", false, sink);
    });
    EXPECT_EQ(g.tooltip, std::optional<std::string>("Reverb: BYPASS. Click to engage."));
    EXPECT_TRUE(g.gestures.empty()) << "no activation, no gesture";
    EXPECT_FALSE(result.new_state.has_value());
    const auto on = h.frame(click({30, 20}), [&](Ui& ui, GestureSink& sink) {
        result = lamp_button(ui, {{0, 0}, {60, 40}}, 1.0f, editor_skin(), 7, "Reverb", false, sink);
    });
    // From off to on the edit carries 1, where the opposite toggle carries 0.
    EXPECT_EQ(on.gestures, edit(7, 1.0f));
    EXPECT_EQ(result.new_state, std::optional<bool>(true));
    EXPECT_EQ(on.tooltip, std::optional<std::string>("Reverb: ON. Click to bypass."));
    EXPECT_EQ(on.access.at(0).info.label, "Reverb on");
    // Away from the button: no tooltip.
    const auto away = h.frame({PointerMoved{{200, 200}}}, [&](Ui& ui, GestureSink& sink) {
        lamp_button(ui, {{0, 0}, {60, 40}}, 1.0f, editor_skin(), 7, "Reverb", true, sink);
    });
    EXPECT_FALSE(away.tooltip.has_value());
}

// The drawn level takes 0.12 s to go from lit to unlit, though the state, caption and gesture
// change at once. With reduced motion the lamp jumps as well.
TEST(SwitchTest, LitLevelFadesOverAnEighthOfASecondUnlessMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        Skin skin = editor_skin();
        skin.reduced_motion = reduced;
        KitHarness h;
        bool on = true;
        // Feeds the new state back as a caller must. If it did not, the next frame would pass a
        // lit switch again and the fade to dark could not run to its end.
        const auto show = [&](Ui& ui, GestureSink& sink) {
            const auto r = lamp_button(ui, {{0, 0}, {60, 40}}, 1.0f, skin, 42, "Reverb", on, sink);
            if (r.new_state) on = *r.new_state;
        };
        // A button first shown as on appears fully lit, with no fade in.
        EXPECT_EQ(lamp_body(h.frame({}, show)), skin.accent);
        const auto clicked = h.frame(click({30, 20}), show);
        EXPECT_FALSE(on);
        // The click frame already shows the end state here, so the timed frames have nothing left
        // to check.
        if (reduced) {
            EXPECT_EQ(lamp_body(clicked), Rgba::opaque(30, 28, 32)) << "unlit at once";
            continue;
        }
        EXPECT_EQ(lamp_body(clicked), skin.accent) << "the fade starts from lit";
        // After 0.06 of 0.12 s the level is 0.5, which gives the same body colour that
        // LampPaintsItsLevel expects at 0.5.
        EXPECT_EQ(lamp_body(h.frame({}, show, 0.06)), Rgba::opaque(97, 125, 137)) << "halfway";
        EXPECT_EQ(lamp_body(h.frame({}, show, 0.06)), Rgba::opaque(30, 28, 32)) << "unlit after 0.12 s";
    }
}

// The stomp's shapes: those between the label and the caption.
std::vector<Shape> stomp_shapes(const KitHarness::Frame& f) {
    // The lamp comes before the first text and the caption is the second, so a count of exactly 1
    // marks the stomp. A focus outline is painted after the caption and is left out too.
    std::vector<Shape> out;
    int texts = 0;
    for (const Shape& s : f.shapes) {
        if (std::holds_alternative<TextShape>(s)) {
            ++texts;
        } else if (texts == 1) {
            out.push_back(s);
        }
    }
    return out;
}

// Shapes come in painting order: lamp, label, stomp, caption. The lamp keeps the proportions of
// paint_lamp at radius 14.4. Both texts are centred: "Drive" is 5 × 0.5 × 16.8 = 42 wide, so it
// starts 21 left of x = 50 and 8.4 above y = 50.
TEST(SwitchTest, FootswitchBandsAndDrawnStomp) {
    const Rect rect{{0, 0}, {100, 200}};
    const Skin skin = editor_skin();
    KitHarness h;
    const Footswitch fs{"Drive", 3, true};
    const auto f = h.frame({}, [&](Ui& ui, GestureSink& sink) { fs.show(ui, rect, 1.0f, skin, sink); });
    const Vec2 lamp{50, 18};
    // The stomp's radius of 50 equals half the rectangle's width. Its shadow lies 2.5 lower, at
    // 120.5, and the inner disc has 0.78 of the radius, 39.
    const Vec2 stomp{50, 118};
    const std::vector<Shape> expected{
        disc(lamp, 1.18f * 14.4f, Rgba::opaque(8, 8, 10)),
        ring(lamp, 1.18f * 14.4f, 0.12f * 14.4f, skin.line),
        disc(lamp, 14.4f, skin.accent),
        disc(lamp, 1.9f * 14.4f, Rgba{20, 27, 29, 31}),
        disc({50 - 3.6f, 18 - 3.6f}, 0.35f * 14.4f, Rgba{90, 90, 90, 90}),
        TextShape{RecordingPainter::k_proportional, 16.8f, {50 - 21, 50 - 8.4f}, "Drive", skin.dim, 0.0f},
        disc({50, 120.5f}, 50, k_black),
        disc(stomp, 50, Rgba::opaque(120, 120, 120)),
        disc(stomp, 39, Rgba::opaque(64, 64, 64)),
        ring(stomp, 50, 1.0f, skin.line),
        TextShape{RecordingPainter::k_proportional, 19.6f, {50 - 9.8f, 186 - 9.8f}, "ON", skin.text, 0.0f},
    };
    EXPECT_TRUE(same_shapes(f.shapes, expected));
    ASSERT_EQ(f.access.size(), 1u);
    EXPECT_EQ(f.access[0].info.label, "Drive on");
    EXPECT_FALSE(f.tooltip.has_value()) << "the footswitch has no tooltip";
}

// Each skin is a copy of the one before with one more setting, so later cases also show which
// setting wins: an image over the drawn stomp, the pressed image over the released one, and high
// contrast over both.
TEST(SwitchTest, FootswitchStompPressedAndTextured) {
    const Rect rect{{0, 0}, {100, 200}};
    Skin drawn = editor_skin();
    Skin up_only = drawn;
    up_only.footswitch_up = TextureId{11};
    Skin both = up_only;
    both.footswitch_down = TextureId{12};
    Skin contrast = both;
    contrast.high_contrast = true;
    const Rgba grey = Rgba::opaque(217, 217, 217);
    struct Case {
        const char* name;
        const Skin* skin;
        bool held;
        std::vector<Shape> expected;
    };
    // Held, the drawn and high-contrast stomps move 1.5 down, from 118 to 119.5, and the drawn
    // shadow follows from 120.5 to 122. A released image standing in for the pressed one moves 1
    // down and is tinted grey. A real pressed image stays in place and untinted, and only the
    // shadow beneath changes.
    const Case cases[] = {
        {"drawn, held",
         &drawn,
         true,
         {disc({50, 122}, 50, k_black), disc({50, 119.5f}, 50, Rgba::opaque(70, 70, 70)),
          disc({50, 119.5f}, 39, Rgba::opaque(42, 42, 42)), ring({50, 119.5f}, 50, 1.0f, drawn.line)}},
        {"released image, released",
         &up_only,
         false,
         {disc({50, 121}, 51, Rgba::black(170)),
          ImageShape{TextureId{11}, {{0, 68}, {100, 168}}, {0, 0}, {1, 1}, k_white}}},
        {"released image standing in, held",
         &up_only,
         true,
         {disc({50, 120}, 49, Rgba::black(110)),
          ImageShape{TextureId{11}, {{0, 69}, {100, 169}}, {0, 0}, {1, 1}, grey}}},
        {"pressed image, held",
         &both,
         true,
         {disc({50, 119}, 49, Rgba::black(110)),
          ImageShape{TextureId{12}, {{0, 68}, {100, 168}}, {0, 0}, {1, 1}, k_white}}},
        {"high contrast, released",
         &contrast,
         false,
         {disc({50, 118}, 50, k_black), ring({50, 118}, 50, 2.0f, contrast.text)}},
        {"high contrast, held",
         &contrast,
         true,
         {disc({50, 119.5f}, 50, k_black), ring({50, 119.5f}, 50, 2.0f, contrast.text)}},
    };
    for (const Case& c : cases) {
        KitHarness h;
        const Footswitch fs{"Drive", 3, false};
        SwitchResponse r;
        const auto show = [&](Ui& ui, GestureSink& sink) { r = fs.show(ui, rect, 1.0f, *c.skin, sink); };
        // Puts the pointer on the stomp in a frame of its own. The next frame either presses
        // without a release, which leaves the stomp held, or sends nothing and leaves it hovered.
        h.frame({PointerMoved{{50, 118}}}, show);
        const auto f = h.frame(c.held ? std::vector<InputEvent>{press({50, 118})} : std::vector<InputEvent>{}, show);
        EXPECT_EQ(r.response.held, c.held) << c.name;
        EXPECT_TRUE(same_shapes(stomp_shapes(f), c.expected)) << c.name;
    }
}

// The state passed in stays false, so the label, caption and selected flag in the last frame must
// already reflect the toggle. Mouse and keyboard have to give the same result.
TEST(SwitchTest, FootswitchTogglesLikeTheLampButton) {
    const Rect rect{{0, 0}, {100, 200}};
    for (const bool keyboard : {false, true}) {
        KitHarness h;
        const Footswitch fs{"Drive", 3, false};
        SwitchResponse r;
        const auto show = [&](Ui& ui, GestureSink& sink) { r = fs.show(ui, rect, 1.0f, editor_skin(), sink); };
        h.frame({}, show);
        KitHarness::Frame f;
        if (keyboard) {
            // Tab needs its own earlier frame here: it gives the footswitch the focus that Space
            // then acts on.
            h.frame({key(Key::Tab)}, show);
            f = h.frame({key(Key::Space)}, show);
        } else {
            f = h.frame(click({50, 118}), show);
        }
        EXPECT_EQ(f.gestures, edit(3, 1.0f));
        EXPECT_EQ(r.new_state, std::optional<bool>(true));
        EXPECT_EQ(f.access.at(0).info.label, "Drive on");
        EXPECT_EQ(f.access.at(0).info.selected, std::optional<bool>(true));
        EXPECT_EQ(f.shapes_of<TextShape>().back().text, "ON");
        // Even a click leaves the focus outline, painted after the caption as the last shape.
        EXPECT_TRUE(std::holds_alternative<RectShape>(f.shapes.back())) << "focus outline";
    }
}

}  // namespace
}  // namespace vantrel_amp_ui
