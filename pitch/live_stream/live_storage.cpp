#include "pitch/live_stream/live_storage.hpp"

namespace experimental_live::detail {

// The product grants every request. Tests that exercise refusals link their
// own definition in place of this one (tests/storage_refusal.cpp); keep this
// file holding nothing else, so the linker never needs it there.
bool storage_request_refused() noexcept { return false; }

}  // namespace experimental_live::detail
