#pragma once

// Which user IR a recalled state can play now: the logical resolution of
// the library (same IR, renumbered, next, last, factory fallback, refusal)
// where a member counts only when its object reads and decodes. A missing
// object passes to the neighbours; any other read or decoding failure is an
// error, so a damaged store never silently plays another IR.

#include <cstdint>
#include <expected>
#include <optional>

#include "engine/cab/logical_library.hpp"
#include "engine/cab/managed_library.hpp"
#include "engine/cab/wav_ir.hpp"

namespace orvel_cab {

struct AvailableUserIr {
    UserIrMembership membership;
    DecodedWavIr ir;
};

struct UserIrAvailability {
    enum class Kind : std::uint8_t { Exact = 0, Renumbered = 1, Next = 2, Last = 3, FactoryFallback = 4, Refused = 5 };
    Kind kind;
    std::optional<AvailableUserIr> available = {};                     // Exact, Renumbered, Next, Last
    std::uint8_t factory_index = 0;                                    // FactoryFallback: always 0
    UserIrRecallError refused = UserIrRecallError::NamespaceMismatch;  // Refused
};

// Reads objects through the store; changes nothing on disk or in the library.
std::expected<UserIrAvailability, ManagedIrError> resolve_user_ir_availability(const LogicalIrLibrary& library,
                                                                               const ManagedIrObjectStore& objects,
                                                                               const UserIrRecall& recall);

}  // namespace orvel_cab
