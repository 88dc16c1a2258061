#pragma once

// The product's one entry to its user cabinet IRs: the managed IR store of
// the product's namespace under one root directory (<root>/objects and
// <root>/catalog), in the product's terms: read the catalog, import a WAV,
// point a control state at a member, prepare the stereo cab bank of the user
// IR a recalled state names, and tell which member a state selects. Every
// operation reads the newest catalog generation afresh. Control thread only;
// the given state is never changed, and a failure leaves the store as it was.
//
// It works with version 1 control states (`BriskoFullControlState`, factory
// cabinets numbered 0 and 1). A caller holding a version 2 state passes its
// `controls` with a route made from its full route.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/brisko_full/cab_preparation.hpp"
#include "engine/brisko_full/product_state.hpp"
#include "engine/cab/availability.hpp"
#include "engine/cab/logical_library.hpp"
#include "engine/cab/managed_catalog.hpp"
#include "pitch/core/audio_spec.hpp"
#include "platform/files.hpp"

namespace orvel_brisko_full {

struct BriskoFullManagedIrLibraryError {
    // The code is the value; 6 and 12 are not used.
    enum class Code : std::uint8_t {
        NamespaceMismatch = 0,  // 0..=5: the user cab preparation's refusal
        NotStereo = 1,
        Spec = 2,
        LaneAllocation = 3,
        Resample = 4,
        Convolver = 5,
        HostSpec = 7,
        Store = 8,
        FactoryCabinet = 9,
        UserIrUnavailable = 10,
        Resolve = 11,
        MembershipMismatch = 13,
        NoSuchOrdinal = 14,
    };
    Code code;
    std::optional<BriskoFullCabPrepareError> prepare = std::nullopt;       // 0..=5
    std::optional<orvel_core::AudioSpecError> host_format = std::nullopt;  // HostSpec
    std::optional<orvel_cab::ManagedIrLibraryError> store = std::nullopt;  // Store
    std::uint8_t factory_index = 0;  // FactoryCabinet: numbered as in version 1 states (0 or 1)
    orvel_cab::UserIrRecallError recall = orvel_cab::UserIrRecallError::NamespaceMismatch;       // UserIrUnavailable
    BriskoFullStateResolveError resolve = BriskoFullStateResolveError::RecallNamespaceMismatch;  // Resolve

    bool operator==(const BriskoFullManagedIrLibraryError&) const = default;
};
// "FactoryCabinet(0)", "Store(Object(InvalidRoot))", "UserIrUnavailable(1)", ...
std::string to_string(const BriskoFullManagedIrLibraryError& error);

// A recalled user cabinet, ready to publish to the audio thread.
struct BriskoFullRecalledUserCab {
    orvel_cab::LogicalIrLibrary library;  // as read for the operation
    PreparedBriskoFullCabBank bank;
    ResolvedBriskoFullControlState resolved;      // the state pointed at the member played
    orvel_cab::UserIrAvailability::Kind outcome;  // Exact, Renumbered, Next or Last
};

class BriskoFullManagedIrLibrary {
public:
    // Opens (creating what is missing) <root>/objects and <root>/catalog for
    // the product namespace; root must be absolute. Tools pass
    // orvel_cab::default_ir_library_root().
    static std::expected<BriskoFullManagedIrLibrary, BriskoFullManagedIrLibraryError> open(
        const std::string& root, platform::FileSystem& fs = platform::system_file_system());

    std::expected<orvel_cab::LogicalIrLibrary, BriskoFullManagedIrLibraryError> catalog_snapshot() const;
    std::expected<orvel_cab::ManagedIrLibraryImport, BriskoFullManagedIrLibraryError> import_wav_snapshot(
        std::span<const std::uint8_t> wav_bytes) const;
    // A copy of state whose route selects the member with that ordinal; the
    // bypass flag and every scalar stay as they were.
    std::expected<BriskoFullControlState, BriskoFullManagedIrLibraryError> select_user_ir_state(
        const BriskoFullControlState& state, orvel_cab::UserIrOrdinal ordinal) const;
    std::expected<BriskoFullRecalledUserCab, BriskoFullManagedIrLibraryError> prepare_recalled_user_cab(
        const BriskoFullControlState& state, std::uint32_t sample_rate_hz, std::uint64_t max_block_frames) const;
    // The member the state plays now (a neighbour when its IR was removed);
    // none for a factory cabinet.
    std::expected<std::optional<orvel_cab::UserIrMembership>, BriskoFullManagedIrLibraryError>
    selected_user_ir_membership(const BriskoFullControlState& state) const;

    const orvel_cab::ManagedIrLibraryStore& store() const noexcept { return store_; }

private:
    explicit BriskoFullManagedIrLibrary(orvel_cab::ManagedIrLibraryStore store) : store_(std::move(store)) {}

    orvel_cab::ManagedIrLibraryStore store_;
};

}  // namespace orvel_brisko_full
