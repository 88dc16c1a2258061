#pragma once

// Keeps the shared object that contains `address` loaded for the life of the
// process, so a host that unloads the library while an instance (or a thread
// it started) still runs cannot pull the code away underneath it.

namespace talvo {

// True when the library is pinned (or the address is in the main program).
// Only the first successful call does any work.
bool pin_library_of(const void* address) noexcept;

}  // namespace talvo
