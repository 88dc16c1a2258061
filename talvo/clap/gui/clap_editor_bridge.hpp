#pragma once

// The CLAP adapter's editor: for an instance whose plug-in has an editor, a
// ClapEditorHost ("clap.gui", timer and fd support) over a ClapParamEdits
// that writes through the plug-in's own parameters and reads its meters.
// A library hands `make_clap_editor_bridge` to its ClapProduct.

#include <memory>

#include "talvo/clap/clap_instance.hpp"
#include "talvo/clap/gui/clap_gui.hpp"
#include "talvo/clap/gui/clap_param_edits.hpp"

namespace talvo::gui {

class ClapEditorBridge final : public clap::EditorBridge {
public:
    explicit ClapEditorBridge(clap::ClapInstance& instance);

    const void* extension(const char* id) const noexcept override { return ClapEditorHost::extension(id); }
    void drain(const clap_abi::clap_output_events_t* out, ValueSent sent, void* context) noexcept override {
        edits_->drain(out, sent, context);
    }
    void set_processing(bool processing) noexcept override { edits_->set_processing(processing); }

    // The context the editor gets (also for tests that edit without a window).
    HostContext host_context() const { return HostContext(edits_); }
    ClapEditorHost& editor_host() { return host_; }

private:
    std::shared_ptr<ClapParamEdits> edits_;
    ClapEditorHost host_;
};

std::unique_ptr<clap::EditorBridge> make_clap_editor_bridge(clap::ClapInstance& instance);

}  // namespace talvo::gui
