// The tube-glow bank: target, envelopes, levels, colours and both drawing
// styles, through a recording painter (and a counting one for allocations).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/test_support/allocation_guard.hpp"
#include "widgets/tests/kit_harness.hpp"
#include "widgets/tube_levels.hpp"

namespace vantrel_amp_ui {
namespace {

using namespace vantrel_amp_ui::testing;

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr LightRgb k_light{250, 140, 60};

// The bank of the weight examples: three tubes.
struct Bank {
    float positions[3] = {0.25f, 0.5f, 0.75f};
    float brightness[3] = {1.0f, 0.8f, 0.5f};
    // The config is given this struct's own arrays, so each test keeps its Bank in a named
    // variable while it uses the config. With full amounts on channel 0 the idle level and weights
    // add up to 0.1 + 0.3 + 0.2 + 0.4 = 1.
    TubeBankConfig config() const {
        TubeBankConfig c;
        c.positions = positions;
        c.brightness = brightness;
        c.center_y = 0.5f;
        c.design_width = 200;
        c.tube_width = 10;
        c.tube_height = 0.4f;
        c.idle = 0.1f;
        c.square_weight = 0.2f;
        c.channel_weights[0] = 0.3f;
        c.channel_weights[1] = 0.35f;
        c.curve_weight = 0.4f;
        c.curve_exponent = 1.5f;
        c.light_color = k_light;
        return c;
    }
};

// Fills the input by position: the amounts for the channel, square and curve weights, then the
// power flag, here always on, then the channel.
TubeBankInput amounts(float a, float s, float c, std::uint8_t channel = 0) { return {a, s, c, true, channel}; }

// The target is idle plus each amount times its weight, clamped to 0..1. Only the detailed style
// raises the curve amount to the exponent: at 0.5 each it gives 0.1 + 0.15 + 0.05 + 0.4 × 0.3536 =
// 0.4414, where the simple style gives 0.5. Amounts are cleaned one by one first, so an infinite
// amount counts as 0 and not as 1.
TEST(TubeBankTest, TargetIntensityWeighsTheAmounts) {
    const Bank bank;
    struct Case {
        const char* name;
        TubeBankInput input;
        bool detailed;
        float expected;
    };
    const float curve = 0.4f * std::pow(0.5f, 1.5f);
    const Case cases[] = {
        {"detailed: curve with the exponent", amounts(0.5f, 0.5f, 0.5f), true, 0.1f + 0.15f + 0.05f + curve},
        {"simple: linear curve", amounts(0.5f, 0.5f, 0.5f), false, 0.5f},
        {"second channel", amounts(0.5f, 0.5f, 0.5f, 1), false, 0.1f + 0.175f + 0.05f + 0.2f},
        {"channel above 1 reads the second weight", amounts(0.5f, 0.5f, 0.5f, 7), false, 0.1f + 0.175f + 0.05f + 0.2f},
        {"amounts of 2 count as 1", amounts(2, 2, 2), false, 1.0f},
        {"NaN amounts count as 0", amounts(k_nan, k_nan, k_nan), false, 0.1f},
        {"infinite amounts count as 0", amounts(k_inf, -k_inf, k_inf), true, 0.1f},
        {"negative amounts clamp to 0", amounts(-1, -1, -1), false, 0.1f},
        {"unpowered", {1, 1, 1, false, 0}, false, 0.0f},
        {"a partial sum", amounts(1, 0, 0), false, 0.4f},
    };
    for (const Case& c : cases) {
        TubeBankConfig config = bank.config();
        config.detailed = c.detailed;
        EXPECT_NEAR(target_intensity(c.input, config), c.expected, 1e-6f) << c.name;
    }
    // One config is changed step by step from here on, so each expectation also depends on the
    // settings left by the lines before it.
    TubeBankConfig config = bank.config();
    config.detailed = true;
    EXPECT_NEAR(target_intensity(amounts(0.5f, 0.5f, 0.5f), config), 0.4414f, 1e-4f);
    config.idle = 5;  // clamped to 1 before it is added
    EXPECT_FLOAT_EQ(target_intensity(amounts(0, 0, 0), config), 1.0f);
    config.idle = k_nan;
    EXPECT_FLOAT_EQ(target_intensity(amounts(0, 0, 0), config), 0.0f);
    // Clears the NaN, so that the next results come from the weights alone.
    config.idle = 0;
    // The weight is used as it is, negative sign included: −3 × 1 takes the sum to −3, which is
    // then raised to 0.
    config.curve_weight = -3;
    EXPECT_FLOAT_EQ(target_intensity(amounts(0, 0, 1), config), 0.0f) << "clamped below";
    // The amount is 0, but NaN × 0 is still NaN, so the weight spoils the sum even when its amount
    // adds nothing.
    config.square_weight = k_nan;
    EXPECT_FLOAT_EQ(target_intensity(amounts(0, 0, 0), config), 0.0f) << "a NaN target counts as 0";
    config.square_weight = k_inf;
    config.curve_weight = 0;
    // The amount has to be 1 here. Infinity × 0 would be NaN, and a NaN target counts as 0.
    EXPECT_FLOAT_EQ(target_intensity(amounts(0, 1, 0), config), 1.0f) << "an infinite sum clamps to 1";
}

TEST(TubeBankTest, ConfigurationValidity) {
    const Bank bank;
    const float two[2] = {0.2f, 0.8f};
    const float bad[3] = {0.2f, k_nan, 0.8f};
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so the two arrays are
        // passed as arguments: first the one with two entries, then the one with a NaN.
        void (*change)(TubeBankConfig&, const float*, const float*);
    };
    const Case cases[] = {
        {"lengths differ",
         [](TubeBankConfig& c, const float* t, const float*) {
             c.positions = {t, 2};
         }},
        {"empty bank",
         [](TubeBankConfig& c, const float*, const float*) {
             c.positions = {};
             c.brightness = {};
         }},
        {"NaN position",
         [](TubeBankConfig& c, const float*, const float* b) {
             c.positions = {b, 3};
         }},
        {"NaN brightness",
         [](TubeBankConfig& c, const float*, const float* b) {
             c.brightness = {b, 3};
         }},
        {"center_y 1.5", [](TubeBankConfig& c, const float*, const float*) { c.center_y = 1.5f; }},
        {"center_y NaN", [](TubeBankConfig& c, const float*, const float*) { c.center_y = k_nan; }},
        {"tube_width 0", [](TubeBankConfig& c, const float*, const float*) { c.tube_width = 0; }},
        {"tube_height -1", [](TubeBankConfig& c, const float*, const float*) { c.tube_height = -1; }},
        {"design_width infinite", [](TubeBankConfig& c, const float*, const float*) { c.design_width = k_inf; }},
        {"curve_exponent NaN", [](TubeBankConfig& c, const float*, const float*) { c.curve_exponent = k_nan; }},
    };
    EXPECT_TRUE(bank.config().is_valid());
    TubeBankConfig edge = bank.config();
    // The upper bound is inclusive: 1.0 is valid, while the 1.5 in the cases above is not.
    edge.center_y = 1.0f;
    edge.idle = k_nan;  // neither idle nor the weights are validated
    edge.square_weight = k_inf;
    EXPECT_TRUE(edge.is_valid());
    for (const Case& c : cases) {
        TubeBankConfig config = bank.config();
        c.change(config, two, bad);
        EXPECT_FALSE(config.is_valid()) << c.name;
        EXPECT_FLOAT_EQ(target_intensity(amounts(1, 1, 1), config), 0.0f) << c.name;
        // Paint draws nothing and leaves the state as it was.
        TubeBankState state{0.3f, 0.6f, true};
        // The state above starts lit and primed, so any envelope step or reset inside paint would
        // show in its fields.
        RecordingPainter p;
        state.paint(p, {{0, 0}, {400, 100}}, amounts(1, 1, 1), config, 1.0f / 60.0f);
        EXPECT_TRUE(p.shapes().empty()) << c.name;
        EXPECT_EQ(state.fast, 0.3f) << c.name;
        EXPECT_EQ(state.slow, 0.6f) << c.name;
        EXPECT_TRUE(state.primed) << c.name;
        // Update runs towards 0.
        EXPECT_LT(state.update(amounts(1, 1, 1), config, 1.0f / 60.0f), 0.72f * 0.3f + 0.28f * 0.6f) << c.name;
    }
}

// Two envelopes follow the target, each moving by 1 − exp(−dt / time constant) of the distance
// left. The fast one uses 0.02 s rising and 0.24 s falling, the slow one 0.11 s and 0.82 s. The
// intensity is 0.72 × fast + 0.28 × slow, so after one 60 Hz frame from dark it is 0.72 × 0.565 +
// 0.28 × 0.141 = 0.446.
TEST(TubeBankTest, EnvelopesRiseFastAndFallSlowly) {
    const Bank bank;
    TubeBankConfig config = bank.config();
    config.smoothing = true;
    config.idle = 0;
    // With idle at 0 the full sum is 1 + 0.2 + 0.4 = 1.6, clamped to 1, so the envelope values
    // below can be read directly as fractions.
    config.channel_weights[0] = 1;  // a full input asks for 1
    const TubeBankInput off = amounts(0, 0, 0), full = amounts(1, 1, 1);
    const float dt = 1.0f / 60.0f;

    TubeBankState state;
    // This call primes the state at 0. Without it the next update would be the first one and would
    // jump straight to 1 instead of rising.
    EXPECT_FLOAT_EQ(state.update(off, config, dt), 0.0f) << "the first update takes its target at once";
    EXPECT_TRUE(state.primed);
    const float first = state.update(full, config, dt);
    const float fast = 1.0f - std::exp(-dt / 0.02f), slow = 1.0f - std::exp(-dt / 0.11f);
    EXPECT_NEAR(state.fast, 0.565f, 1e-3f);
    EXPECT_NEAR(state.slow, 0.141f, 1e-3f);
    EXPECT_FLOAT_EQ(state.fast, fast);
    EXPECT_FLOAT_EQ(state.slow, slow);
    EXPECT_NEAR(first, 0.446f, 1e-3f);
    // The value returned by update and the one computed from the stored envelopes must agree.
    EXPECT_FLOAT_EQ(first, state.intensity());

    // Falling from the top: the slow constants.
    TubeBankState top{1.0f, 1.0f, true};
    top.update(off, config, dt);
    // The target is 0, so what remains of 1 is exp(−dt / constant) itself: about 0.933 for the
    // fast envelope and 0.980 for the slow one.
    EXPECT_FLOAT_EQ(top.fast, std::exp(-dt / 0.24f));
    EXPECT_FLOAT_EQ(top.slow, std::exp(-dt / 0.82f));

    // Frame times out of range, stated as the steps they stand for.
    struct Step {
        float dt, as;
    };
    // Finite frame times are held between 1/240 s and 0.25 s. NaN and infinity take the lower
    // bound, so an infinite frame time gives the smallest step and not the largest.
    for (const Step& s : {Step{0, 1.0f / 240}, Step{-1, 1.0f / 240}, Step{10, 0.25f}, Step{k_nan, 1.0f / 240},
                          Step{k_inf, 1.0f / 240}, Step{0.1f, 0.1f}}) {
        // Two equal states are stepped, one with the odd frame time and one with its replacement.
        // The results must match exactly, so no tolerance is used.
        TubeBankState a{0.2f, 0.4f, true}, b{0.2f, 0.4f, true};
        EXPECT_EQ(a.update(full, config, s.dt), b.update(full, config, s.as)) << s.dt;
        EXPECT_EQ(a.fast, b.fast) << s.dt;
        EXPECT_EQ(a.slow, b.slow) << s.dt;
    }

    // Power off clears; power on starts again from the target.
    TubeBankState lit{0.7f, 0.9f, true};
    // Switching off does not fade: both envelopes drop to 0 at once and primed is cleared. That
    // flag is why the next powered update lands on 1 directly.
    EXPECT_EQ(lit.update({1, 1, 1, false, 0}, config, dt), 0.0f);
    EXPECT_EQ(lit.fast, 0.0f);
    EXPECT_EQ(lit.slow, 0.0f);
    EXPECT_FALSE(lit.primed);
    EXPECT_FLOAT_EQ(lit.update(full, config, dt), 1.0f);

    // Without smoothing the light follows the target at once.
    config.smoothing = false;
    TubeBankState instant{0.1f, 0.1f, true};
    // The target is 0.15 × 1 with idle at 0. Both envelopes are set to it, although the state was
    // already primed at 0.1.
    EXPECT_FLOAT_EQ(instant.update(amounts(0.15f, 0, 0), config, dt), 0.15f);
    EXPECT_FLOAT_EQ(instant.fast, 0.15f);
    EXPECT_FLOAT_EQ(instant.slow, 0.15f);
}

// Each level is the clamped intensity times the tube's brightness, clamped once more. NaN or
// −infinity as intensity counts as 0, but a NaN brightness passes through, since 0 × NaN is NaN as
// well.
TEST(TubeBankTest, LevelsAndLightColours) {
    Bank bank;
    bank.brightness[2] = k_nan;  // tube_levels does not validate
    const TubeBankConfig config = bank.config();
    struct Levels {
        float x;
        float expected[3];
    };
    // The intensity is clamped before the multiplication: 2.0 with brightness 0.8 gives 0.8, where
    // 2 × 0.8 = 1.6 clamped afterwards would give 1.
    for (const Levels& l : {Levels{0.5f, {0.5f, 0.4f, k_nan}}, Levels{2.0f, {1.0f, 0.8f, k_nan}},
                            Levels{k_nan, {0, 0, k_nan}}, Levels{-k_inf, {0, 0, k_nan}}}) {
        const std::vector<float> got = tube_levels(l.x, config);
        ASSERT_EQ(got.size(), 3u);
        // NaN never compares equal, so those entries need isnan in place of a float comparison.
        for (int k = 0; k < 3; ++k)
            if (std::isnan(l.expected[k]))
                EXPECT_TRUE(std::isnan(got[std::size_t(k)])) << l.x;
            else
                EXPECT_FLOAT_EQ(got[std::size_t(k)], l.expected[k]) << l.x << " tube " << k;
    }
    // Out-of-range brightness is held after the multiplication: 0.5 × 3 = 1.5 becomes 1 and 0.5 ×
    // −1 becomes 0.
    Bank brighter;
    brighter.brightness[0] = 3.0f;
    brighter.brightness[1] = -1.0f;
    EXPECT_EQ(tube_levels(0.5f, brighter.config()), (std::vector<float>{1.0f, 0.0f, 0.25f})) << "clamped to 0..1";

    struct Colour {
        float mix;
        std::uint8_t alpha;
        Rgba expected;
    };
    // The light is mixed towards white, rounded, and then multiplied by alpha. With mix 0.5, 250
    // becomes 252.5 and rounds to 253; with mix 0 and alpha 68, 250 × 68 / 255 = 66.7 becomes 67.
    // A finite mix above 1 counts as 1, but NaN and infinity count as 0 and leave the light
    // unmixed.
    const Colour colours[] = {
        {0.5f, 255, Rgba::opaque(253, 198, 158)},
        {0.5f, 0, Rgba::transparent()},
        {1.0f, 0, Rgba::transparent()},
        {0.0f, 255, Rgba::opaque(250, 140, 60)},
        {5.0f, 255, Rgba::opaque(255, 255, 255)},
        {k_nan, 255, Rgba::opaque(250, 140, 60)},
        {k_inf, 255, Rgba::opaque(250, 140, 60)},
        {0.0f, 68, {67, 37, 16, 68}},
        {0.16f, 150, Rgba::from_unmultiplied(251, 158, 91, 150)},
    };
    // The alpha is converted to int because a stream would print a std::uint8_t as a character.
    for (const Colour& c : colours)
        EXPECT_EQ(configured_light_color(k_light, c.mix, c.alpha), c.expected) << c.mix << " " << int{c.alpha};
}

// One tube at 0.5 with brightness 1 in (0, 0)–(400, 100): u = 2, the body
// 20 × 40 around (200, 50).
struct OneTube {
    float position[1] = {0.5f};
    float brightness[1] = {1.0f};
    // An idle level of 1 with smoothing off makes the intensity 1 from the first frame, so the
    // painted level is simply the tube's brightness.
    TubeBankConfig config(bool detailed) const {
        TubeBankConfig c;
        c.positions = position;
        c.brightness = brightness;
        c.center_y = 0.5f;
        c.design_width = 200;
        c.tube_width = 10;
        c.tube_height = 0.4f;
        c.idle = 1;
        c.light_color = k_light;
        c.smoothing = false;
        c.detailed = detailed;
        return c;
    }
};
const Rect k_bank{{0, 0}, {400, 100}};
// Powered, with every amount at 0: the light in these tests comes from the idle level alone.
const TubeBankInput k_on{0, 0, 0, true, 0};

// Each call uses a new state, so no envelope carries over between calls. The shapes are returned
// by value because the painter ends with the function.
std::vector<Shape> paint_bank(const TubeBankConfig& config, const Rect& rect = k_bank) {
    RecordingPainter p;
    TubeBankState state;
    state.paint(p, rect, k_on, config, 1.0f / 60.0f);
    return p.shapes();
}

// The body is (190, 30)–(210, 70). The first glow grows it by 12u = 24 and blurs by 54u = 108, the
// second by 8u = 16 and 34u = 68. Each radius is 48 plus the growth, 72 and 64. At level 1 the
// alphas are 68 and 92, and the colours are already multiplied by them.
TEST(TubeBankPaintTest, SimpleStyleIsTwoSoftGlowsPerTube) {
    const OneTube tube;
    EXPECT_TRUE(same_shapes(paint_bank(tube.config(false)),
                            {BlurredRectShape{{{166, 6}, {234, 94}}, 72, 108, {67, 37, 16, 68}},
                             BlurredRectShape{{{174, 14}, {226, 86}}, 64, 68, {90, 51, 22, 92}}}));
    // Tiny and huge units: blurs at least 1, spreads and blurs at most 255.
    struct Scale {
        float width;
        float blur1, blur2, spread1, spread2;
    };
    // A width of 8 gives u = 0.04, so the growths of 0.48 and 0.32 become 0 and the blurs 2 and 1.
    // A width of 4000 gives u = 20: the growths are 240 and 160, while blurs of 1080 and 680 stop
    // at 255.
    for (const Scale& s : {Scale{8, 2, 1, 0, 0}, Scale{4000, 255, 255, 240, 160}}) {
        const auto shapes = paint_bank(tube.config(false), {{0, 0}, {s.width, 100}});
        ASSERT_EQ(shapes.size(), 2u);
        const auto& a = std::get<BlurredRectShape>(shapes[0]);
        const auto& b = std::get<BlurredRectShape>(shapes[1]);
        EXPECT_FLOAT_EQ(a.blur, s.blur1) << s.width;
        EXPECT_FLOAT_EQ(b.blur, s.blur2) << s.width;
        // Half the tube's width in painted units. Taking it and the centre away from a glow's
        // right edge leaves the growth on that side.
        const float half = 0.5f * s.width / 200 * 10;
        EXPECT_NEAR(a.rect.max.x - 0.5f * s.width - half, s.spread1, 1e-3f) << s.width;
        EXPECT_NEAR(b.rect.max.x - 0.5f * s.width - half, s.spread2, 1e-3f) << s.width;
        // The radius has its own cap: 48 + 240 = 288 is held at 255.
        EXPECT_EQ(int{a.radius}, std::min(48 + int(s.spread1), 255)) << s.width;
    }
    // Intensity 0.8 and brightness 1: alphas 54 and 74.
    OneTube dimmer;
    // The alpha follows the tube's level: 68 × 0.8 = 54.4 gives 54, and 92 × 0.8 = 73.6 gives 74.
    dimmer.brightness[0] = 0.8f;
    const auto shapes = paint_bank(dimmer.config(false));
    EXPECT_EQ(std::get<BlurredRectShape>(shapes[0]).color.a, 54);
    EXPECT_EQ(std::get<BlurredRectShape>(shapes[1]).color.a, 74);
}

// The shapes are painted from back to front in four groups: three for the halo, four for the body,
// two for the base and two for the foot. Within the body the light gets whiter towards the middle,
// with mixes of 0.16, 0.16, 0.35 and 0.68.
TEST(TubeBankPaintTest, DetailedStyleDrawsTheElevenShapes) {
    const OneTube tube;
    const auto shapes = paint_bank(tube.config(true));
    // Expected colour for a mix and an alpha. It leans on configured_light_color, whose values
    // LevelsAndLightColours checks against plain numbers.
    const auto w = [](float m, std::uint8_t a) { return configured_light_color(k_light, m, a); };
    // Halo A = (154, 50)–(246, 82); body B = (190, 32)–(210, 72); base
    // C = (185.5, 40)–(214.5, 72); foot F = (142, 69)–(258, 87).
    EXPECT_TRUE(same_shapes(shapes,
                            {
                                BlurredRectShape{{{150, 46}, {250, 86}}, 36, 50, {250, 140, 60, 42}},
                                BlurredRectShape{{{160, 56}, {240, 76}}, 34, 30, {250, 140, 60, 68}},
                                BlurredRectShape{{{154, 50}, {246, 82}}, 28, 0, {24, 13, 6, 24}},
                                BlurredRectShape{{{186, 28}, {214, 76}}, 12, 24, w(0.16f, 150)},
                                BlurredRectShape{{{188, 30}, {212, 74}}, 10, 10, w(0.16f, 214)},
                                BlurredRectShape{{{190, 32}, {210, 72}}, 5, 0, w(0.35f, 232)},
                                BlurredRectShape{{{196.2f, 36.8f}, {203.8f, 67.2f}}, 3, 0, w(0.68f, 218)},
                                BlurredRectShape{{{183.5f, 38}, {216.5f, 74}}, 10, 16, w(0.22f, 176)},
                                BlurredRectShape{{{185.5f, 40}, {214.5f, 72}}, 7, 0, w(0.42f, 190)},
                                BlurredRectShape{{{140, 67}, {260, 89}}, 8, 24, w(0.0f, 58)},
                                BlurredRectShape{{{142, 69}, {258, 87}}, 5, 0, w(0.12f, 30)},
                            },
                            1e-3f));
    // The additive halo's light follows the level with its alpha: half the
    // light at half the level, and a dark tube paints only transparent shapes.
    OneTube half;
    // Light and alpha must shrink together: 250 × 0.5 = 125 and 42 × 0.5 = 21. If only the alpha
    // fell, the halo would go on adding its full light to a dim tube.
    half.brightness[0] = 0.5f;
    const auto dimmed = paint_bank(half.config(true));
    ASSERT_EQ(dimmed.size(), 11u);
    EXPECT_EQ(std::get<BlurredRectShape>(dimmed[0]).color, (Rgba{125, 70, 30, 21}));
    EXPECT_EQ(std::get<BlurredRectShape>(dimmed[1]).color, (Rgba{125, 70, 30, 34}));
    // A tube with brightness 0 in a lit bank still paints its eleven shapes, all transparent. An
    // intensity of 0 for the whole bank, tested below, paints none.
    OneTube dark;
    dark.brightness[0] = 0;
    const auto unlit = paint_bank(dark.config(true));
    ASSERT_EQ(unlit.size(), 11u);
    for (std::size_t k = 0; k < unlit.size(); ++k)
        EXPECT_EQ(std::get<BlurredRectShape>(unlit[k]).color, Rgba::transparent()) << k;
}

TEST(TubeBankPaintTest, TubesInOrderAndNothingWhenDark) {
    Bank bank;
    TubeBankConfig config = bank.config();
    config.smoothing = false;
    RecordingPainter p;
    TubeBankState state;
    // The rectangle starts at x = 100, so the tube centres fall at 200, 300 and 400. This catches
    // positions that are scaled by the width but not moved by the left edge.
    state.paint(p, {{100, 0}, {500, 100}}, amounts(0.5f, 0.5f, 0.5f), config, 0.01f);
    // Two glows per tube, so index 2k is the first glow of tube k.
    const auto glows = p.shapes_of<BlurredRectShape>();
    ASSERT_EQ(glows.size(), 6u);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(glows[std::size_t(2 * k)].rect.center().x, 100 + 400 * bank.positions[k]) << k;

    // A NaN weight: target 0, nothing painted, the state stays finite.
    config.square_weight = k_nan;
    config.smoothing = true;
    RecordingPainter none;
    TubeBankState s2;
    for (int frame = 0; frame < 3; ++frame) s2.paint(none, k_bank, amounts(1, 1, 1), config, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(target_intensity(amounts(1, 1, 1), config), 0.0f);
    EXPECT_TRUE(none.shapes().empty());
    EXPECT_EQ(s2.fast, 0.0f);
    EXPECT_EQ(s2.slow, 0.0f);
    EXPECT_FLOAT_EQ(s2.intensity(), 0.0f);

    // Unpowered: nothing painted.
    RecordingPainter off;
    // The state starts lit. Painting without power still clears it, unlike painting with an
    // invalid configuration, which leaves it alone.
    TubeBankState s3{0.5f, 0.5f, true};
    s3.paint(off, k_bank, {1, 1, 1, false, 0}, bank.config(), 0.01f);
    EXPECT_TRUE(off.shapes().empty());
    EXPECT_FALSE(s3.primed);
}

// Counts calls and stores nothing.
class CountingPainter final : public Painter {
public:
    // The count is all the painter keeps. A painter that stored its shapes would allocate memory
    // itself and hide what the tube code does.
    int shapes = 0;
    void rect(const RectShape&) override { ++shapes; }
    void circle(const CircleShape&) override { ++shapes; }
    void arc(const ArcShape&) override { ++shapes; }
    void line(const LineShape&) override { ++shapes; }
    void polyline(const PolylineShape&) override { ++shapes; }
    void mesh(const MeshShape&) override { ++shapes; }
    void blurred_rect(const BlurredRectShape&) override { ++shapes; }
    void glow(const GlowShape&) override { ++shapes; }
    void image(const ImageShape&) override { ++shapes; }
    void text(const TextShape&) override { ++shapes; }
    // The measuring calls return fixed values without looking up a font, so they allocate nothing
    // either.
    Vec2 measure_text(FontId, float size, std::string_view, float) override { return {0, size}; }
    float ascent(FontId, float size) override { return size; }
    FontId family(FontFamily) const override { return {}; }
    void push_clip(const Rect&, ClipMode) override {}
    void pop_clip() override {}
    Rect clip() const override { return {}; }
};

TEST(TubeBankPaintTest, PaintingAllocatesNothing) {
    Bank bank;
    CountingPainter painter;
    // Both styles are checked, each with a new state, so the first, unprimed frame falls under the
    // guard as well.
    for (bool detailed : {false, true}) {
        TubeBankConfig config = bank.config();
        config.detailed = detailed;
        TubeBankState state;
        {
            // The inner block limits the guard to the four paint calls. The setup before it and
            // the expectation after the loop are outside its reach.
            platform::testing::AllocationGuard guard;
            for (int frame = 0; frame < 4; ++frame)
                state.paint(painter, k_bank, amounts(0.6f, 0.3f, 0.9f), config, 1.0f / 60.0f);
        }
    }
    // Four frames of three tubes: 24 shapes in the simple style and 132 in the detailed one, 156
    // together. The count shows that the guarded frames really painted, the first included, since
    // a new state takes its target at once.
    EXPECT_EQ(painter.shapes, 4 * 3 * 2 + 4 * 3 * 11);
}

}  // namespace
}  // namespace vantrel_amp_ui
