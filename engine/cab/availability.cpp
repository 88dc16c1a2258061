/*
 * Resolves a recalled user IR to one whose object reads and decodes now. The namespace is compared
 * first, then the id is looked up, and only when that yields nothing playable do the ordinals
 * decide between a refusal and a search of the neighbours. Candidates go through load, which keeps
 * an absent object apart from a failure that ends the call.
 */
#include "engine/cab/availability.hpp"

#include <algorithm>

namespace orvel_cab {

namespace {

using K = UserIrAvailability::Kind;

// A member's object read and decoded; none when the object is absent.
std::expected<std::optional<AvailableUserIr>, ManagedIrError> load(const ManagedIrObjectStore& objects,
                                                                   const UserIrMembership& member) {
    auto bytes = objects.read_wav_snapshot(member.id);
    if (!bytes) {
        if (bytes.error().kind == ManagedIrError::Kind::ObjectUnavailable) return std::nullopt;
        return std::unexpected(bytes.error());
    }
    auto decoded = decode_wav_ir_snapshot(*bytes);
    if (!decoded) return std::unexpected(ManagedIrError{ManagedIrError::Kind::SourceDecoding, 0, decoded.error()});
    return AvailableUserIr{member, std::move(*decoded)};
}

}  // namespace

std::expected<UserIrAvailability, ManagedIrError> resolve_user_ir_availability(const LogicalIrLibrary& library,
                                                                               const ManagedIrObjectStore& objects,
                                                                               const UserIrRecall& recall) {
    if (!(recall.namespace_ == library.library_namespace())) {
        return UserIrAvailability{K::Refused, std::nullopt, 0, UserIrRecallError::NamespaceMismatch};
    }
    if (const auto member = library.membership_by_id(recall.id)) {
        auto loaded = load(objects, *member);
        if (!loaded) return std::unexpected(loaded.error());
        // Empty here means the member is listed but its object is absent, so control falls through
        // to the ordinal search.
        if (*loaded) {
            return UserIrAvailability{member->ordinal == recall.ordinal ? K::Exact : K::Renumbered, std::move(*loaded)};
        }
    }
    const auto& members = library.memberships();
    // The binary search needs memberships in ascending ordinal order. With ordinals 2, 5 and 9,
    // recalling 5 or 6 gives position 2: the forward search starts at 9, the backward one at 5.
    const auto position = static_cast<std::size_t>(
        std::upper_bound(members.begin(), members.end(), recall.ordinal,
                         [](UserIrOrdinal o, const UserIrMembership& m) { return o < m.ordinal; }) -
        members.begin());
    // Comes after the id lookup, so a renumbered member with a readable object wins over this
    // refusal.
    if (position > 0 && members[position - 1].ordinal == recall.ordinal && !(members[position - 1].id == recall.id)) {
        return UserIrAvailability{K::Refused, std::nullopt, 0, UserIrRecallError::OrdinalReassigned};
    }
    for (std::size_t i = position; i < members.size(); ++i) {
        if (members[i].id == recall.id) continue;
        auto loaded = load(objects, members[i]);
        if (!loaded) return std::unexpected(loaded.error());
        if (*loaded) return UserIrAvailability{K::Next, std::move(*loaded)};
    }
    // Comparing before the decrement lets the unsigned index visit 0 and stop without wrapping;
    // position 0 skips the loop.
    for (std::size_t i = position; i-- > 0;) {
        if (members[i].id == recall.id) continue;
        auto loaded = load(objects, members[i]);
        if (!loaded) return std::unexpected(loaded.error());
        if (*loaded) return UserIrAvailability{K::Last, std::move(*loaded)};
    }
    return UserIrAvailability{K::FactoryFallback, std::nullopt, 0};
}

}  // namespace orvel_cab
