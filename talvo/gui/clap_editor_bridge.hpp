#pragma once

// The CLAP adapter's editor: for an instance whose plug-in has an editor, a
// ClapEditorHost ("clap.gui", timer and fd support) over a ClapParamEdits
// that writes through the plug-in's own parameters and reads its meters.
// A library hands `make_clap_editor_bridge` to its ClapProduct.

#include <memory>

#include "talvo/clap/clap_instance.hpp"

namespace talvo::gui {

std::unique_ptr<clap::EditorBridge> make_clap_editor_bridge(clap::ClapInstance& instance);

}  // namespace talvo::gui
