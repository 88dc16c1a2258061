/*
 * Stands in for the wiring in a build without an editor: nothing is registered, and make_editor
 * yields a null pointer.
 */
#include "plugin/editor_wiring.hpp"
#include "plugin/kelvane_logic.hpp"

namespace quorl {

void offer_clap_editor(talvo::clap::ClapProduct&) noexcept {}

void offer_vst3_editor() noexcept {}

bool KelvaneLogic::has_editor() noexcept { return false; }

talvo::EditorPtr KelvaneLogic::make_editor(std::shared_ptr<Params>) { return talvo::EditorPtr(nullptr, nullptr); }

}  // namespace quorl
