/*
 * Turns normalized control values into stored settings and back, settles a saved cabinet choice
 * against the IR library, and packs the whole state into a checksummed envelope. A value enters
 * through from_normalized, which validates it and converts it to its stored form, and
 * apply_scalar_control then puts it in its field. Writing runs the other way: normalized_scalar
 * recovers the normalized value, and write_envelope lays the slots, the encoded cabinet route and
 * the digest into one buffer. The reader passes every slot through from_normalized again, so a
 * loaded state obeys the same rules as a live one. The control table and the slot list near the
 * top are shared by both directions and have to stay in step.
 */
#include "engine/brisko_full/product_state.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/little_endian.hpp"
#include "pitch/core/control_value.hpp"
#include "platform/fatal.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

using Kind = BriskoFullScalarControlKind;
namespace le = orvel_cab::le;

// Exactly eight bytes with no terminator, so sizeof gives the length that the copy and the compare
// need.
constexpr std::uint8_t k_magic[8] = {'O', 'L', 'B', 'K', 'S', 'T', 'A', 'T'};

// How a control is stored: a toggle as a bool, a value as the normalized number itself, drive and
// output as dB after conversion. The last two therefore need an inverse mapping when they are read
// back.
enum class Nature : std::uint8_t { Toggle, Value, Drive, Output };
// The value rule of each continuous control: the preamp gain range, the
// amp chain's output-normalized range (kept bit for bit) or its echo amount
// range (either zero kept as +0.0). All three span 0..=1.
enum class Rule : std::uint8_t { None, PreampGain, OutputNormalized, EchoAmount };

// Ties a control id to its field, its conversion and its range rule. The kind is not the id: past
// the hole at 9 they differ by one, so id 11 is Presence, whose kind value is 10. The slot column
// and k_slot_ids are inverses of each other, and a change to one needs the same change in the
// other.
struct Row {
    Kind kind;
    Nature nature;
    Rule rule;
    int slot;  // -1: not persisted in the scalar array
};

// Indexed by control id; id 9 is the hole.
constexpr std::array<std::optional<Row>, 17> k_rows = {{
    Row{Kind::StoredToggle, Nature::Toggle, Rule::None, 0},
    Row{Kind::Gate, Nature::Value, Rule::PreampGain, 1},
    Row{Kind::BoostEnabled, Nature::Toggle, Rule::None, 2},
    Row{Kind::DriveDb, Nature::Drive, Rule::PreampGain, 3},
    Row{Kind::EqLow, Nature::Value, Rule::OutputNormalized, 4},
    Row{Kind::EqLowMid, Nature::Value, Rule::OutputNormalized, 5},
    Row{Kind::EqHighMid, Nature::Value, Rule::OutputNormalized, 6},
    Row{Kind::EqHigh, Nature::Value, Rule::OutputNormalized, 7},
    Row{Kind::EqContour, Nature::Value, Rule::OutputNormalized, 8},
    std::nullopt,
    Row{Kind::CabBypass, Nature::Toggle, Rule::None, -1},
    Row{Kind::Presence, Nature::Value, Rule::OutputNormalized, 9},
    Row{Kind::Depth, Nature::Value, Rule::EchoAmount, 10},
    Row{Kind::Doubler, Nature::Value, Rule::EchoAmount, 11},
    Row{Kind::Echo, Nature::Value, Rule::EchoAmount, 12},
    Row{Kind::OutputDb, Nature::Output, Rule::OutputNormalized, 13},
    Row{Kind::TunerMute, Nature::Toggle, Rule::None, 14},
}};

// The control id of each persisted slot.
constexpr std::array<BriskoFullScalarControlId, k_persisted_scalar_count> k_slot_ids = {0, 1,  2,  3,  4,  5,  6, 7,
                                                                                        8, 11, 12, 13, 14, 15, 16};

// An id past the table and the hole at 9 give the same empty answer, so callers need a single
// check for an unknown control.
std::optional<Row> row_of(BriskoFullScalarControlId id) noexcept {
    if (id >= k_rows.size()) return std::nullopt;
    return k_rows[id];
}

// Returns the value to keep, or nothing when the rule refuses it. The value is still normalized
// here; conversion to dB comes afterwards in from_normalized.
std::optional<float> apply_rule(Rule rule, float x) noexcept {
    switch (rule) {
        case Rule::PreampGain: {
            const auto v = orvel_core::PreampGainNormalized::create(x);
            return v ? std::optional(v->get()) : std::nullopt;
        }
        case Rule::OutputNormalized: {
            const auto v = orvel_core::validate_normalized(x);
            return v ? std::optional(*v) : std::nullopt;
        }
        case Rule::EchoAmount: {
            const auto v = orvel_core::validate_normalized(x);
            if (!v) return std::nullopt;
            // The comparison is true for -0.0 as well, so both zeros come out as +0.0.
            return *v == 0.0f ? 0.0f : *v;
        }
        case Rule::None: break;
    }
    // Rule::None passes the value through untouched. It belongs to the toggles, which
    // from_normalized has already returned before it applies a rule.
    return x;
}

// Compares bits because -0.0 == 0.0f is true, so an ordinary comparison cannot tell the two zeros
// apart.
bool is_negative_zero(float x) noexcept { return std::bit_cast<std::uint32_t>(x) == 0x80000000u; }

// The field a control is stored in; const-ness follows the state.
template <typename State>
auto value_field(State& s, Kind kind) noexcept -> decltype(&s.gate) {
    switch (kind) {
        case Kind::Gate: return &s.gate;
        case Kind::DriveDb: return &s.drive_db;
        case Kind::EqLow: return &s.eq_low;
        case Kind::EqLowMid: return &s.eq_low_mid;
        case Kind::EqHighMid: return &s.eq_high_mid;
        case Kind::EqHigh: return &s.eq_high;
        case Kind::EqContour: return &s.eq_contour;
        case Kind::Presence: return &s.presence;
        case Kind::Depth: return &s.depth;
        case Kind::Doubler: return &s.doubler;
        case Kind::Echo: return &s.echo;
        case Kind::OutputDb: return &s.output_db;
        // Toggles end here. Callers ask toggle_field first and use this function for the remaining
        // kinds.
        default: return nullptr;
    }
}

// The toggle counterpart of value_field. Between them the two switches cover every kind in the
// table once, which is what lets normalized_scalar dereference the value pointer without a test.
template <typename State>
auto toggle_field(State& s, Kind kind) noexcept -> decltype(&s.tuner_mute) {
    switch (kind) {
        case Kind::StoredToggle: return &s.stored_toggle;
        case Kind::BoostEnabled: return &s.boost_enabled;
        // Bypass has no field of its own; it lives in the cabinet route. That is why it has no
        // scalar slot: it is saved with the route in the cab envelope.
        case Kind::CabBypass: return &s.cab_route.bypassed;
        case Kind::TunerMute: return &s.tuner_mute;
        default: return nullptr;
    }
}

using EnvelopeError = BriskoFullStateEnvelopeError;
// For kinds that need no detail; the control id and the cab error keep their defaults, which mean
// nothing for these kinds.
std::unexpected<EnvelopeError> fail(EnvelopeError::Kind kind) { return std::unexpected(EnvelopeError{kind}); }

// The label is hashed into the checksum, so writer and reader must derive it from the same version
// number. Anything other than 1 takes the version 2 label; the callers here pass only 1 or 2.
std::string_view label_of(std::uint16_t version) noexcept {
    return version == 1 ? orvel_cab::k_brisko_full_state_label_v1 : orvel_cab::k_brisko_full_state_label_v2;
}

BriskoFullStateEncodeError from_cab(orvel_cab::CabStateEnvelopeEncodeError error) noexcept {
    switch (error) {
        case orvel_cab::CabStateEnvelopeEncodeError::NamespaceMismatch:
            return BriskoFullStateEncodeError::CabNamespaceMismatch;
        case orvel_cab::CabStateEnvelopeEncodeError::TooLarge: return BriskoFullStateEncodeError::CabTooLarge;
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enum.
        case orvel_cab::CabStateEnvelopeEncodeError::AllocationFailed: break;
    }
    return BriskoFullStateEncodeError::CabAllocationFailed;
}

// Steps 3 and 4 of writing: header, scalars in slot order (no -0.0), the
// cab envelope and the checksum, in exactly L + 124 bytes.
std::expected<std::vector<std::uint8_t>, BriskoFullStateEncodeError> write_envelope(
    std::uint16_t version, const BriskoFullControlState& controls, const std::vector<std::uint8_t>& cab) {
    // Keeps the total within the reader's limit, 352 + 124 = 476 bytes, and makes the narrowing
    // casts of the size below lossless.
    if (cab.size() > orvel_cab::k_cab_envelope_max_bytes) {
        return std::unexpected(BriskoFullStateEncodeError::CabEnvelopeTooLarge);
    }
    // The cab envelope starts at 92: a 32-byte header plus 15 scalars of 4 bytes. A cab envelope
    // of 100 bytes gives a body of 192 and, with the digest, a total of 224.
    const std::size_t body = 92 + cab.size();
    std::vector<std::uint8_t> out;
    try {
        // Room for the digest is reserved now, so the insert at the end cannot allocate and this
        // is the one place where running out of memory has to be caught.
        out.reserve(body + 32);
        // Fills the buffer with zeros, which is what sets the reserved fields at 10, 18 and 28;
        // nothing below writes them, and the reader refuses anything but 0 there.
        out.resize(body);
    } catch (const std::bad_alloc&) { return std::unexpected(BriskoFullStateEncodeError::AllocationFailed); }
    std::uint8_t* p = out.data();
    std::memcpy(p, k_magic, sizeof k_magic);
    le::put_u16(p + 8, version);
    le::put_u32(p + 12, k_product_state_kind);
    le::put_u16(p + 16, static_cast<std::uint16_t>(k_persisted_scalar_count));
    le::put_u32(p + 20, static_cast<std::uint32_t>(cab.size()));
    le::put_u32(p + 24, static_cast<std::uint32_t>(cab.size() + k_product_envelope_fixed_bytes));
    for (std::size_t slot = 0; slot < k_persisted_scalar_count; ++slot) {
        // Every id in k_slot_ids has a row in the table, so the optional always holds a value.
        float value = *controls.normalized_scalar(k_slot_ids[slot]);
        // Not a no-op: -0.0 compares equal to 0.0f and is replaced by +0.0. Without it a stored
        // -0.0 would produce an envelope that decode_persisted_scalars refuses.
        if (value == 0.0f) value = 0.0f;
        le::put_u32(p + 32 + 4 * slot, std::bit_cast<std::uint32_t>(value));
    }
    std::memcpy(p + 92, cab.data(), cab.size());
    // Must run while the buffer still ends at the body. The reader hashes everything except the
    // last 32 bytes, so appending the digest first would give a checksum that never matches.
    const auto digest = state_envelope_checksum_with_domain(label_of(version), out);
    out.insert(out.end(), digest.begin(), digest.end());  // within the reserved capacity
    return out;
}

// Steps 1 (sizes and magic) and 3 to 6 of the readers for one version; the
// scalars and the embedded cab bytes.
struct Checked {
    // The cab member is a view into the caller's bytes and is valid only as long as they are. The
    // scalars still carry the default cabinet route; the decoders put the real one in.
    BriskoFullControlState scalars;
    std::span<const std::uint8_t> cab;
};

// The order of the checks decides which error a damaged envelope reports: size, magic, version,
// layout, checksum, state kind, then scalars. The size tests come first because the fixed offsets
// below are read without further bounds checks.
std::expected<Checked, EnvelopeError> check_envelope(std::span<const std::uint8_t> bytes, std::uint16_t version) {
    using K = EnvelopeError::Kind;
    if (bytes.size() > k_product_envelope_max_bytes) return fail(K::TooLarge);
    if (bytes.size() < k_product_envelope_fixed_bytes || std::memcmp(bytes.data(), k_magic, sizeof k_magic) != 0) {
        return fail(K::Malformed);
    }
    const std::uint8_t* p = bytes.data();
    // Tested before the lengths, so an envelope of another version is reported as such and not as
    // malformed.
    if (le::get_u16(p + 8) != version) return fail(K::UnsupportedVersion);
    // Held in 64 bits so that adding the fixed size cannot wrap: a field of 4294967295 gives
    // 4294967419, not 123.
    const std::uint64_t cab_length = le::get_u32(p + 20);
    // The real size, the cab length plus 124 and the stored total must all agree. With a cab
    // length of 100, both the input size and the total field must be 224. This also keeps the cab
    // view taken at the end inside the input.
    if (le::get_u16(p + 16) != k_persisted_scalar_count || le::get_u16(p + 10) != 0 ||
        cab_length + k_product_envelope_fixed_bytes != bytes.size() || le::get_u32(p + 24) != bytes.size() ||
        cab_length > orvel_cab::k_cab_envelope_max_bytes || le::get_u32(p + 28) != 0 || le::get_u16(p + 18) != 0) {
        return fail(K::Malformed);
    }
    const std::size_t body = bytes.size() - 32;
    const auto digest = state_envelope_checksum_with_domain(label_of(version), bytes.first(body));
    if (std::memcmp(digest.data(), p + body, digest.size()) != 0) return fail(K::ChecksumMismatch);
    // Comes after the checksum, so this error is reported only for an envelope whose digest
    // matched.
    if (le::get_u32(p + 12) != k_product_state_kind) return fail(K::UnsupportedKind);

    std::array<float, k_persisted_scalar_count> slots;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        // Copies the bit pattern, so -0.0 and NaN reach the slot decoder as they were written and
        // are refused there.
        slots[slot] = std::bit_cast<float>(le::get_u32(p + 32 + 4 * slot));
    }
    auto scalars = decode_persisted_scalars(slots);
    if (!scalars) return std::unexpected(EnvelopeError{K::InvalidScalar, scalars.error()});
    return Checked{*scalars, bytes.subspan(92, static_cast<std::size_t>(cab_length))};
}

// The 0 only fills the control id's place in the aggregate; it does not point at control 0.
std::unexpected<EnvelopeError> cab_failure(orvel_cab::CabStateEnvelopeError error) {
    return std::unexpected(EnvelopeError{EnvelopeError::Kind::CabEnvelope, 0, error});
}

}  // namespace

// ---- controls ----------------------------------------------------------------

std::string to_string(const BriskoFullScalarControlError& error) {
    using K = BriskoFullScalarControlError::Kind;
    // NoSuchControl prints without an id because from_normalized does not record one for it.
    switch (error.kind) {
        case K::NoSuchControl: return "NoSuchControl";
        case K::NonFinite: return platform::text_single("NonFinite", platform::to_text(error.id));
        case K::OutOfRange: return platform::text_single("OutOfRange", platform::to_text(error.id));
        case K::RequiresExactToggle: return platform::text_single("RequiresExactToggle", platform::to_text(error.id));
    }
    return "BriskoFullScalarControlError";
}

// Two straight lines that meet at 0 dB: 0.25 gives -3 dB and 0.75 gives 7.5 dB. The upper half is
// steeper, 30 dB per unit against 12.
float drive_db_from_normalized(float x) noexcept { return x <= 0.5f ? 12.0f * x - 6.0f : 30.0f * x - 15.0f; }
// Chooses the segment by the sign of the dB value, matching the split at 0.5: -3 dB gives 0.25 and
// 7.5 dB gives 0.75.
float drive_db_to_normalized(float db) noexcept { return db <= 0.0f ? (db + 6.0f) / 12.0f : (db + 15.0f) / 30.0f; }
// Here the lower half is the steeper one: 0.25 gives -12 dB and 0.75 gives 6 dB.
float output_db_from_normalized(float x) noexcept { return x <= 0.5f ? 48.0f * x - 24.0f : 24.0f * (x - 0.5f); }
float output_db_to_normalized(float db) noexcept {
    return db <= 0.0f ? (db + 24.0f) / 24.0f * 0.5f : db / 12.0f * 0.5f + 0.5f;
}

// The one gate for control values, used for single controls and for every slot of a loaded
// envelope. A refusal names the first test that failed, and the state is not touched here.
std::expected<BriskoFullScalarControl, BriskoFullScalarControlError> BriskoFullScalarControl::from_normalized(
    BriskoFullScalarControlId id, float x) noexcept {
    using K = BriskoFullScalarControlError::Kind;
    const auto row = row_of(id);
    if (!row) return std::unexpected(BriskoFullScalarControlError{K::NoSuchControl});
    // Needed before the range test: both comparisons there are false for NaN, which would slip
    // through.
    if (!std::isfinite(x)) return std::unexpected(BriskoFullScalarControlError{K::NonFinite, id});
    // Lets -0.0 through, since it is not less than zero. Toggles refuse it below, and the slot
    // decoder tests for it beforehand.
    if (x < 0.0f || x > 1.0f) return std::unexpected(BriskoFullScalarControlError{K::OutOfRange, id});
    if (row->nature == Nature::Toggle) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        // Compares bits, so -0.0 is refused along with anything between the ends, such as 0.5.
        if (bits != std::bit_cast<std::uint32_t>(0.0f) && bits != std::bit_cast<std::uint32_t>(1.0f)) {
            return std::unexpected(BriskoFullScalarControlError{K::RequiresExactToggle, id});
        }
        return BriskoFullScalarControl{row->kind, x == 1.0f, 0.0f, id};
    }
    const auto valid = apply_rule(row->rule, x);
    if (!valid) return std::unexpected(BriskoFullScalarControlError{K::OutOfRange, id});
    float stored = *valid;
    // Conversion follows validation, because the rules speak of the normalized value and not of
    // dB.
    if (row->nature == Nature::Drive) stored = drive_db_from_normalized(stored);
    if (row->nature == Nature::Output) stored = output_db_from_normalized(stored);
    return BriskoFullScalarControl{row->kind, false, stored, id};
}

// Runs for each default-constructed state, including the one the slot decoder starts from. It only
// tests the two defaults and leaves the fields alone.
BriskoFullControlState::BriskoFullControlState() {
    if (!apply_rule(Rule::EchoAmount, depth)) platform::fatal("the locked Brisko Full Depth default is valid");
    if (!apply_rule(Rule::EchoAmount, doubler)) platform::fatal("the locked Brisko Full Doubler default is valid");
}

// Stores what it is given without testing it; the ranges rest on the control having come from
// from_normalized.
void BriskoFullControlState::apply_scalar_control(const BriskoFullScalarControl& control) noexcept {
    if (bool* toggle = toggle_field(*this, control.kind)) {
        *toggle = control.toggle;
    } else if (float* value = value_field(*this, control.kind)) {
        *value = control.value;
    }
}

namespace {

// The normalized value that reads back as `stored` dB. The inverse formula's
// answer can miss by an ulp (the mappings round on the way in and on the
// way out), and a state written and read again would then hold another
// value. Every stored value that was read from a normalized one has an
// exact preimage within a few floats of the inverse; other values keep the
// inverse's answer.
float normalized_reading_back(BriskoFullScalarControlId id, float stored, float (*to_normalized)(float)) noexcept {
    // Tries a candidate through the full reading path, rule and dB conversion included, and
    // demands exact equality, since that is what a reload will do.
    const auto reads_back = [&](float x) {
        const auto control = BriskoFullScalarControl::from_normalized(id, x);
        return control && control->value == stored;
    };
    const float inverse = to_normalized(stored);
    if (reads_back(inverse)) return inverse;
    float below = inverse;
    float above = inverse;
    // Looks at up to four floats on each side, nearest first and the lower one before the upper.
    // The steps head for 0 and 1, so a candidate that starts inside the range cannot leave it.
    for (int step = 0; step < 4; ++step) {
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 1.0f);
        if (reads_back(below)) return below;
        if (reads_back(above)) return above;
    }
    return inverse;
}

}  // namespace

// The inverse of from_normalized followed by apply_scalar_control. Only drive and output need a
// conversion; the other values are already stored normalized.
std::optional<float> BriskoFullControlState::normalized_scalar(BriskoFullScalarControlId id) const noexcept {
    const auto row = row_of(id);
    if (!row) return std::nullopt;
    if (const bool* toggle = toggle_field(*this, row->kind)) return *toggle ? 1.0f : 0.0f;
    const float stored = *value_field(*this, row->kind);
    if (row->nature == Nature::Drive) return normalized_reading_back(id, stored, drive_db_to_normalized);
    if (row->nature == Nature::Output) return normalized_reading_back(id, stored, output_db_to_normalized);
    return stored;
}

// The route brings its own bypass flag, so a caller who wants to change only the selection has to
// pass the current flag along, as the resolvers below do.
BriskoFullControlState BriskoFullControlState::with_cab_route_state(
    const orvel_cab::CabRouteState& route) const noexcept {
    BriskoFullControlState out = *this;
    out.cab_route = route;
    return out;
}

BriskoFullControlStateV2 BriskoFullControlStateV2::from_controls_and_full_cab_route_state(
    const BriskoFullControlState& controls, const orvel_cab::FullCabRouteState& route) noexcept {
    BriskoFullControlStateV2 out;
    // Discards the route the controls came with. Copying the bypass flag is what lets bypass be
    // read through the controls like any other scalar.
    out.controls = controls.with_cab_route_state({*orvel_cab::CabRouteSelection::factory(0), route.bypassed});
    out.full_cab_route = route;
    return out;
}

void BriskoFullControlStateV2::apply_scalar_control(const BriskoFullScalarControl& control) noexcept {
    controls.apply_scalar_control(control);
    // A bypass control lands in the inner route, while the version 2 encoder writes the full
    // route; without this copy the change would be lost on saving. For other controls the two
    // flags already agree and nothing changes.
    full_cab_route.bypassed = controls.cab_route.bypassed;
}

std::optional<float> BriskoFullControlStateV2::normalized_scalar(BriskoFullScalarControlId id) const noexcept {
    return controls.normalized_scalar(id);
}

BriskoFullControlStateV2 BriskoFullControlStateV2::with_full_cab_route_state(
    const orvel_cab::FullCabRouteState& route) const noexcept {
    // Goes through the factory function so that the bypass flag in the controls follows the new
    // route.
    return from_controls_and_full_cab_route_state(controls, route);
}

// Stops at the first refused slot and returns its control id, not the slot number: a NaN in slot 9
// reports id 11.
std::expected<BriskoFullControlState, BriskoFullScalarControlId> decode_persisted_scalars(
    const std::array<float, k_persisted_scalar_count>& slots) noexcept {
    BriskoFullControlState state;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const BriskoFullScalarControlId id = k_slot_ids[slot];
        // Has to precede from_normalized, which does not refuse -0.0 for non-toggle controls and,
        // for the echo amounts, would quietly turn it into +0.0.
        if (is_negative_zero(slots[slot])) return std::unexpected(id);
        const auto control = BriskoFullScalarControl::from_normalized(id, slots[slot]);
        if (!control) return std::unexpected(id);
        state.apply_scalar_control(*control);
    }
    return state;
}

// ---- resolution --------------------------------------------------------------

std::string to_string(BriskoFullStateResolveError error) {
    switch (error) {
        case BriskoFullStateResolveError::RecallNamespaceMismatch: return "RecallNamespaceMismatch";
        case BriskoFullStateResolveError::OrdinalReassigned: return "OrdinalReassigned";
        case BriskoFullStateResolveError::LibraryNamespaceMismatch: return "LibraryNamespaceMismatch";
    }
    return "BriskoFullStateResolveError";
}

namespace {

// The library's answer to a user recall: the member found (with the outcome
// plus one), or the factory fallback (resolution 5).
struct RecallAnswer {
    std::optional<orvel_cab::UserIrMembership> member;
    std::uint8_t resolution;
};

// Asks the library and translates its answer. Every recall error other than a namespace mismatch
// is reported as OrdinalReassigned.
std::expected<RecallAnswer, BriskoFullStateResolveError> resolve_recall(const orvel_cab::UserIrRecall& recall,
                                                                        const orvel_cab::LogicalIrLibrary& library) {
    const auto outcome = library.resolve_user_recall(recall);
    if (!outcome) {
        return std::unexpected(outcome.error() == orvel_cab::UserIrRecallError::NamespaceMismatch
                                   ? BriskoFullStateResolveError::RecallNamespaceMismatch
                                   : BriskoFullStateResolveError::OrdinalReassigned);
    }
    // The shift by one keeps 0 free for a factory route. The numbers follow the order of the
    // library's outcome kinds, so reordering those would change the meaning of resolution.
    return RecallAnswer{outcome->member, static_cast<std::uint8_t>(static_cast<int>(outcome->kind) + 1)};
}

bool library_is_product(const orvel_cab::LogicalIrLibrary& library) noexcept {
    return library.library_namespace().view() == orvel_cab::k_product_ir_library_namespace;
}

}  // namespace

std::expected<ResolvedBriskoFullControlState, BriskoFullStateResolveError> resolve_for_library(
    const BriskoFullControlState& state, const orvel_cab::LogicalIrLibrary& library) {
    // Tested before the selection is looked at, so a library of another namespace is refused even
    // for a factory route that would not need it.
    if (!library_is_product(library)) return std::unexpected(BriskoFullStateResolveError::LibraryNamespaceMismatch);
    const auto& selection = state.cab_route.selection;
    const bool bypassed = state.cab_route.bypassed;
    // A factory route needs no lookup, so the state comes back unchanged with resolution 0.
    if (!selection.is_user())
        return ResolvedBriskoFullControlState{state, {std::nullopt, selection.factory_index()}, bypassed, 0};
    const auto answer = resolve_recall(*selection.user_recall(), library);
    if (!answer) return std::unexpected(answer.error());
    // No member could stand in for the recalled one. The route falls back to factory 0, with the
    // bypass flag kept, and the resolution still tells this apart from a chosen factory cabinet.
    if (!answer->member) {
        const auto route = orvel_cab::CabRouteState{*orvel_cab::CabRouteSelection::factory(0), bypassed};
        return ResolvedBriskoFullControlState{
            state.with_cab_route_state(route), {std::nullopt, 0}, bypassed, answer->resolution};
    }
    // The recall is rebuilt from the member found, so when the library answers with a neighbour,
    // the returned state names the cabinet that will play and not the one that was saved.
    const auto route = orvel_cab::CabRouteState{
        orvel_cab::CabRouteSelection::user(orvel_cab::UserIrRecall::from_membership(*answer->member)), bypassed};
    return ResolvedBriskoFullControlState{
        state.with_cab_route_state(route), {answer->member, 0}, bypassed, answer->resolution};
}

// The same steps for the full route. The differences are that the selection is read from
// full_cab_route and that the fallback is factory 1, the default of a version 2 state.
std::expected<ResolvedBriskoFullControlStateV2, BriskoFullStateResolveError> resolve_for_library(
    const BriskoFullControlStateV2& state, const orvel_cab::LogicalIrLibrary& library) {
    if (!library_is_product(library)) return std::unexpected(BriskoFullStateResolveError::LibraryNamespaceMismatch);
    const auto& selection = state.full_cab_route.selection;
    const bool bypassed = state.full_cab_route.bypassed;
    if (!selection.is_user()) {
        return ResolvedBriskoFullControlStateV2{state, {std::nullopt, selection.factory_index()}, bypassed, 0};
    }
    const auto answer = resolve_recall(*selection.user_recall(), library);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->member) {
        const auto route = orvel_cab::FullCabRouteState{*orvel_cab::FullCabSelection::factory(1), bypassed};
        return ResolvedBriskoFullControlStateV2{
            state.with_full_cab_route_state(route), {std::nullopt, 1}, bypassed, answer->resolution};
    }
    const auto route = orvel_cab::FullCabRouteState{
        orvel_cab::FullCabSelection::user(orvel_cab::UserIrRecall::from_membership(*answer->member)), bypassed};
    // With a user member present, the factory index of 0 is only a filler.
    return ResolvedBriskoFullControlStateV2{
        state.with_full_cab_route_state(route), {answer->member, 0}, bypassed, answer->resolution};
}

// ---- envelopes ---------------------------------------------------------------

std::optional<orvel_cab::CabStateOwner> brisko_full_cab_state_owner() noexcept {
    const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    if (!ns) return std::nullopt;
    return orvel_cab::CabStateOwner::create(orvel_cab::k_brisko_full_cab_state_owner, *ns);
}

platform::Sha256Digest state_envelope_checksum_with_domain(std::string_view label,
                                                           std::span<const std::uint8_t> bytes) {
    platform::Sha256 hasher;
    hasher.update(label);
    const std::uint8_t zero = 0;
    // The zero byte marks where the label ends. Without it, label "ab" with bytes "c" would hash
    // the same as label "a" with bytes "bc".
    hasher.update(std::span(&zero, 1));
    hasher.update(bytes);
    return hasher.finish();
}

std::string to_string(BriskoFullStateEncodeError error) {
    switch (error) {
        case BriskoFullStateEncodeError::CabNamespaceMismatch: return "CabNamespaceMismatch";
        case BriskoFullStateEncodeError::CabTooLarge: return "CabTooLarge";
        case BriskoFullStateEncodeError::CabAllocationFailed: return "CabAllocationFailed";
        case BriskoFullStateEncodeError::CabEnvelopeTooLarge: return "CabEnvelopeTooLarge";
        case BriskoFullStateEncodeError::AllocationFailed: return "AllocationFailed";
    }
    return "BriskoFullStateEncodeError";
}

std::string to_string(const BriskoFullStateEnvelopeError& error) {
    using K = EnvelopeError::Kind;
    // Only the last two kinds carry detail: the refused control's id, or the cab envelope's own
    // error nested inside.
    switch (error.kind) {
        case K::TooLarge: return "TooLarge";
        case K::Malformed: return "Malformed";
        case K::UnsupportedVersion: return "UnsupportedVersion";
        case K::ChecksumMismatch: return "ChecksumMismatch";
        case K::UnsupportedKind: return "UnsupportedKind";
        case K::InvalidScalar: return platform::text_single("InvalidScalar", platform::to_text(error.control_id));
        case K::CabEnvelope: return platform::text_single("CabEnvelope", orvel_cab::to_string(error.cab));
    }
    return "BriskoFullStateEnvelopeError";
}

std::expected<std::vector<std::uint8_t>, BriskoFullStateEncodeError> encode_brisko_full_control_state_envelope_v1(
    const BriskoFullControlState& state) {
    const auto owner = brisko_full_cab_state_owner();
    if (!owner) return std::unexpected(BriskoFullStateEncodeError::AllocationFailed);
    // The cab envelope is built first because its length fixes the size of the outer buffer and
    // two of its header fields.
    const auto cab = orvel_cab::encode_cab_route_state_envelope_v2(*owner, state.cab_route);
    if (!cab) return std::unexpected(from_cab(cab.error()));
    return write_envelope(1, state, *cab);
}

std::expected<std::vector<std::uint8_t>, BriskoFullStateEncodeError> encode_brisko_full_control_state_envelope_v2(
    const BriskoFullControlStateV2& state) {
    const auto owner = brisko_full_cab_state_owner();
    if (!owner) return std::unexpected(BriskoFullStateEncodeError::AllocationFailed);
    // Selection and bypass are both taken from the full route. The placeholder route inside the
    // controls is not written, as bypass has no scalar slot.
    const auto cab = orvel_cab::encode_full_cab_route_state_envelope_v3(*owner, state.full_cab_route);
    if (!cab) return std::unexpected(from_cab(cab.error()));
    return write_envelope(2, state.controls, *cab);
}

std::expected<BriskoFullControlState, BriskoFullStateEnvelopeError> decode_brisko_full_control_state_envelope_v1(
    std::span<const std::uint8_t> bytes) {
    // The cab decoder sees its bytes only after the outer lengths and checksum have held.
    const auto checked = check_envelope(bytes, 1);
    if (!checked) return std::unexpected(checked.error());
    const auto owner = brisko_full_cab_state_owner();
    if (!owner) return fail(EnvelopeError::Kind::Malformed);
    const auto route = orvel_cab::decode_cab_route_state_envelope(*owner, checked->cab);
    if (!route) return cab_failure(route.error());
    return checked->scalars.with_cab_route_state(*route);
}

std::expected<BriskoFullControlStateV2, BriskoFullStateEnvelopeError> decode_brisko_full_control_state_envelope_v2(
    std::span<const std::uint8_t> bytes) {
    using K = EnvelopeError::Kind;
    // Ten bytes are the least that hold the version field at offset 8, so a 9-byte input is
    // refused before the read.
    if (bytes.size() < 10) return fail(K::Malformed);
    const std::uint16_t version = le::get_u16(bytes.data() + 8);
    if (version != 1 && version != 2) return fail(K::UnsupportedVersion);
    const auto owner = brisko_full_cab_state_owner();
    if (!owner) return fail(K::Malformed);
    if (version == 1) {
        // Runs the complete version 1 reader first, with its checks and its own decoding of the
        // cab bytes. The cab bytes are then decoded a second time below, this time as a full
        // route.
        const auto v1 = decode_brisko_full_control_state_envelope_v1(bytes);
        if (!v1) return std::unexpected(v1.error());
        // The raw length can be used without a bounds check because the version 1 reader has just
        // matched it against the size of the input.
        const auto cab_length = le::get_u32(bytes.data() + 20);
        const auto route = orvel_cab::decode_full_cab_route_state_envelope(*owner, bytes.subspan(92, cab_length));
        if (!route) return cab_failure(route.error());
        // Takes only the scalars from the version 1 state; its route gives way to the full route
        // decoded above.
        return BriskoFullControlStateV2::from_controls_and_full_cab_route_state(*v1, *route);
    }
    const auto checked = check_envelope(bytes, 2);
    if (!checked) return std::unexpected(checked.error());
    const auto route = orvel_cab::decode_full_cab_route_state_envelope(*owner, checked->cab);
    if (!route) return cab_failure(route.error());
    return BriskoFullControlStateV2::from_controls_and_full_cab_route_state(checked->scalars, *route);
}

}  // namespace orvel_brisko_full
