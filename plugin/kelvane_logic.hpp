#pragma once

// The Quorl as the framework drives it: the identity record, the bus layouts
// and the glue between the framework's runtime wrapper and the plug-in logic
// (block view, meters, host state frame). The wrapper asks the parameter
// record (`QuorlParams`) directly and runs `Quorl`'s reset, process and latency.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/lib/params.hpp"
#include "plugin/lib/quorl.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "talvo/runtime_wrapper.hpp"

namespace quorl {

// Keys of `talvo::Plugin::inspect_word`.
inline constexpr std::uint32_t k_inspect_note_word = 0;
inline constexpr std::uint32_t k_inspect_blocks = 1;

const talvo::PluginIdentity& identity_record();

struct KelvaneLogic : Quorl {
    using State = QuorlDspState;
    using Params = QuorlParams;

    static const talvo::PluginIdentity& identity() { return identity_record(); }
    static std::span<const talvo::BusLayout> bus_layouts();
    static std::shared_ptr<Params> make_params() { return QuorlParams::create(); }
    static std::unique_ptr<State> make_state(const Params& params);

    static std::optional<std::uint32_t> inspect_word(const Params& params, std::uint32_t key) noexcept;

    // The editor over the shared record (editor::create); a build without
    // the editor has none to offer (plugin/editor_wiring.hpp).
    static bool has_editor() noexcept;
    static talvo::EditorPtr make_editor(std::shared_ptr<Params> params);

    // The 72-byte host state frame; loading runs the recall protocol.
    static std::vector<std::uint8_t> save_state(const Params& params);
    static std::expected<void, talvo::StateLoadError> load_state(Params& params, std::span<const std::uint8_t> bytes);
};

using KelvaneWrapper = talvo::RuntimeWrapper<KelvaneLogic>;

std::unique_ptr<talvo::Plugin> create_kelvane();

}  // namespace quorl
