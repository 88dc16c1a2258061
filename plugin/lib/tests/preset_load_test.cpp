// Loading preset files into the parameter record.

#include <gtest/gtest.h>

#include "plugin/lib/identity.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/reconcile_kelvane.hpp"
#include "plugin/state/preset_file.hpp"
#include "plugin/state/preset_load.hpp"
#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl {
namespace {

using kelvane_alias::KelvanePair;
using quorl_state::ParamValue;
using quorl_state::StateFrameErrorKind;
using quorl_state::StateLoadError;
using quorl_state::StateLoadErrorKind;
using quorl_state::testing::Bytes;

std::vector<std::uint8_t> preset_with(const std::vector<ParamValue>& values, std::uint64_t hash = k_plugin_id_hash) {
    auto frame = quorl_state::write_state_frame(hash, values, {}, {});
    return *quorl_state::write_preset(quorl_state::PresetMetadata{.uuid = "p1", .name = "Preset"}, *frame);
}

TEST(PresetLoad, AppliesThroughTheRecallPath) {
    QuorlParams params;
    auto loaded = quorl_state::load_preset(preset_with({{16, 1}, {17, -6}, {103, -10}}), k_plugin_id_hash, params);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->still_current);
    EXPECT_EQ(params.collect_values(), (std::vector<ParamValue>{{16, 1}, {17, -6}, {103, -10}}));
    EXPECT_EQ(params.recall_owner()->observe(), 1u);
}

TEST(PresetLoad, LegacyOnlyPresetMovesTheDropAtTheNextReconcile) {
    QuorlParams params;
    params.set_plain(103, -9);
    params.set_plain(17, -6);
    const KelvanePair last = reconcile_kelvane(params, std::nullopt);
    ASSERT_TRUE(quorl_state::load_preset(preset_with({{17, -2}}), k_plugin_id_hash, params));
    EXPECT_EQ(params.drop(), -9);
    EXPECT_EQ(reconcile_kelvane(params, last), (KelvanePair{-2, -2}));
}

TEST(PresetLoad, RefusedPresetsChangeNothing) {
    auto trailing = preset_with({{103, -3}});
    trailing.push_back(0);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StateLoadError error;
    } cases[] = {
        {"another plug-in's state", preset_with({{103, -3}}, k_plugin_id_hash + 1), {StateLoadErrorKind::OtherPlugin}},
        {"trailing byte", trailing, {StateLoadErrorKind::Frame, {StateFrameErrorKind::TrailingBytes}}},
        {"a bare state frame", *quorl_state::write_state_frame(k_plugin_id_hash, std::vector<ParamValue>{{103, -3}}, {}, {}),
         {StateLoadErrorKind::Frame, {StateFrameErrorKind::InvalidPreset}}},
        {"state that is no frame", *quorl_state::write_preset({}, std::vector<std::uint8_t>{1, 2, 3, 4}),
         {StateLoadErrorKind::NotAFrame}},
    };
    for (const auto& c : cases) {
        QuorlParams params;
        params.set_plain(103, -7);
        const auto before = params.collect_values();
        EXPECT_EQ(quorl_state::load_preset(c.bytes, k_plugin_id_hash, params), std::unexpected(c.error)) << c.name;
        EXPECT_EQ(params.collect_values(), before) << c.name;
        EXPECT_EQ(params.recall_owner()->observe(), 0u) << c.name;
    }
    QuorlParams params;
    EXPECT_EQ(quorl_state::load_preset_file("/nonexistent/x.talvopreset", k_plugin_id_hash, params),
              std::unexpected(StateLoadError{StateLoadErrorKind::Frame, {StateFrameErrorKind::InvalidPreset}}));
}

}  // namespace
}  // namespace quorl
