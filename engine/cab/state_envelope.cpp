/*
 * Writes a cab selection and the owner it belongs to into a small checksummed envelope, and reads
 * it back only for that same owner. An owner is an identifier paired with a library namespace, and
 * CabStateOwner::try_new refuses two that do not match. Both encoders reduce their state to a
 * Selection and hand it to cab_envelope::write. Both decoders check size, magic and version
 * themselves, then share checked_v1_v2 up to the owner and judge the selection last. The first
 * failed check decides which error is returned.
 */
#include "engine/cab/state_envelope.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/cab/cab_envelope_fields.hpp"
#include "engine/cab/format_labels.hpp"
#include "engine/cab/little_endian.hpp"
#include "platform/utf8.hpp"

namespace orvel_cab {

namespace {

constexpr std::string_view k_owner_head = "vantrel_";
constexpr std::string_view k_owner_tail = "_state_v1";
constexpr std::string_view k_product_tail = "-full";

bool is_lower_alnum(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Needs an owner of at least 17 bytes, head and tail together; with a shorter one the length would
// wrap around. valid_owner_form tests this before its own call, and try_new runs that function
// before the pairing.
std::string_view owner_middle(std::string_view owner) noexcept {
    return owner.substr(k_owner_head.size(), owner.size() - k_owner_head.size() - k_owner_tail.size());
}

// Rules 3 to 5: the namespace's product part ends in "-full", and the owner's
// middle is that part with '-' written as '_'.
bool owner_pairs_with(std::string_view owner, std::string_view ns) noexcept {
    if (ns.size() < k_ir_library_namespace_prefix.size()) return false;
    const std::string_view product = ns.substr(k_ir_library_namespace_prefix.size());
    // At least one character has to stand before the tail, so a product of just "-full" is
    // refused.
    if (product.size() < k_product_tail.size() + 1 || !product.ends_with(k_product_tail)) return false;
    // The owner adds 8 + 9 bytes around its middle, so this and the middle's length check hold
    // together only for a namespace prefix of 28 bytes (17 + 11). For the product "abc-full" the
    // owner is "vantrel_abc_full_state_v1" with 25 bytes, and the namespace has 36.
    if (ns.size() != owner.size() + 11) return false;
    const std::string_view middle = owner_middle(owner);
    if (middle.size() != product.size()) return false;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        // '-' and '_' both end up as '_', so the namespace cannot be derived back from the owner
        // text alone.
        const char expected = product[i] == '-' ? '_' : product[i];
        if (middle[i] != expected) return false;
    }
    return true;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using E = CabStateEnvelopeError;

// Steps 1 to 3 and the owner of the version 1 and 2 readers, after the
// version was read. Returns the owner the envelope names.
std::expected<CabStateOwner, E> checked_v1_v2(std::span<const std::uint8_t> bytes, std::uint16_t max_bypass,
                                              std::string_view label, const CabStateOwner& expected,
                                              cab_envelope::Fields& fields) {
    // The out parameter is written before any check, so a caller may use fields only when an owner
    // is returned.
    fields = cab_envelope::read_fields(bytes);
    // lengths_add_up has to pass before the owner, namespace or id is used: read_fields fills them
    // in only in that case.
    if (fields.bypass > max_bypass || !fields.reserved_zero || !cab_envelope::lengths_add_up(fields, bytes.size())) {
        return std::unexpected(E::Malformed);
    }
    // The checksum comes before the owner, so damaged text gives ChecksumMismatch, while an intact
    // envelope of another owner gets as far as OwnerMismatch.
    if (!cab_envelope::checksum_matches(label, bytes)) return std::unexpected(E::ChecksumMismatch);
    auto owner = decode_embedded_owner(fields.owner, fields.ns);
    if (!owner) return std::unexpected(owner.error());
    if (!(*owner == expected)) return std::unexpected(E::OwnerMismatch);
    return owner;
}

bool identity_is_zero(const cab_envelope::Selection& s) noexcept { return zero_identity(s.ordinal, s.id); }

}  // namespace

// ---- owner ------------------------------------------------------------------

std::string to_string(CabStateOwnerError error) {
    switch (error) {
        case CabStateOwnerError::Invalid: return "Invalid";
        case CabStateOwnerError::AllocationFailed: return "AllocationFailed";
    }
    return "CabStateOwnerError";
}

bool valid_owner_form(std::string_view owner) noexcept {
    if (owner.size() < 8 || owner.size() > CabStateOwner::k_max_owner_bytes) return false;
    // Keeps head and tail from sharing a character: "vantrel_state_v1" starts with the one and
    // ends with the other, yet has 16 bytes and no middle. Requiring more than 17 also makes
    // front() and back() valid below.
    if (owner.size() <= k_owner_head.size() + k_owner_tail.size()) return false;
    if (!owner.starts_with(k_owner_head) || !owner.ends_with(k_owner_tail)) return false;
    const std::string_view middle = owner_middle(owner);
    if (!is_lower_alnum(middle.front()) || !is_lower_alnum(middle.back())) return false;
    // Underscores may stand inside the middle, even doubled, but not at its ends: "a__b" passes,
    // "_ab" was refused above.
    return std::all_of(middle.begin(), middle.end(), [](char c) { return is_lower_alnum(c) || c == '_'; });
}

// Checks nothing itself: the narrowing to one byte and the copy into owner_ rely on try_new having
// bounded the length through valid_owner_form.
CabStateOwner::CabStateOwner(std::string_view owner, const IrLibraryNamespace& ns) noexcept
    : length_(static_cast<std::uint8_t>(owner.size())), namespace_(ns) {
    std::copy(owner.begin(), owner.end(), owner_.begin());
}

std::expected<CabStateOwner, CabStateOwnerError> CabStateOwner::try_new(std::string_view owner,
                                                                        const IrLibraryNamespace& ns) noexcept {
    if (!valid_owner_form(owner) || !owner_pairs_with(owner, ns.view())) {
        return std::unexpected(CabStateOwnerError::Invalid);
    }
    return CabStateOwner(owner, ns);
}

std::optional<CabStateOwner> CabStateOwner::create(std::string_view owner, const IrLibraryNamespace& ns) noexcept {
    auto made = try_new(owner, ns);
    if (!made) return std::nullopt;
    return *made;
}

// ---- states -----------------------------------------------------------------

std::optional<CabState> CabState::factory(std::uint8_t index) noexcept {
    // Index 0 and 1 are stored in envelopes as codes 1 and 2, since code 0 means no selection in
    // version 1. Allowing a higher index would run into code 3, which marks a user selection.
    if (index > 1) return std::nullopt;
    CabState state;
    state.kind_ = Kind::Factory;
    state.index_ = index;
    return state;
}

CabState CabState::user(const UserIrRecall& recall) noexcept {
    CabState state;
    state.kind_ = Kind::User;
    state.recall_ = recall;
    return state;
}

// ---- errors -----------------------------------------------------------------

std::string to_string(CabStateEnvelopeEncodeError error) {
    switch (error) {
        case CabStateEnvelopeEncodeError::NamespaceMismatch: return "NamespaceMismatch";
        case CabStateEnvelopeEncodeError::TooLarge: return "TooLarge";
        case CabStateEnvelopeEncodeError::AllocationFailed: return "AllocationFailed";
    }
    return "CabStateEnvelopeEncodeError";
}

std::string to_string(CabStateEnvelopeError error) {
    switch (error) {
        case E::TooLarge: return "TooLarge";
        case E::Malformed: return "Malformed";
        case E::UnsupportedVersion: return "UnsupportedVersion";
        case E::ChecksumMismatch: return "ChecksumMismatch";
        case E::InvalidOwner: return "InvalidOwner";
        case E::InvalidNamespace: return "InvalidNamespace";
        case E::OwnerMismatch: return "OwnerMismatch";
        case E::InvalidSelection: return "InvalidSelection";
        case E::AllocationFailed: return "AllocationFailed";
    }
    return "CabStateEnvelopeError";
}

// ---- shared byte work ------------------------------------------------------

namespace cab_envelope {

bool has_magic(std::span<const std::uint8_t> bytes) noexcept {
    // The size test guards the comparison, so short or empty input simply yields false.
    return bytes.size() >= sizeof k_magic && std::memcmp(bytes.data(), k_magic, sizeof k_magic) == 0;
}

// Reads bytes 8 and 9 unchecked; the decoders call it after their minimum length test.
std::uint16_t version_of(std::span<const std::uint8_t> bytes) noexcept { return le::get_u16(bytes.data() + 8); }

// Collects the fields without judging them. The input must hold at least the 32 header bytes, and
// owner and ns are views into it, so they last no longer than the caller's buffer.
Fields read_fields(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    Fields f{};
    f.version = le::get_u16(p + 8);
    f.bypass = le::get_u16(p + 10);
    f.owner_length = le::get_u16(p + 12);
    f.namespace_length = le::get_u16(p + 14);
    f.selection.code = p[16];
    f.reserved_zero = std::all_of(p + 17, p + 24, [](std::uint8_t b) { return b == 0; });
    f.selection.ordinal = le::get_u64(p + 24);
    // The lengths come from the input, so the variable part is cut out only when they account for
    // its exact size. With an owner of 25 bytes and a namespace of 36, the owner starts at 32, the
    // namespace at 57, the id at 93 and the checksum at 125, for 157 bytes in all.
    if (lengths_add_up(f, bytes.size())) {
        f.owner = bytes.subspan(32, f.owner_length);
        f.ns = bytes.subspan(32 + f.owner_length, f.namespace_length);
        std::memcpy(f.selection.id.data(), p + 32 + f.owner_length + f.namespace_length, 32);
    }
    return f;
}

bool lengths_add_up(const Fields& fields, std::size_t envelope_length) noexcept {
    // Equality and not a minimum: trailing bytes are refused just as missing ones are.
    return fields.owner_length + fields.namespace_length + k_cab_envelope_fixed_bytes == envelope_length;
}

bool sizes_fit(const CabStateOwner& owner) noexcept {
    const std::size_t o = owner.owner().size();
    const std::size_t n = owner.library_namespace().view().size();
    // The first two limits keep each length within its 16-bit field. The last caps the body at 320
    // bytes, which leaves 256 for owner and namespace together and makes the finished envelope at
    // most 352.
    return o <= 65535 && n <= 65535 && o + n + 64 <= 320;
}

std::expected<Selection, CabStateEnvelopeEncodeError> user_selection(const CabStateOwner& owner,
                                                                     const UserIrRecall& recall,
                                                                     std::uint8_t code) noexcept {
    // A selection is stored without its namespace, and recall_of later fills in the owner's. A
    // recall from another library has to be refused here, or it would come back under the wrong
    // namespace.
    if (!(recall.namespace_ == owner.library_namespace())) {
        return std::unexpected(CabStateEnvelopeEncodeError::NamespaceMismatch);
    }
    return Selection{code, recall.ordinal, recall.id.bytes};
}

// Callers run sizes_fit first; without it the casts of the two lengths to 16 bits could cut them
// short.
std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> write(std::string_view label,
                                                                            std::uint16_t version, bool bypassed,
                                                                            const CabStateOwner& owner,
                                                                            const Selection& selection) {
    const std::string_view o = owner.owner();
    const std::string_view n = owner.library_namespace().view();
    const std::size_t body = 64 + o.size() + n.size();
    std::vector<std::uint8_t> out;
    try {
        // Reserving room for the checksum ahead keeps the final insert from allocating outside the
        // try block. The resize zeroes the body, which gives bytes 17 to 23 the zeros that
        // read_fields looks for.
        out.reserve(body + 32);
        out.resize(body);
    } catch (const std::bad_alloc&) { return std::unexpected(CabStateEnvelopeEncodeError::AllocationFailed); }
    std::uint8_t* p = out.data();
    std::memcpy(p, k_magic, sizeof k_magic);
    le::put_u16(p + 8, version);
    le::put_u16(p + 10, bypassed ? 1 : 0);
    le::put_u16(p + 12, static_cast<std::uint16_t>(o.size()));
    le::put_u16(p + 14, static_cast<std::uint16_t>(n.size()));
    p[16] = selection.code;
    le::put_u64(p + 24, selection.ordinal);
    std::memcpy(p + 32, o.data(), o.size());
    std::memcpy(p + 32 + o.size(), n.data(), n.size());
    std::memcpy(p + 32 + o.size() + n.size(), selection.id.data(), selection.id.size());
    // At this point out holds exactly the body, so the digest covers everything before its own
    // position.
    const auto digest = checksum(label, out);
    out.insert(out.end(), digest.begin(), digest.end());  // within the reserved capacity
    return out;
}

// The zero byte ends the label, so label and content cannot run into each other. Writer and reader
// of a version have to pass the same label, or the digests differ.
platform::Sha256Digest checksum(std::string_view label, std::span<const std::uint8_t> bytes) {
    platform::Sha256 hasher;
    hasher.update(label);
    const std::uint8_t zero = 0;
    hasher.update(std::span(&zero, 1));
    hasher.update(bytes);
    return hasher.finish();
}

bool checksum_matches(std::string_view label, std::span<const std::uint8_t> bytes) {
    // Needs at least 32 bytes, or the subtraction wraps; the decoders refuse short input before
    // they get here.
    const std::size_t body = bytes.size() - 32;
    const auto digest = checksum(label, bytes.first(body));
    return std::memcmp(digest.data(), bytes.data() + body, digest.size()) == 0;
}

UserIrRecall recall_of(const CabStateOwner& owner, const Selection& selection) noexcept {
    ManagedIrId id;
    id.bytes = selection.id;
    return UserIrRecall{owner.library_namespace(), selection.ordinal, id};
}

}  // namespace cab_envelope

// Selections other than a user's have to carry this all-zero identity, so stray bytes in the
// ordinal or id are refused and not silently dropped.
bool zero_identity(std::uint64_t ordinal, const std::array<std::uint8_t, 32>& id) noexcept {
    return ordinal == 0 && std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

platform::Sha256Digest envelope_checksum(std::span<const std::uint8_t> bytes) {
    return cab_envelope::checksum(k_cab_state_label_v1, bytes);
}

platform::Sha256Digest route_state_envelope_checksum(std::span<const std::uint8_t> bytes) {
    return cab_envelope::checksum(k_cab_route_state_label_v2, bytes);
}

std::expected<CabStateOwner, CabStateEnvelopeError> decode_embedded_owner(std::span<const std::uint8_t> owner,
                                                                          std::span<const std::uint8_t> ns) {
    // The owner's form is judged before the namespace, so when both are bad the owner is the one
    // reported.
    if (owner.empty() || owner.size() > CabStateOwner::k_max_owner_bytes || !platform::is_valid_utf8(owner) ||
        !valid_owner_form(as_text(owner))) {
        return std::unexpected(E::InvalidOwner);
    }
    if (ns.empty() || ns.size() > IrLibraryNamespace::k_max_bytes || !platform::is_valid_utf8(ns)) {
        return std::unexpected(E::InvalidNamespace);
    }
    const auto library_namespace = IrLibraryNamespace::create(as_text(ns));
    if (!library_namespace) return std::unexpected(E::InvalidNamespace);
    auto made = CabStateOwner::try_new(as_text(owner), *library_namespace);
    if (!made) {
        // Two texts that are each valid can still fail to pair; that counts as InvalidOwner and
        // not as a namespace error.
        return std::unexpected(made.error() == CabStateOwnerError::AllocationFailed ? E::AllocationFailed
                                                                                    : E::InvalidOwner);
    }
    return *made;
}

// ---- version 1 ---------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> encode_cab_state_envelope(
    const CabStateOwner& owner, const CabState& state) {
    cab_envelope::Selection selection;
    switch (state.kind()) {
        case CabState::Kind::None: selection.code = 0; break;
        case CabState::Kind::Factory: selection.code = static_cast<std::uint8_t>(state.factory_index() + 1); break;
        case CabState::Kind::User: {
            auto user = cab_envelope::user_selection(owner, *state.user_recall(), 3);
            if (!user) return std::unexpected(user.error());
            selection = *user;
            break;
        }
    }
    if (!cab_envelope::sizes_fit(owner)) return std::unexpected(CabStateEnvelopeEncodeError::TooLarge);
    return cab_envelope::write(k_cab_state_label_v1, 1, false, owner, selection);
}

std::expected<CabState, CabStateEnvelopeError> decode_cab_state_envelope(const CabStateOwner& expected,
                                                                         std::span<const std::uint8_t> bytes) {
    if (bytes.size() > k_cab_envelope_max_bytes) return std::unexpected(E::TooLarge);
    if (bytes.size() < k_cab_envelope_fixed_bytes || !cab_envelope::has_magic(bytes)) {
        return std::unexpected(E::Malformed);
    }
    // Tested before the checksum, because the label depends on the version: an envelope of another
    // version is reported as unsupported and not as damaged.
    if (cab_envelope::version_of(bytes) != 1) return std::unexpected(E::UnsupportedVersion);
    cab_envelope::Fields fields;
    // The 0 leaves no room for a bypass flag: in version 1, bytes 10 and 11 must be zero.
    const auto owner = checked_v1_v2(bytes, 0, k_cab_state_label_v1, expected, fields);
    if (!owner) return std::unexpected(owner.error());
    const auto& s = fields.selection;
    // A case breaks out when code and identity disagree, so the single error below serves a
    // factory code with a nonzero id, a user code with ordinal 0 and an unknown code alike.
    switch (s.code) {
        case 0:
            if (identity_is_zero(s)) return CabState::none();
            break;
        case 1:
        case 2:
            // Codes 1 and 2 give index 0 and 1, both of which factory accepts, so the optional
            // holds a value here.
            if (identity_is_zero(s)) return *CabState::factory(static_cast<std::uint8_t>(s.code - 1));
            break;
        case 3:
            if (s.ordinal != 0) return CabState::user(cab_envelope::recall_of(*owner, s));
            break;
        default: break;
    }
    return std::unexpected(E::InvalidSelection);
}

// ---- version 2 ---------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> encode_cab_route_state_envelope_v2(
    const CabStateOwner& owner, const CabRouteState& state) {
    cab_envelope::Selection selection;
    // Version 2 writes no code 0: the selection is either a user's or a factory one, and being
    // switched off is carried by the separate bypass flag.
    if (state.selection.is_user()) {
        auto user = cab_envelope::user_selection(owner, *state.selection.user_recall(), 3);
        if (!user) return std::unexpected(user.error());
        selection = *user;
    } else {
        selection.code = static_cast<std::uint8_t>(state.selection.factory_index() + 1);
    }
    if (!cab_envelope::sizes_fit(owner)) return std::unexpected(CabStateEnvelopeEncodeError::TooLarge);
    return cab_envelope::write(k_cab_route_state_label_v2, 2, state.bypassed, owner, selection);
}

std::expected<CabRouteState, CabStateEnvelopeError> decode_cab_route_state_envelope(
    const CabStateOwner& expected, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > k_cab_envelope_max_bytes) return std::unexpected(E::TooLarge);
    if (bytes.size() < k_cab_envelope_fixed_bytes || !cab_envelope::has_magic(bytes)) {
        return std::unexpected(E::Malformed);
    }
    const std::uint16_t version = cab_envelope::version_of(bytes);
    // Older envelopes go through their own decoder, with its label and all its checks, and are
    // then translated. Encoding the result again writes version 2.
    if (version == 1) {
        const auto v1 = decode_cab_state_envelope(expected, bytes);
        if (!v1) return std::unexpected(v1.error());
        switch (v1->kind()) {
            // Version 2 cannot express an empty selection, so none becomes factory index 0 with
            // bypass on. The other two kinds keep their selection and come back not bypassed.
            case CabState::Kind::None: return CabRouteState{*CabRouteSelection::factory(0), true};
            case CabState::Kind::Factory: return CabRouteState{*CabRouteSelection::factory(v1->factory_index()), false};
            case CabState::Kind::User: return CabRouteState{CabRouteSelection::user(*v1->user_recall()), false};
        }
    }
    if (version != 2) return std::unexpected(E::UnsupportedVersion);
    cab_envelope::Fields fields;
    // The 1 lets the bypass field be 0 or 1; a value of 2 or more is Malformed, so the comparison
    // below loses nothing.
    const auto owner = checked_v1_v2(bytes, 1, k_cab_route_state_label_v2, expected, fields);
    if (!owner) return std::unexpected(owner.error());
    const auto& s = fields.selection;
    const bool bypassed = fields.bypass == 1;
    // Code 0, valid in version 1, matches neither test here and ends as InvalidSelection.
    if ((s.code == 1 || s.code == 2) && identity_is_zero(s)) {
        return CabRouteState{*CabRouteSelection::factory(static_cast<std::uint8_t>(s.code - 1)), bypassed};
    }
    if (s.code == 3 && s.ordinal != 0) {
        return CabRouteState{CabRouteSelection::user(cab_envelope::recall_of(*owner, s)), bypassed};
    }
    return std::unexpected(E::InvalidSelection);
}

}  // namespace orvel_cab
