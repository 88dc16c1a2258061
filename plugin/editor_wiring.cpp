#include "plugin/editor_wiring.hpp"

#include "plugin/editor/editor.hpp"
#include "plugin/editor/os_query.hpp"
#include "plugin/kelvane_logic.hpp"
#include "talvo/clap/gui/clap_editor_bridge.hpp"
#include "talvo/vst3/gui/vst3_plug_view.hpp"

namespace quorl {

namespace {

// The desktop query's thread outlives the editors that asked it; the host's
// last call joins it, while the library can still end a thread.
void finish_desktop_query() noexcept { editor::OsQuery::process().finish(); }

}  // namespace

void offer_clap_editor(talvo::clap::ClapProduct& product) noexcept {
    product.set_editor_bridge(&talvo::gui::make_clap_editor_bridge);
    product.set_deinit_hook(&finish_desktop_query);
}

void offer_vst3_editor() noexcept {
    talvo::vst3::set_editor_view_maker(&talvo::gui::make_vst3_editor_view);
    talvo::vst3::set_module_exit_hook(&finish_desktop_query);
}

bool KelvaneLogic::has_editor() noexcept { return true; }

talvo::EditorPtr KelvaneLogic::make_editor(std::shared_ptr<Params> params) {
    std::unique_ptr<talvo::gui::Editor> editor = editor::create(std::move(params));
    return talvo::EditorPtr(editor.release(), [](talvo::gui::Editor* e) { delete e; });
}

}  // namespace quorl
