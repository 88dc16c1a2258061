/*
 * Keeps a list of IR memberships sorted by ordinal next to a hash map from id to ordinal; append,
 * restore and remove change both together. A lookup by id goes through the map to an ordinal and
 * from there by binary search to the list. last_ordinal_ is a high-water mark that removal leaves
 * alone, so append does not hand out a freed number. A recall is resolved by id first and by the
 * position of its ordinal second.
 */
#include "engine/cab/logical_library.hpp"

#include <algorithm>
#include <limits>

#include "engine/cab/format_labels.hpp"
#include "platform/sha256.hpp"
#include "platform/text_form.hpp"

namespace orvel_cab {

namespace {

bool lower_alphanumeric(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string to_string(const ManagedIrId& id) {
    return "ir-sha256-v1:" + platform::to_hex(platform::Sha256Digest(id.bytes));
}

bool valid_namespace_value(std::string_view text) noexcept {
    const std::size_t prefix = k_ir_library_namespace_prefix.size();
    // Refusing text no longer than the prefix leaves product at least one character, which front()
    // and back() below need.
    if (text.size() <= prefix || text.size() > IrLibraryNamespace::k_max_bytes) return false;
    if (!text.starts_with(k_ir_library_namespace_prefix)) return false;
    const std::string_view product = text.substr(prefix);
    if (!lower_alphanumeric(product.front()) || !lower_alphanumeric(product.back())) return false;
    return std::all_of(product.begin(), product.end(), [](char c) { return lower_alphanumeric(c) || c == '-'; });
}

std::optional<IrLibraryNamespace> IrLibraryNamespace::create(std::string_view text) noexcept {
    if (!valid_namespace_value(text)) return std::nullopt;
    IrLibraryNamespace ns;
    std::copy(text.begin(), text.end(), ns.bytes_.begin());
    // The length limit checked above is 128, which fits this one-byte field.
    ns.length_ = static_cast<std::uint8_t>(text.size());
    return ns;
}

std::string to_string(UserIrAppendError error) {
    switch (error) {
        case UserIrAppendError::AlreadyMember: return "AlreadyMember";
        case UserIrAppendError::LibraryFull: return "LibraryFull";
        case UserIrAppendError::OrdinalsExhausted: return "OrdinalsExhausted";
        case UserIrAppendError::OrdinalTaken: return "OrdinalTaken";
    }
    // Reached only by a value outside the enumerators, such as one cast from a raw byte.
    return "UserIrAppendError";
}

std::string to_string(UserIrRecallError error) {
    switch (error) {
        case UserIrRecallError::NamespaceMismatch: return "NamespaceMismatch";
        case UserIrRecallError::OrdinalReassigned: return "OrdinalReassigned";
    }
    return "UserIrRecallError";
}

std::string to_string(const UserIrRecallResolution& resolution) {
    using Kind = UserIrRecallResolution::Kind;
    auto member_text = [&](std::string_view name) {
        // Reads member without a check, so it may be called only for the four kinds that carry
        // one.
        return platform::text_fields(name, {{"ordinal", platform::to_text(resolution.member->ordinal)},
                                            {"id", to_string(resolution.member->id)}});
    };
    switch (resolution.kind) {
        case Kind::Exact: return member_text("Exact");
        case Kind::Renumbered: return member_text("Renumbered");
        case Kind::Next: return member_text("Next");
        case Kind::Last: return member_text("Last");
        case Kind::FactoryFallback:
            return platform::text_single("FactoryFallback", platform::to_text(resolution.factory_index));
    }
    return "UserIrRecallResolution";
}

std::optional<std::size_t> LogicalIrLibrary::position_of(UserIrOrdinal ordinal) const noexcept {
    const auto it = std::lower_bound(memberships_.begin(), memberships_.end(), ordinal,
                                     [](const UserIrMembership& m, UserIrOrdinal o) { return m.ordinal < o; });
    // lower_bound gives the first ordinal not below the wanted one: in {2, 5, 9} a search for 4
    // stops at 5, which is not a match.
    if (it == memberships_.end() || it->ordinal != ordinal) return std::nullopt;
    return static_cast<std::size_t>(it - memberships_.begin());
}

std::optional<UserIrOrdinal> LogicalIrLibrary::mapped_ordinal(const ManagedIrId& id) const {
    const auto it = ids_.find(id);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

// All refusals come before the first change, so a failed append leaves the library as it was.
std::expected<UserIrMembership, UserIrAppendError> LogicalIrLibrary::append_user_ir(const ManagedIrId& id) {
    if (ids_.contains(id)) return std::unexpected(UserIrAppendError::AlreadyMember);
    if (memberships_.size() >= k_max_members) return std::unexpected(UserIrAppendError::LibraryFull);
    // Adding 1 to the largest value would wrap to 0, which restore_user_ir refuses as an ordinal.
    if (last_ordinal_ == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(UserIrAppendError::OrdinalsExhausted);
    }
    // Counts from the highest ordinal ever reserved, not from the last member: after 1, 2, 3 and
    // the removal of 3, the next IR gets 4. The new ordinal is thus above all present ones and
    // push_back keeps the list sorted.
    const UserIrMembership member{namespace_, last_ordinal_ + 1, id};
    memberships_.push_back(member);
    ids_.emplace(id, member.ordinal);
    last_ordinal_ = member.ordinal;
    return member;
}

std::expected<UserIrMembership, UserIrAppendError> LogicalIrLibrary::restore_user_ir(const ManagedIrId& id,
                                                                                     UserIrOrdinal ordinal) {
    if (ids_.contains(id)) return std::unexpected(UserIrAppendError::AlreadyMember);
    if (memberships_.size() >= k_max_members) return std::unexpected(UserIrAppendError::LibraryFull);
    if (ordinal == 0 || holds_ordinal(ordinal)) return std::unexpected(UserIrAppendError::OrdinalTaken);
    const UserIrMembership member{namespace_, ordinal, id};
    // The old ordinal may lie between present members, so the place is searched for: 4 goes
    // between 2 and 5.
    const auto after = std::upper_bound(memberships_.begin(), memberships_.end(), ordinal,
                                        [](UserIrOrdinal o, const UserIrMembership& m) { return o < m.ordinal; });
    memberships_.insert(after, member);
    ids_.emplace(id, ordinal);
    // Restoring a lower ordinal must not pull the mark down, or later appends would repeat
    // numbers.
    last_ordinal_ = std::max(last_ordinal_, ordinal);
    return member;
}

void LogicalIrLibrary::reserve_ordinals_through(UserIrOrdinal ordinal) noexcept {
    last_ordinal_ = std::max(last_ordinal_, ordinal);
}

// Returns the membership that was removed, or none when the id is unknown. The ordinal stays spent
// because last_ordinal_ is not lowered.
std::optional<UserIrMembership> LogicalIrLibrary::remove_user_ir(const ManagedIrId& id) {
    const auto mapped = mapped_ordinal(id);
    if (!mapped) return std::nullopt;
    const auto position = position_of(*mapped);
    if (!position) return std::nullopt;
    const UserIrMembership member = memberships_[*position];
    memberships_.erase(memberships_.begin() + static_cast<std::ptrdiff_t>(*position));
    ids_.erase(id);
    return member;
}

std::optional<UserIrMembership> LogicalIrLibrary::membership_by_id(const ManagedIrId& id) const {
    const auto mapped = mapped_ordinal(id);
    if (!mapped) return std::nullopt;
    const auto position = position_of(*mapped);
    // The ids are compared again so that a map entry leading to another IR's place is not returned
    // as a match.
    if (!position || memberships_[*position].id != id) return std::nullopt;
    return memberships_[*position];
}

// The id decides first, so an IR that is present is found even under a new ordinal. With members
// 2, 5 and 9, a recall of a removed IR at 4 gives Next with 5, one at 12 gives Last with 9, and
// one at 5 with an unknown id gives OrdinalReassigned.
std::expected<UserIrRecallResolution, UserIrRecallError> LogicalIrLibrary::resolve_user_recall(
    const UserIrRecall& recall) const {
    using Kind = UserIrRecallResolution::Kind;
    if (recall.namespace_ != namespace_) return std::unexpected(UserIrRecallError::NamespaceMismatch);
    if (const auto member = membership_by_id(recall.id)) {
        return UserIrRecallResolution{member->ordinal == recall.ordinal ? Kind::Exact : Kind::Renumbered, member};
    }
    if (memberships_.empty()) return UserIrRecallResolution{Kind::FactoryFallback, std::nullopt, 0};
    const auto after = std::upper_bound(memberships_.begin(), memberships_.end(), recall.ordinal,
                                        [](UserIrOrdinal o, const UserIrMembership& m) { return o < m.ordinal; });
    const auto at_or_below = static_cast<std::size_t>(after - memberships_.begin());
    // at_or_below counts the ordinals up to the recalled one, so an equal ordinal can only be the
    // entry just before after. The id was not found above, so that entry belongs to a different
    // IR.
    if (at_or_below > 0 && memberships_[at_or_below - 1].ordinal == recall.ordinal) {
        return std::unexpected(UserIrRecallError::OrdinalReassigned);
    }
    if (at_or_below < memberships_.size()) return UserIrRecallResolution{Kind::Next, memberships_[at_or_below]};
    return UserIrRecallResolution{Kind::Last, memberships_.back()};
}

LogicalIrLibrary LogicalIrLibraryParts::assemble(const IrLibraryNamespace& ns, std::vector<UserIrMembership> members,
                                                 std::uint64_t last_ordinal) {
    LogicalIrLibrary library(ns);
    library.ids_.reserve(members.size());
    // The map is filled before the move below empties members. Nothing is validated here, and a
    // duplicate id would leave the map smaller than the list.
    for (const auto& m : members) library.ids_.emplace(m.id, m.ordinal);
    library.memberships_ = std::move(members);
    library.last_ordinal_ = last_ordinal;
    return library;
}

}  // namespace orvel_cab
