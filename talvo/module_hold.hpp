#pragma once

// A plug-in library's hold on itself. From the first instance a host creates
// until the host's last call into the module (CLAP's last deinit, VST3's
// ExitDll or ModuleExit), the library stays loaded even if the host releases
// it early, so no code of ours is unmapped under a thread that still runs it.
// By that last call every thread the library started has been joined (the
// editors' render threads when their views close, the desktop-settings query
// in the module's exit hook), so the hold is let go there and a host that
// unloads and reloads the library (scanners do) really unloads it.

namespace talvo {

// Before creating an instance; false when the library cannot be held (no
// instance should be made then).
bool hold_module() noexcept;

// At the host's last call into the module, after the module's own threads
// are joined. Where the platform cannot let go (Linux), the hold stays.
void release_module_hold() noexcept;

}  // namespace talvo
