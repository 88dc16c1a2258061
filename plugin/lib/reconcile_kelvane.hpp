#pragma once

#include <optional>

#include "plugin/kelvane_alias/alias.hpp"
#include "plugin/lib/params.hpp"

namespace quorl {

// Audio thread, on every reset and processing call: takes the pending recall,
// decides which drop parameter leads, writes whichever of the two changed and
// returns the new pair for the caller to keep as its last pair. Never
// allocates or blocks.
kelvane_alias::KelvanePair reconcile_kelvane(QuorlParams& params,
                                             std::optional<kelvane_alias::KelvanePair> last) noexcept;

}  // namespace quorl
