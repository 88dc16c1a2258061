#pragma once

// The root UI Automation provider that an editor window hands out, for a
// client inside the editor's own process that talks to the providers
// directly (UI Automation's own client side in some systems, Wine's among
// them, reaches no range-value or toggle pattern). Windows builds only.

#include <cstdint>

#include "talvo/gui/accessibility/uia/uia_com.hpp"

namespace talvo::gui::uia {

// A new reference to the root provider of the bridged editor window
// `window`, or null when no bridge serves that window.
IRawElementProviderSimple* window_provider(std::uintptr_t window);

}  // namespace talvo::gui::uia
