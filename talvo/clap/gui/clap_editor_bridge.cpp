/*
 * Ties one plug-in instance to its editor: the editor's edits and meter reads run through lambdas
 * into the instance, and both members share one edits object.
 */
#include "talvo/clap/gui/clap_editor_bridge.hpp"

namespace talvo::gui {

// The lambdas keep a reference to the instance, so it must outlive the bridge.
ClapEditorBridge::ClapEditorBridge(clap::ClapInstance& instance)
    : edits_(std::make_shared<ClapParamEdits>(
          instance.host(),
          [&instance](std::uint32_t id, double normalized) {
              // Reading back after the write gives the plain value for the event; 0.0 if there is
              // none.
              Plugin& plugin = instance.plugin();
              plugin.set_normalized(id, normalized);
              return plugin.get_plain(id).value_or(0.0);
          },
          [&instance](std::uint32_t id) { return instance.plugin().meter(id); }, &instance.editor_writes())),
      host_(
          instance.clap_plugin(), instance.host(),
          [&instance] { return std::unique_ptr<Editor>(instance.plugin().make_editor().release()); },
          HostContext(edits_)) {}

std::unique_ptr<clap::EditorBridge> make_clap_editor_bridge(clap::ClapInstance& instance) {
    return std::make_unique<ClapEditorBridge>(instance);
}

}  // namespace talvo::gui
