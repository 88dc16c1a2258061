#include "talvo/module_hold.hpp"

#include "platform/dynamic_library.hpp"

namespace talvo {

// Any code address inside the library will do; this one is linked into every
// plug-in library that uses the hold.
bool hold_module() noexcept { return platform::pin_library_containing(reinterpret_cast<const void*>(&hold_module)); }

void release_module_hold() noexcept { platform::unpin_library_containing(reinterpret_cast<const void*>(&hold_module)); }

}  // namespace talvo
