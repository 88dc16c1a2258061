#pragma once

// The logical IR library: user impulse responses of one namespace in a stable
// order, each with an ordinal that is never reused, and the resolution of a
// recalled (namespace, ordinal, id) after members were removed or added.
// Control thread only; no I/O.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/cab/managed_ir_id.hpp"

namespace orvel_cab {

// True when text is 29..=128 bytes: the IR library prefix, then only a-z,
// 0-9 and '-', beginning and ending with a letter or digit.
bool valid_namespace_value(std::string_view text) noexcept;

// A validated namespace, held inline (copies never allocate).
class IrLibraryNamespace {
public:
    static constexpr std::size_t k_max_bytes = 128;

    static std::optional<IrLibraryNamespace> create(std::string_view text) noexcept;

    std::string_view view() const noexcept { return {bytes_.data(), length_}; }
    bool operator==(const IrLibraryNamespace& other) const noexcept { return view() == other.view(); }

private:
    IrLibraryNamespace() = default;
    std::array<char, k_max_bytes> bytes_{};
    std::uint8_t length_ = 0;
};

using UserIrOrdinal = std::uint64_t;

struct UserIrMembership {
    IrLibraryNamespace namespace_;
    UserIrOrdinal ordinal;
    ManagedIrId id;
    bool operator==(const UserIrMembership&) const = default;
};

struct UserIrRecall {
    IrLibraryNamespace namespace_;
    UserIrOrdinal ordinal;
    ManagedIrId id;

    static UserIrRecall from_membership(const UserIrMembership& m) noexcept { return {m.namespace_, m.ordinal, m.id}; }
    bool operator==(const UserIrRecall&) const = default;
};

enum class UserIrAppendError : std::uint8_t {
    AlreadyMember = 0,
    LibraryFull = 1,
    OrdinalsExhausted = 2,
    OrdinalTaken = 3,  // restore_user_ir: the ordinal is 0 or another member's
};
std::string to_string(UserIrAppendError error);

enum class UserIrRecallError : std::uint8_t { NamespaceMismatch = 0, OrdinalReassigned = 1 };
std::string to_string(UserIrRecallError error);

struct UserIrRecallResolution {
    enum class Kind : std::uint8_t { Exact = 0, Renumbered = 1, Next = 2, Last = 3, FactoryFallback = 4 };
    Kind kind;
    std::optional<UserIrMembership> member;  // Exact, Renumbered, Next, Last
    std::uint8_t factory_index = 0;          // FactoryFallback
    bool operator==(const UserIrRecallResolution&) const = default;
};
std::string to_string(const UserIrRecallResolution& resolution);

class LogicalIrLibrary {
public:
    static constexpr std::size_t k_max_members = 4096;

    static LogicalIrLibrary create(const IrLibraryNamespace& ns) { return LogicalIrLibrary(ns); }

    std::expected<UserIrMembership, UserIrAppendError> append_user_ir(const ManagedIrId& id);
    std::optional<UserIrMembership> remove_user_ir(const ManagedIrId& id);
    // Brings an IR back under the ordinal it held before (a catalog that lost
    // it still names it there); last_ordinal rises to that ordinal when below.
    std::expected<UserIrMembership, UserIrAppendError> restore_user_ir(const ManagedIrId& id, UserIrOrdinal ordinal);
    // Raises last_ordinal to at least `ordinal` (never lowers it), so the next
    // append lands above every ordinal given out elsewhere.
    void reserve_ordinals_through(UserIrOrdinal ordinal) noexcept;
    // Whether a member holds this ordinal.
    bool holds_ordinal(UserIrOrdinal ordinal) const noexcept { return position_of(ordinal).has_value(); }
    std::optional<UserIrMembership> membership_by_id(const ManagedIrId& id) const;
    std::expected<UserIrRecallResolution, UserIrRecallError> resolve_user_recall(const UserIrRecall& recall) const;

    const IrLibraryNamespace& library_namespace() const noexcept { return namespace_; }
    const std::vector<UserIrMembership>& memberships() const noexcept { return memberships_; }
    std::uint64_t last_ordinal() const noexcept { return last_ordinal_; }
    std::size_t id_map_size() const noexcept { return ids_.size(); }
    // The ordinal the id map gives an id.
    std::optional<UserIrOrdinal> mapped_ordinal(const ManagedIrId& id) const;

    bool operator==(const LogicalIrLibrary& other) const {
        return namespace_ == other.namespace_ && memberships_ == other.memberships_ && ids_ == other.ids_ &&
               last_ordinal_ == other.last_ordinal_;
    }

private:
    explicit LogicalIrLibrary(const IrLibraryNamespace& ns) : namespace_(ns) {}
    // The list position of an ordinal, by binary search.
    std::optional<std::size_t> position_of(UserIrOrdinal ordinal) const noexcept;

    friend struct LogicalIrLibraryParts;

    IrLibraryNamespace namespace_;
    std::vector<UserIrMembership> memberships_;
    std::unordered_map<ManagedIrId, UserIrOrdinal, ManagedIrIdHash> ids_;
    std::uint64_t last_ordinal_ = 0;
};

// Builds a library from parts a reader has already checked (the snapshot
// decoder): members strictly increasing by ordinal, distinct ids, ordinals
// within last_ordinal.
struct LogicalIrLibraryParts {
    static LogicalIrLibrary assemble(const IrLibraryNamespace& ns, std::vector<UserIrMembership> members,
                                     std::uint64_t last_ordinal);
};

}  // namespace orvel_cab
