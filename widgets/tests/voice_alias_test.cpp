/*
 * Pins down how shared knob ids map to per-voice ids and back, how a selector value picks a voice,
 * and how a list of entries is classified by the ids in it. The first three tests use hand-worked
 * ids and values at the edges of the families. The last walks a whole id range through shared_of
 * and voice_id, then uses shown_id to check that the shared knobs reach every slot of a family's
 * block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "widgets/voice_alias.hpp"

namespace vantrel_amp_ui {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

TEST(VoiceAliasTest, EdgeCasesOfTheThreeFamilies) {
    struct Shown {
        std::uint32_t id;
        float value;
        std::uint32_t shown;
    };
    // The first family has five knobs from 35 and four voices from 104, so 35 at 0.5 gives 0.5 × 3
    // = 1.5, voice 2, and 104 + 2 × 5 = 114. Ids that are no shared knob, such as 104, 34 and 200,
    // come back unchanged.
    const Shown shown[] = {{35, 0.5f, 114},
                           {47, 1.0f, 142},
                           {63, 0.0f, 156},
                           {104, 0.7f, 104},
                           {34, 0.7f, 34},
                           {35, k_nan, 104},
                           {39, k_inf, 39 - 35 + 104 + 15},
                           {39, -k_inf, 108},
                           {200, 0.5f, 200}};
    for (const Shown& c : shown) EXPECT_EQ(shown_id(c.id, c.value), c.shown) << c.id << " at " << c.value;

    EXPECT_EQ(shared_of(150), (std::optional<SharedKnob>{{55, 2}}));
    EXPECT_EQ(voice_id(55, 2), std::optional<std::uint32_t>(150));
    EXPECT_FALSE(shared_of(103));
    EXPECT_FALSE(shared_of(175));
    EXPECT_FALSE(voice_id(39, 4));
    EXPECT_FALSE(voice_id(55, 3));
    EXPECT_FALSE(voice_id(34, 0)) << "a selector is no shared knob";
    EXPECT_FALSE(family_of(34));
    EXPECT_EQ(family_of(36), std::optional<VoiceFamily>(k_voice_family_1));
    EXPECT_EQ(family_of(110), std::optional<VoiceFamily>(k_voice_family_1));
    EXPECT_EQ(family_of(174), std::optional<VoiceFamily>(k_voice_family_3));
    EXPECT_FALSE(family_of(175));
    EXPECT_TRUE(is_shared_knob(58));
    EXPECT_FALSE(is_shared_knob(46));
    EXPECT_FALSE(is_shared_knob(104));
}

TEST(VoiceAliasTest, SelectorValuesPickVoices) {
    struct Case {
        float value;
        std::uint32_t voice;
    };
    // With three voices the value is doubled before rounding, so the steps lie at 0.25 and 0.75:
    // 0.2499 gives 0.4998 and voice 0, 0.25 gives 0.5 and voice 1.
    const Case family_2[] = {{0.0f, 0},  {0.2499f, 0}, {0.25f, 1}, {0.7499f, 1}, {0.75f, 2}, {1.0f, 2},
                             {-0.5f, 0}, {3.0f, 2},    {k_nan, 0}, {k_inf, 2},   {-k_inf, 0}};
    for (const Case& c : family_2) EXPECT_EQ(k_voice_family_2.selected(c.value), c.voice) << c.value;
    EXPECT_EQ(k_voice_family_1.selected(0.5f), 2u) << "1.5 rounds away from zero";
}

TEST(VoiceAliasTest, RecallSourceClassifiesTheIdsCarried) {
    struct Case {
        std::vector<ParamEntry> entries;
        std::uint8_t source;
    };
    const Case cases[] = {
        {{{16, 1.0}, {36, 0.5}}, 0},
        {{{16, 1.0}, {104, 0.5}}, 1},
        {{{36, 0.5}, {16, 1.0}, {104, 0.5}}, 1},  // per-voice wins over shared
        {{{16, 1.0}, {34, 0.5}}, 2},
        {{}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(recall_source(c.entries), c.source);
}

TEST(VoiceAliasTest, EveryPerVoiceIdMapsBackToItself) {
    for (std::uint32_t id = 104; id <= 174; ++id) {
        const auto shared = shared_of(id);
        ASSERT_TRUE(shared) << id;
        EXPECT_TRUE(is_shared_knob(shared->shared_id)) << id;
        EXPECT_EQ(voice_id(shared->shared_id, shared->voice), std::optional<std::uint32_t>(id));
    }
    for (std::uint32_t id = 0; id < 400; ++id) {
        if (id < 104 || id > 174) { EXPECT_FALSE(shared_of(id)) << id; }
    }
    // Each family's shown ids cover its whole per-voice block.
    for (const VoiceFamily& f : k_voice_families) {
        std::vector<bool> seen(f.knob_count * f.voice_count, false);
        for (std::uint32_t k = 0; k < f.knob_count; ++k)
            for (std::uint32_t v = 0; v < f.voice_count; ++v) {
                // Spaces the values so that selected returns v again: with four voices, v = 2
                // gives 2/3, and times 3 that is 2. A family of one voice takes 0 to avoid
                // dividing by zero.
                const float value = f.voice_count > 1 ? float(v) / float(f.voice_count - 1) : 0.0f;
                seen[shown_id(f.first_shared_id + k, value) - f.first_voice_id] = true;
            }
        for (bool s : seen) EXPECT_TRUE(s);
    }
}

}  // namespace
}  // namespace vantrel_amp_ui
