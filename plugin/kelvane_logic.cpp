/*
 * Supplies the framework with the plug-in's identity, bus layouts, DSP state and saved state.
 * Saving turns the parameter record's values into a frame tagged with the plug-in id hash; loading
 * checks against the same hash and translates the state library's errors into the framework's. The
 * functions keep no state of their own beyond constant tables and the identity record.
 */
#include "plugin/kelvane_logic.hpp"

#include "plugin/lib/identity.hpp"
#include "plugin/state/state_frame.hpp"
#include "plugin/state/state_load.hpp"

namespace quorl {

namespace {

// Reads exactly four characters, so the code must be at least that long; extra ones are dropped.
constexpr std::array<char, 4> four_cc(std::string_view code) { return {code[0], code[1], code[2], code[3]}; }

talvo::PluginIdentity build_identity() {
    talvo::PluginIdentity id;
    id.display_names.fill(k_display_name);
    id.product_name = k_product_name;
    id.vendor = k_vendor;
    id.url = k_web_address;
    id.version = k_version;
    id.slug = k_slug;
    id.bundle_id = k_plugin_id;
    id.plugin_id = k_plugin_id;
    id.category = k_category;
    id.kind = talvo::PluginKind::AudioEffect;
    id.four_cc_type = four_cc(k_type_code);
    id.four_cc_subtype = four_cc(k_subtype_code);
    id.four_cc_manufacturer = four_cc(k_manufacturer_code);
    id.min_chunk_frames = 32;
    return id;
}

}  // namespace

const talvo::PluginIdentity& identity_record() {
    // Built on the first call, with initialization guarded by the language against concurrent
    // callers; later calls return the same object, so the reference stays valid.
    static const talvo::PluginIdentity identity = build_identity();
    return identity;
}

std::span<const talvo::BusLayout> KelvaneLogic::bus_layouts() {
    // Static storage is required because the returned span only points at the array.
    static constexpr talvo::BusLayout layouts[] = {{2, "Main"}, {1, "Main"}};
    return layouts;
}

std::unique_ptr<QuorlDspState> KelvaneLogic::make_state(const QuorlParams& params) {
    return std::make_unique<QuorlDspState>(params);
}

// Returns the raw note word, so no note appears as 0xFFFFFFFF rather than as an empty result.
// Empty means the key is unknown.
std::optional<std::uint32_t> KelvaneLogic::inspect_word(const QuorlParams& params, std::uint32_t key) noexcept {
    if (key == k_inspect_note_word) return params.live_note().word();
    if (key == k_inspect_blocks) return params.live_note().blocks();
    return std::nullopt;
}

std::vector<std::uint8_t> KelvaneLogic::save_state(const QuorlParams& params) {
    const std::vector<quorl_state::ParamValue> values = params.collect_values();
    auto frame = quorl_state::write_state_frame(k_plugin_id_hash, values, {}, {});
    // Three values and empty sections always make a valid frame.
    return frame ? std::move(*frame) : std::vector<std::uint8_t>{};
}

std::expected<void, talvo::StateLoadError> KelvaneLogic::load_state(QuorlParams& params,
                                                                    std::span<const std::uint8_t> bytes) {
    auto loaded = quorl_state::load_state(bytes, k_plugin_id_hash, params);
    if (loaded) return {};
    // Without a default case, compilers that check enum switches can point out a newly added kind.
    // A value that matches no case falls through to InvalidFrame below.
    switch (loaded.error().kind) {
        case quorl_state::StateLoadErrorKind::NotAFrame:
        case quorl_state::StateLoadErrorKind::OtherPlugin: return std::unexpected(talvo::StateLoadError::NotThisPlugin);
        case quorl_state::StateLoadErrorKind::Frame: return std::unexpected(talvo::StateLoadError::InvalidFrame);
        case quorl_state::StateLoadErrorKind::Refused: return std::unexpected(talvo::StateLoadError::RecallRefused);
    }
    return std::unexpected(talvo::StateLoadError::InvalidFrame);
}

std::unique_ptr<talvo::Plugin> create_kelvane() { return std::make_unique<KelvaneWrapper>(); }

}  // namespace quorl
