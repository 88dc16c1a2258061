#pragma once

// What a catalog generation that fails its checks can still tell. A damaged
// file keeps its length, so the members sit where the snapshot layout puts
// them for the store's namespace; their ids are only candidates (a caller
// trusts one when a whole object file hashes to it), and an ordinal is taken
// only where the file itself vouches for it. Every generation this store
// publishes adds one ordinal to a catalog no newer than the one before it,
// so no ordinal it gives exceeds its generation number: that number bounds
// what a generation can have held when its own bytes cannot say.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/cab/logical_library.hpp"

namespace orvel_cab {

struct SalvagedMember {
    ManagedIrId id;
    // None when the file's bytes leave the ordinal in doubt.
    std::optional<UserIrOrdinal> ordinal;
    bool operator==(const SalvagedMember&) const = default;
};

struct SalvagedGeneration {
    std::vector<SalvagedMember> members;  // empty when the length fits no layout
    // The highest ordinal the generation can have given out.
    UserIrOrdinal ordinal_bound = 0;
    bool operator==(const SalvagedGeneration&) const = default;
};

// An ordinal is vouched for when it lies strictly between its neighbours'
// and within the generation number. The last member's is when it equals the
// last-ordinal field of the header (two copies agreeing), or, when the two
// disagree, the one copy that lies above the member before and within the
// generation number while the other does not.
SalvagedGeneration salvage_catalog_generation(const IrLibraryNamespace& ns, std::uint64_t generation,
                                              std::span<const std::uint8_t> bytes);

}  // namespace orvel_cab
