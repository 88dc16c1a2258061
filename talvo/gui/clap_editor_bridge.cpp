/*
 * Joins one CLAP instance to its editor through two members. edits_ writes normalized values into
 * the plug-in, reads its meters and is drained into the host's output events, while host_ answers
 * the extension queries. The editor reaches the same edits_ through the HostContext given to
 * host_.
 */
#include "talvo/gui/clap_editor_bridge.hpp"

#include "talvo/gui/clap_gui.hpp"
#include "talvo/gui/clap_param_edits.hpp"

namespace talvo::gui {
namespace {

class ClapEditorBridge final : public clap::EditorBridge {
public:
    explicit ClapEditorBridge(clap::ClapInstance& instance)
        : edits_(std::make_shared<ClapParamEdits>(
              instance.host(),
              [&instance](std::uint32_t id, double normalized) {
                  // Reads the plain value back after the write, so the caller gets what the
                  // plug-in now holds; an id with no plain value gives 0.0.
                  Plugin& plugin = instance.plugin();
                  plugin.set_normalized(id, normalized);
                  return plugin.get_plain(id).value_or(0.0);
              },
              [&instance](std::uint32_t id) { return instance.plugin().meter(id); }, &instance.editor_writes())),
          host_(instance.clap_plugin(), instance.host(), [&instance] { return std::unique_ptr<Editor>(instance.plugin().make_editor().release()); },
                HostContext(edits_)) {}

    const void* extension(const char* id) const noexcept override { return ClapEditorHost::extension(id); }
    void drain(const clap_abi::clap_output_events_t* out, ValueSent sent, void* context) noexcept override {
        edits_->drain(out, sent, context);
    }
    void set_processing(bool processing) noexcept override { edits_->set_processing(processing); }

private:
    // Must stay declared before host_: members initialise in this order, and host_ is built from
    // edits_.
    std::shared_ptr<ClapParamEdits> edits_;
    ClapEditorHost host_;
};

}  // namespace

std::unique_ptr<clap::EditorBridge> make_clap_editor_bridge(clap::ClapInstance& instance) {
    return std::make_unique<ClapEditorBridge>(instance);
}

}  // namespace talvo::gui
