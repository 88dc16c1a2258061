/*
 * Connects the control state's cabinet selection to a store of impulse responses kept on disk. One
 * call turns a catalog ordinal into a state that selects that entry; another takes such a state,
 * resolves it in the store and prepares a stereo convolution bank from it. The catalog is loaded
 * again for each query and not kept here between calls. Failures from the store, the resolver and
 * the bank are wrapped in one error type, whose code tells which detail field is filled.
 */
#include "engine/brisko_full/managed_ir_library.hpp"

#include "engine/cab/format_labels.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

using Code = BriskoFullManagedIrLibraryError::Code;
using Error = BriskoFullManagedIrLibraryError;

std::unexpected<Error> fail(Code code) { return std::unexpected(Error{code}); }

std::unexpected<Error> store_failure(const orvel_cab::ManagedIrLibraryError& e) {
    Error error{Code::Store};
    error.store = e;
    return std::unexpected(error);
}

// Reports that the state leads to a factory cabinet, so there is no user bank to prepare. The
// index tells the caller which cabinet that is.
std::unexpected<Error> factory_cabinet(std::uint8_t index) {
    Error error{Code::FactoryCabinet};
    error.factory_index = index;
    return std::unexpected(error);
}

// Preparing a user bank refuses only with the first six kinds; they keep
// their numbers as codes.
std::unexpected<Error> prepare_failure(const BriskoFullCabPrepareError& e) {
    // The cast needs the first six enumerators of both enums to stay in the same order. Reordering
    // one would still compile but mislabel errors; only a kind beyond Convolver is caught here.
    const auto kind = static_cast<std::uint8_t>(e.kind);
    if (kind > static_cast<std::uint8_t>(Code::Convolver)) {
        platform::fatal("user cab preparation refused with a kind it never gives", to_string(e));
    }
    Error error{static_cast<Code>(kind)};
    error.prepare = e;
    return std::unexpected(error);
}

std::string_view code_name(Code code) {
    switch (code) {
        case Code::NamespaceMismatch: return "NamespaceMismatch";
        case Code::NotStereo: return "NotStereo";
        case Code::Spec: return "Spec";
        case Code::LaneAllocation: return "LaneAllocation";
        case Code::Resample: return "Resample";
        case Code::Convolver: return "Convolver";
        case Code::HostSpec: return "HostSpec";
        case Code::Store: return "Store";
        case Code::FactoryCabinet: return "FactoryCabinet";
        case Code::UserIrUnavailable: return "UserIrUnavailable";
        case Code::Resolve: return "Resolve";
        case Code::MembershipMismatch: return "MembershipMismatch";
        case Code::NoSuchOrdinal: return "NoSuchOrdinal";
    }
    return "BriskoFullManagedIrLibraryError";
}

// "/data//" becomes "/data". A lone "/" is kept and an empty path stays empty.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Only the selection changes: the bypass flag of the old route is carried over. The recall is
// built from the catalog member, so the state can be resolved again later.
BriskoFullControlState selecting(const BriskoFullControlState& state, const orvel_cab::UserIrMembership& member) {
    return state.with_cab_route_state(
        orvel_cab::CabRouteState{orvel_cab::CabRouteSelection::user(orvel_cab::UserIrRecall::from_membership(member)),
                                 state.cab_route.bypassed});
}

}  // namespace

std::string to_string(const BriskoFullManagedIrLibraryError& e) {
    using platform::text_single;
    using platform::to_text;
    const std::string_view name = code_name(e.code);
    switch (e.code) {
        // The details are optional and set only by the matching helper, so an error made from a
        // bare code prints an empty detail instead of reading an empty optional.
        case Code::HostSpec: return text_single(name, e.host_format ? orvel_core::to_string(*e.host_format) : "");
        case Code::Store: return text_single(name, e.store ? orvel_cab::to_string(*e.store) : "");
        case Code::FactoryCabinet: return text_single(name, to_text(static_cast<unsigned>(e.factory_index)));
        case Code::UserIrUnavailable: return text_single(name, to_text(static_cast<unsigned>(e.recall)));
        case Code::Resolve: return text_single(name, to_text(static_cast<unsigned>(e.resolve)));
        case Code::MembershipMismatch:
        case Code::NoSuchOrdinal: return std::string(name);
        // Covers the six bank preparation codes, which print the wrapped error's own text, or just
        // the code name when none is attached.
        default: return e.prepare ? to_string(*e.prepare) : std::string(name);
    }
}

std::expected<BriskoFullManagedIrLibrary, BriskoFullManagedIrLibraryError> BriskoFullManagedIrLibrary::open(
    const std::string& root, platform::FileSystem& fs) {
    const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    // The namespace is a built-in constant, so a refusal is a programming error and not something
    // a caller could handle.
    if (!ns) platform::fatal("the product IR namespace is valid");
    const std::string base = without_trailing_slashes(root);
    auto store = orvel_cab::ManagedIrLibraryStore::open(*ns, base + "/catalog", base + "/objects", fs);
    if (!store) {
        // Opening fails with an object error, not a library error, so it is wrapped once more to
        // let callers meet a single Store form.
        return store_failure(
            orvel_cab::ManagedIrLibraryError{orvel_cab::ManagedIrLibraryError::Kind::Object, store.error()});
    }
    return BriskoFullManagedIrLibrary(std::move(*store));
}

std::expected<orvel_cab::LogicalIrLibrary, BriskoFullManagedIrLibraryError>
BriskoFullManagedIrLibrary::catalog_snapshot() const {
    auto library = store_.load_library();
    if (!library) return store_failure(library.error());
    // The local result is moved out, which avoids copying the whole catalog.
    return std::move(*library);
}

std::expected<orvel_cab::ManagedIrLibraryImport, BriskoFullManagedIrLibraryError>
BriskoFullManagedIrLibrary::import_wav_snapshot(std::span<const std::uint8_t> wav_bytes) const {
    // Importing does not select anything. The caller picks the new entry in a separate step with
    // select_user_ir_state.
    auto imported = store_.import_wav_snapshot(wav_bytes);
    if (!imported) return store_failure(imported.error());
    return *imported;
}

std::expected<BriskoFullControlState, BriskoFullManagedIrLibraryError> BriskoFullManagedIrLibrary::select_user_ir_state(
    const BriskoFullControlState& state, orvel_cab::UserIrOrdinal ordinal) const {
    const auto library = store_.load_library();
    if (!library) return store_failure(library.error());
    // The ordinal is matched by value and is not used as an index. The first match wins, and an
    // empty catalog ends in NoSuchOrdinal.
    for (const auto& member : library->memberships()) {
        if (member.ordinal == ordinal) return selecting(state, member);
    }
    return fail(Code::NoSuchOrdinal);
}

std::expected<BriskoFullRecalledUserCab, BriskoFullManagedIrLibraryError>
BriskoFullManagedIrLibrary::prepare_recalled_user_cab(const BriskoFullControlState& state, std::uint32_t sample_rate_hz,
                                                      std::uint64_t max_block_frames) const {
    using Availability = orvel_cab::UserIrAvailability::Kind;
    // The format is checked before the store is touched, so a bad rate or block size costs no file
    // access. The bank runs two lanes, unlike the mono amp route.
    const auto format = orvel_core::AudioSpec::create(sample_rate_hz, max_block_frames, 2);
    if (!format) {
        Error error{Code::HostSpec};
        error.host_format = format.error();
        return std::unexpected(error);
    }
    const auto& selection = state.cab_route.selection;
    // This must precede the dereference of user_recall() below, which needs a user selection.
    if (!selection.is_user()) return factory_cabinet(selection.factory_index());

    // The library and the availability come from one call, so the checks below compare the entry
    // with the catalog it was found in.
    auto resolved_ir = store_.resolve_user_ir_snapshot(*selection.user_recall());
    if (!resolved_ir) return store_failure(resolved_ir.error());
    auto& [library, availability] = *resolved_ir;
    // The store may answer a user recall with a factory cabinet. That ends as the same error as a
    // factory selection, with the index the store gave.
    if (availability.kind == Availability::FactoryFallback) return factory_cabinet(availability.factory_index);
    if (availability.kind == Availability::Refused) {
        Error error{Code::UserIrUnavailable};
        error.recall = availability.refused;
        return std::unexpected(error);
    }
    // Valid only because the fallback and refused kinds have already returned.
    const orvel_cab::AvailableUserIr& available = *availability.available;

    // The selection is rebuilt from the membership the store found, not from the recall in the
    // incoming state, so the returned state names the entry whose audio goes into the bank.
    auto resolved = resolve_for_library(selecting(state, available.membership), library);
    if (!resolved) {
        Error error{Code::Resolve};
        error.resolve = resolved.error();
        return std::unexpected(error);
    }
    // Both lookups must agree on the member; otherwise the state would name one entry while the
    // bank plays another. The empty case is tested first to protect the dereference.
    if (!resolved->member.user || *resolved->member.user != available.membership) {
        return fail(Code::MembershipMismatch);
    }
    auto bank = prepare_brisko_full_user_cab_bank(ResolvedUserCab{available.membership, available.ir}, *format);
    if (!bank) return prepare_failure(bank.error());
    // The library is moved only here, because resolve_for_library still needs it above. The
    // availability kind is passed on so the caller can see how the recall was met.
    return BriskoFullRecalledUserCab{std::move(library), std::move(*bank), std::move(*resolved), availability.kind};
}

std::expected<std::optional<orvel_cab::UserIrMembership>, BriskoFullManagedIrLibraryError>
BriskoFullManagedIrLibrary::selected_user_ir_membership(const BriskoFullControlState& state) const {
    const auto library = store_.load_library();
    if (!library) return store_failure(library.error());
    // Answers from the catalog alone, without preparing a bank. An empty optional is a successful
    // result: the state resolved, but to no user entry.
    const auto resolved = resolve_for_library(state, *library);
    if (!resolved) {
        Error error{Code::Resolve};
        error.resolve = resolved.error();
        return std::unexpected(error);
    }
    return resolved->member.user;
}

}  // namespace orvel_brisko_full
