/*
 * Writes cab route state as version 3 envelopes and reads versions 1, 2 and 3 into the same
 * FullCabRouteState. The decoder picks a path by the version field: older envelopes go whole to
 * their own decoders and the results are converted, while version 3 is checked here from layout to
 * checksum to owner to selection. Encoder and decoder share the selection codes below, so the two
 * must change together.
 */
#include "engine/cab/full_route_state.hpp"

#include "engine/cab/cab_envelope_fields.hpp"
#include "engine/cab/format_labels.hpp"
#include "platform/utf8.hpp"

namespace orvel_cab {

namespace {

using E = CabStateEnvelopeError;

// Factory indices 1 to 8 are stored as their own code. Code 9 means a user IR, so factory index 9
// is stored as 10; both values are part of the persisted format.
constexpr std::uint8_t k_user_code = 9;
constexpr std::uint8_t k_factory_nine_code = 10;

std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Older factory indices sit one lower than the current ones, so an older 3 becomes 4. The result
// is dereferenced unchecked, which requires that the shifted index is one factory accepts.
FullCabSelection shifted_factory(std::uint8_t older_index) noexcept {
    return *FullCabSelection::factory(static_cast<std::uint8_t>(older_index + 1));
}

std::expected<FullCabRouteState, E> from_version_1(const CabStateOwner& expected, std::span<const std::uint8_t> bytes) {
    const auto v1 = decode_cab_state_envelope(expected, bytes);
    if (!v1) return std::unexpected(v1.error());
    switch (v1->kind()) {
        // Version 1 has no separate bypass flag in its result: None becomes factory 1 with bypass
        // on, and the other kinds come back with bypass off.
        case CabState::Kind::None: return FullCabRouteState{*FullCabSelection::factory(1), true};
        case CabState::Kind::Factory: return FullCabRouteState{shifted_factory(v1->factory_index()), false};
        case CabState::Kind::User: break;
    }
    return FullCabRouteState{FullCabSelection::user(*v1->user_recall()), false};
}

std::expected<FullCabRouteState, E> from_version_2(const CabStateOwner& expected, std::span<const std::uint8_t> bytes) {
    const auto v2 = decode_cab_route_state_envelope(expected, bytes);
    if (!v2) return std::unexpected(v2.error());
    if (v2->selection.is_user())
        return FullCabRouteState{FullCabSelection::user(*v2->selection.user_recall()), v2->bypassed};
    return FullCabRouteState{shifted_factory(v2->selection.factory_index()), v2->bypassed};
}

// The version 3 reader's owner check: UTF-8 first, then the namespace and
// owner rules (which bound both lengths).
std::expected<CabStateOwner, E> embedded_owner_v3(const cab_envelope::Fields& fields) {
    if (!platform::is_valid_utf8(fields.owner)) return std::unexpected(E::InvalidOwner);
    if (!platform::is_valid_utf8(fields.ns)) return std::unexpected(E::InvalidNamespace);
    const auto ns = IrLibraryNamespace::create(as_text(fields.ns));
    if (!ns) return std::unexpected(E::InvalidNamespace);
    auto owner = CabStateOwner::try_new(as_text(fields.owner), *ns);
    if (!owner) return std::unexpected(E::InvalidOwner);
    return *owner;
}

}  // namespace

platform::Sha256Digest full_route_state_envelope_checksum(std::span<const std::uint8_t> bytes) {
    return cab_envelope::checksum(k_full_cab_route_state_label_v3, bytes);
}

std::expected<std::vector<std::uint8_t>, CabStateEnvelopeEncodeError> encode_full_cab_route_state_envelope_v3(
    const CabStateOwner& owner, const FullCabRouteState& state) {
    // Checked before the selection is built, so an oversized owner reports TooLarge even when the
    // recall's namespace would not match either.
    if (!cab_envelope::sizes_fit(owner)) return std::unexpected(CabStateEnvelopeEncodeError::TooLarge);
    cab_envelope::Selection selection;
    if (state.selection.is_user()) {
        auto user = cab_envelope::user_selection(owner, *state.selection.user_recall(), k_user_code);
        if (!user) return std::unexpected(user.error());
        selection = *user;
    } else {
        const std::uint8_t index = state.selection.factory_index();
        // Without this mapping, index 9 would be read back as a user selection. The ordinal and id
        // keep their zero defaults, which the decoder demands of factory codes.
        selection.code = index == 9 ? k_factory_nine_code : index;
    }
    return cab_envelope::write(k_full_cab_route_state_label_v3, 3, state.bypassed, owner, selection);
}

std::expected<FullCabRouteState, CabStateEnvelopeError> decode_full_cab_route_state_envelope(
    const CabStateOwner& expected, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > k_cab_envelope_max_bytes) return std::unexpected(E::TooLarge);
    // Ten bytes are the least that hold the version field at offset 8, so this test must come
    // before version_of.
    if (bytes.size() < 10 || !cab_envelope::has_magic(bytes)) return std::unexpected(E::Malformed);
    const std::uint16_t version = cab_envelope::version_of(bytes);
    if (version == 1) return from_version_1(expected, bytes);
    if (version == 2) return from_version_2(expected, bytes);
    if (version != 3) return std::unexpected(E::UnsupportedVersion);
    // read_fields needs the whole fixed part, so the length is tested first. Older versions have
    // already left by now and rely on the length checks of their own decoders.
    if (bytes.size() < k_cab_envelope_fixed_bytes) return std::unexpected(E::Malformed);
    const auto fields = cab_envelope::read_fields(bytes);
    // The owner and namespace spans mean something only once the lengths add up, so this precedes
    // any use of them.
    if (fields.bypass > 1 || !fields.reserved_zero || !cab_envelope::lengths_add_up(fields, bytes.size())) {
        return std::unexpected(E::Malformed);
    }
    // Verified before the owner is parsed, so altered owner bytes are reported as a checksum
    // mismatch and not as another owner's state.
    if (!cab_envelope::checksum_matches(k_full_cab_route_state_label_v3, bytes)) {
        return std::unexpected(E::ChecksumMismatch);
    }
    const auto owner = embedded_owner_v3(fields);
    if (!owner) return std::unexpected(owner.error());
    if (!(*owner == expected)) return std::unexpected(E::OwnerMismatch);

    const auto& s = fields.selection;
    const bool bypassed = fields.bypass == 1;
    if (s.code == k_user_code) {
        // A user selection needs a nonzero ordinal; zero is what factory selections carry.
        if (s.ordinal == 0) return std::unexpected(E::InvalidSelection);
        return FullCabRouteState{FullCabSelection::user(cab_envelope::recall_of(*owner, s)), bypassed};
    }
    // Each code other than the user one must have a zero ordinal and id, so leftover recall data
    // beside a factory code is rejected instead of ignored.
    if (!zero_identity(s.ordinal, s.id)) return std::unexpected(E::InvalidSelection);
    if (s.code == k_factory_nine_code) return FullCabRouteState{*FullCabSelection::factory(9), bypassed};
    if (s.code >= 1 && s.code <= 8) return FullCabRouteState{*FullCabSelection::factory(s.code), bypassed};
    // Code 0 and codes above 10 end here.
    return std::unexpected(E::InvalidSelection);
}

}  // namespace orvel_cab
