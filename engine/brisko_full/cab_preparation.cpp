/*
 * Turns impulse responses, built in or supplied by the user as WAV bytes, into stereo banks of one
 * mono convolver per side. Each bank preparation goes through prepare_decoded_cab_lanes, which
 * resamples the response to the engine's rate before it builds the convolvers. The two
 * preparations that start from user bytes first check size, decoding and format, then name the
 * file by the SHA-256 of its bytes in a library. They return that library together with the bank,
 * so a caller gets both or an error.
 */
#include "engine/brisko_full/cab_preparation.hpp"

#include <new>

#include "engine/brisko_full/factory_cabinets.hpp"
#include "engine/cab/format_labels.hpp"
#include "platform/fatal.hpp"
#include "platform/sha256.hpp"
#include "platform/text_form.hpp"

namespace orvel_brisko_full {

namespace {

using Kind = BriskoFullCabPrepareError::Kind;
using orvel_cab_dsp::PreparedMonoCabConvolver;

// For refusals that the kind alone explains, such as NotStereo.
std::unexpected<BriskoFullCabPrepareError> fail(Kind kind) { return std::unexpected(BriskoFullCabPrepareError{kind}); }

// Lane is 1 for left, 2 for right, and 0 when a mono response shared by both sides could not be
// resampled.
std::unexpected<BriskoFullCabPrepareError> resample_failure(std::uint8_t lane,
                                                            const orvel_resample::OfflineIrResampleError& e) {
    BriskoFullCabPrepareError error{Kind::Resample};
    error.lane = lane;
    error.resample = e;
    return std::unexpected(error);
}

// Lane is 1 or 2 here even for a mono file, because each side builds its own convolver.
std::unexpected<BriskoFullCabPrepareError> convolver_failure(std::uint8_t lane,
                                                             const orvel_cab_dsp::CabConvolverPrepareError& e) {
    BriskoFullCabPrepareError error{Kind::Convolver};
    error.lane = lane;
    error.convolver = e;
    return std::unexpected(error);
}

std::unexpected<BriskoFullCabPrepareError> decode_failure(const orvel_cab::WavIrDecodeError& e) {
    BriskoFullCabPrepareError error{Kind::Decode};
    error.decode = e;
    return std::unexpected(error);
}

// The lane count passed to AudioSpec::create in this code is a fixed 1 or 2, so what varies with
// the caller is the rate and the block length.
std::unexpected<BriskoFullCabPrepareError> spec_failure(const orvel_core::AudioSpecError& e) {
    BriskoFullCabPrepareError error{Kind::Spec};
    error.format = e;
    return std::unexpected(error);
}

std::unexpected<BriskoFullCabPrepareError> append_failure(orvel_cab::UserIrAppendError e) {
    BriskoFullCabPrepareError error{Kind::Append};
    error.append = e;
    return std::unexpected(error);
}

// One side's convolver, with the shared partition length. The spec must be the one-lane form, not
// the bank's stereo format.
std::expected<PreparedMonoCabConvolver, BriskoFullCabPrepareError> convolver_for(const orvel_core::AudioSpec& mono,
                                                                                 std::span<const float> response,
                                                                                 std::uint8_t lane) {
    auto c = PreparedMonoCabConvolver::prepare(mono, k_cab_partition_frames, response);
    if (!c) return convolver_failure(lane, c.error());
    return std::move(*c);
}

// Size limit, decode and stereo format: the first steps of both user snapshot
// preparations.
struct CheckedUserWav {
    orvel_cab::DecodedWavIr decoded;
    orvel_core::AudioSpec format;
};

// The order decides which error is reported: an oversized file is SnapshotTooLarge even if it
// would not decode either, and a bad rate shows only once the file has decoded.
std::expected<CheckedUserWav, BriskoFullCabPrepareError> check_user_wav(std::span<const std::uint8_t> wav_bytes,
                                                                        std::uint32_t rate, std::uint64_t max_block) {
    // Tested on the raw bytes so that an oversized file is never decoded; a file of exactly the
    // limit passes.
    if (wav_bytes.size() > k_user_cab_snapshot_limit) {
        BriskoFullCabPrepareError error{Kind::SnapshotTooLarge};
        error.limit = k_user_cab_snapshot_limit;
        return std::unexpected(error);
    }
    auto decoded = orvel_cab::decode_wav_ir_snapshot(wav_bytes);
    if (!decoded) return decode_failure(decoded.error());
    // Two lanes even when the file is mono, since a mono response still feeds both sides of the
    // bank.
    const auto format = orvel_core::AudioSpec::create(rate, max_block, 2);
    if (!format) return spec_failure(format.error());
    return CheckedUserWav{std::move(*decoded), *format};
}

// Hashes the file as given, not the decoded audio. The same bytes give the same id at any engine
// rate, while a changed header gives a new id even if the samples are equal.
orvel_cab::ManagedIrId id_of_bytes(std::span<const std::uint8_t> wav_bytes) {
    return orvel_cab::ManagedIrId::from_digest(platform::sha256(wav_bytes));
}

// Widened first so that the lane is formatted as a number and not as a character.
std::string lane_text(std::uint8_t lane) { return platform::to_text(static_cast<unsigned>(lane)); }

}  // namespace

// A detail that is absent prints as empty text, so an error holding only its kind can still be
// printed.
std::string to_string(const BriskoFullCabPrepareError& e) {
    using platform::text_fields;
    using platform::text_single;
    using platform::to_text;
    switch (e.kind) {
        case Kind::NamespaceMismatch: return "NamespaceMismatch";
        case Kind::NotStereo: return "NotStereo";
        case Kind::Spec: return text_single("Spec", e.format ? orvel_core::to_string(*e.format) : "");
        case Kind::LaneAllocation:
            return text_fields("LaneAllocation", {{"lane", lane_text(e.lane)}, {"frames", to_text(e.frames)}});
        case Kind::Resample:
            return text_fields("Resample", {{"lane", lane_text(e.lane)},
                                            {"error", e.resample ? orvel_resample::to_string(*e.resample) : ""}});
        case Kind::Convolver:
            return text_fields("Convolver", {{"lane", lane_text(e.lane)},
                                             {"error", e.convolver ? orvel_cab_dsp::to_string(*e.convolver) : ""}});
        case Kind::Decode: return text_single("Decode", e.decode ? orvel_cab::to_string(*e.decode) : "");
        case Kind::SnapshotTooLarge: return text_fields("SnapshotTooLarge", {{"limit", to_text(e.limit)}});
        case Kind::Library: return "Library";
        case Kind::Append: return text_single("Append", e.append ? orvel_cab::to_string(*e.append) : "");
        case Kind::InvalidFactoryIndex: return text_fields("InvalidFactoryIndex", {{"index", to_text(e.index)}});
    }
    return "BriskoFullCabPrepareError";
}

std::string to_string(const CabBankProcessError& e) {
    return platform::text_single(e.side == CabBankProcessError::Side::Left ? "Left" : "Right",
                                 orvel_cab_dsp::to_string(e.error));
}

// Valid only for a bank made from a user response. A factory bank stores its table index in
// source_ instead, and asking it for a membership ends in platform::fatal.
const orvel_cab::UserIrMembership& PreparedBriskoFullCabBank::membership() const noexcept {
    const auto* member = std::get_if<orvel_cab::UserIrMembership>(&source_);
    if (member == nullptr) platform::fatal("factory cabinet has no managed user-IR membership");
    return *member;
}

// The sides run one after the other, left first. If the left fails, the right is not run; if the
// right fails, the left buffer has already been processed, so an error does not mean that the
// audio is unchanged.
std::expected<void, CabBankProcessError> PreparedBriskoFullCabBank::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    if (const auto l = left_.process_in_place(left); !l) {
        return std::unexpected(CabBankProcessError{CabBankProcessError::Side::Left, l.error()});
    }
    if (const auto r = right_.process_in_place(right); !r) {
        return std::unexpected(CabBankProcessError{CabBankProcessError::Side::Right, r.error()});
    }
    return {};
}

// Both sides are reset together so that neither channel carries on from history the other has
// dropped.
void PreparedBriskoFullCabBank::reset_processing_history() noexcept {
    left_.reset();
    right_.reset();
}

std::expected<std::vector<float>, BriskoFullCabPrepareError> extract_stereo_lane(const orvel_cab::DecodedWavIr& decoded,
                                                                                 std::uint8_t lane) {
    std::vector<float> out;
    // With two samples per frame this reserves exactly what the loop below pushes, so a shortage
    // of memory shows here and becomes an error value. Catching std::exception covers bad_alloc as
    // well as the length_error of an impossible frame count.
    try {
        out.reserve(decoded.frames);
    } catch (const std::exception&) {
        BriskoFullCabPrepareError error{Kind::LaneAllocation};
        error.lane = lane;
        error.frames = decoded.frames;
        return std::unexpected(error);
    }
    // Samples are interleaved left, right. For two frames, lane 1 takes indices 0 and 2, and lane
    // 2 takes 1 and 3. Lanes count from 1; any value other than 1 reads the right channel.
    for (std::size_t i = lane == 1 ? 0 : 1; i < decoded.samples.size(); i += 2) out.push_back(decoded.samples[i]);
    out.shrink_to_fit();
    return out;
}

// The step shared by the bank preparations. It builds a convolver for each side at the engine's
// rate and returns both or the first error, with the left side tried first.
std::expected<CabLanes, BriskoFullCabPrepareError> prepare_decoded_cab_lanes(const orvel_cab::DecodedWavIr& decoded,
                                                                             std::uint64_t max_block_frames,
                                                                             std::uint32_t sample_rate_hz) {
    const auto mono = orvel_core::AudioSpec::create(sample_rate_hz, max_block_frames, 1);
    if (!mono) return spec_failure(mono.error());
    if (!decoded.stereo) {
        // A mono response is resampled once and used twice. The sides still need separate
        // convolvers, because each runs on its own channel's signal.
        const auto response =
            orvel_resample::resample_offline_mono_ir(decoded.samples, decoded.sample_rate_hz, sample_rate_hz);
        if (!response) return resample_failure(0, response.error());
        auto left = convolver_for(*mono, *response, 1);
        if (!left) return std::unexpected(left.error());
        auto right = convolver_for(*mono, *response, 2);
        if (!right) return std::unexpected(right.error());
        return CabLanes{std::move(*left), std::move(*right)};
    }
    // Each place stays empty until its lane succeeds. Any failure returns from inside the loop, so
    // both are filled when the dereferences after it run.
    std::optional<PreparedMonoCabConvolver> sides[2];
    for (std::uint8_t lane : {std::uint8_t{1}, std::uint8_t{2}}) {
        const auto channel = extract_stereo_lane(decoded, lane);
        if (!channel) return std::unexpected(channel.error());
        const auto response =
            orvel_resample::resample_offline_mono_ir(*channel, decoded.sample_rate_hz, sample_rate_hz);
        if (!response) return resample_failure(lane, response.error());
        auto convolver = convolver_for(*mono, *response, lane);
        if (!convolver) return std::unexpected(convolver.error());
        // Lanes count from 1 and the array from 0, so lane 2 lands in sides[1].
        sides[lane - 1].emplace(std::move(*convolver));
    }
    return CabLanes{std::move(*sides[0]), std::move(*sides[1])};
}

std::expected<PreparedBriskoFullCabBank, BriskoFullCabPrepareError> prepare_brisko_full_factory_cab_bank(
    std::size_t index, const orvel_core::AudioSpec& format) {
    // The built-in table has entries 1..=9 only. Index 0 (the older
    // numbering, see factory_bank_index_from_v1) or 10 would read outside
    // it, so they are refused before anything is decoded.
    if (index < 1 || index > k_factory_cabinet_count) {
        BriskoFullCabPrepareError error{Kind::InvalidFactoryIndex};
        error.index = index;
        return std::unexpected(error);
    }
    const auto decoded = orvel_cab::decode_wav_ir_snapshot(factory_cabinet_wav(index));
    if (!decoded) return decode_failure(decoded.error());
    // Comes after the decode, so a valid index with a mono format is refused as NotStereo only
    // once its file has decoded.
    if (format.lanes() != 2) return fail(Kind::NotStereo);
    auto lanes = prepare_decoded_cab_lanes(*decoded, format.max_block_frames(), format.sample_rate_hz());
    if (!lanes) return std::unexpected(lanes.error());
    // The range check above keeps the index within 1 to 9, so narrowing it to eight bits loses
    // nothing.
    return PreparedBriskoFullCabBank(std::move(*lanes), static_cast<std::uint8_t>(index), format);
}

// The response arrives decoded and with its membership, so there is no size check or hashing here.
// The namespace is compared first, which keeps a membership of another library out of a bank.
std::expected<PreparedBriskoFullCabBank, BriskoFullCabPrepareError> prepare_brisko_full_user_cab_bank(
    const ResolvedUserCab& resolved, const orvel_core::AudioSpec& format) {
    if (resolved.membership.namespace_.view() != orvel_cab::k_product_ir_library_namespace) {
        return fail(Kind::NamespaceMismatch);
    }
    if (format.lanes() != 2) return fail(Kind::NotStereo);
    auto lanes = prepare_decoded_cab_lanes(resolved.decoded, format.max_block_frames(), format.sample_rate_hz());
    if (!lanes) return std::unexpected(lanes.error());
    return PreparedBriskoFullCabBank(std::move(*lanes), resolved.membership, format);
}

// Checks neither the namespace nor the lane count, so the caller must have settled both. The
// library update below does so before calling it.
std::expected<PreparedBriskoFullCabBank, BriskoFullCabPrepareError> prepare_decoded_user_cab_bank(
    orvel_cab::UserIrMembership membership, const orvel_cab::DecodedWavIr& decoded,
    const orvel_core::AudioSpec& format) {
    auto lanes = prepare_decoded_cab_lanes(decoded, format.max_block_frames(), format.sample_rate_hz());
    if (!lanes) return std::unexpected(lanes.error());
    return PreparedBriskoFullCabBank(std::move(*lanes), std::move(membership), format);
}

// Empty if the namespace constant itself is refused; the snapshot preparation reports that as
// Library.
std::optional<orvel_cab::LogicalIrLibrary> create_empty_brisko_full_user_cab_library() {
    const auto ns = orvel_cab::IrLibraryNamespace::create(orvel_cab::k_product_ir_library_namespace);
    if (!ns) return std::nullopt;
    return orvel_cab::LogicalIrLibrary::create(*ns);
}

// Starts a new library whose only member is this file. To add to an existing library, use the
// update below.
std::expected<UserCabSnapshot, BriskoFullCabPrepareError> prepare_brisko_full_user_cab_snapshot(
    std::span<const std::uint8_t> wav_bytes, std::uint32_t sample_rate_hz, std::uint64_t max_block_frames) {
    auto checked = check_user_wav(wav_bytes, sample_rate_hz, max_block_frames);
    if (!checked) return std::unexpected(checked.error());
    auto library = create_empty_brisko_full_user_cab_library();
    if (!library) return fail(Kind::Library);
    // Appending before the slower resampling is harmless: the library is local, and a later
    // failure discards it with its new member.
    const auto member = library->append_user_ir(id_of_bytes(wav_bytes));
    if (!member) return append_failure(member.error());
    auto lanes = prepare_decoded_cab_lanes(checked->decoded, max_block_frames, sample_rate_hz);
    if (!lanes) return std::unexpected(lanes.error());
    PreparedBriskoFullCabBank bank(std::move(*lanes), *member, checked->format);
    return UserCabSnapshot{std::move(*library), std::move(bank)};
}

// The caller's library is only read. On success the caller takes over the returned copy; on
// failure its own library still stands as it was.
std::expected<UserCabLibraryUpdate, BriskoFullCabPrepareError> prepare_brisko_full_user_cab_library_update(
    const orvel_cab::LogicalIrLibrary& library, std::span<const std::uint8_t> wav_bytes, std::uint32_t sample_rate_hz,
    std::uint64_t max_block_frames) {
    if (library.library_namespace().view() != orvel_cab::k_product_ir_library_namespace) {
        return fail(Kind::NamespaceMismatch);
    }
    auto checked = check_user_wav(wav_bytes, sample_rate_hz, max_block_frames);
    if (!checked) return std::unexpected(checked.error());
    const orvel_cab::ManagedIrId id = id_of_bytes(wav_bytes);
    orvel_cab::LogicalIrLibrary copy = library;
    std::optional<orvel_cab::UserIrMembership> member;
    bool already_member = false;
    // The same bytes may be offered again. Their existing membership is then reused and nothing is
    // appended, so a file is not entered twice.
    for (const auto& m : copy.memberships()) {
        if (m.id == id) {
            member = m;
            already_member = true;
            break;
        }
    }
    if (!member) {
        const auto appended = copy.append_user_ir(id);
        if (!appended) return append_failure(appended.error());
        member = *appended;
    }
    // Prepared even for a file that is already a member, because the bank depends on the rate and
    // block length of this call.
    auto bank = prepare_decoded_user_cab_bank(*member, checked->decoded, checked->format);
    if (!bank) return std::unexpected(bank.error());
    // When already_member is true, the returned library has the same members as the one passed in.
    return UserCabLibraryUpdate{std::move(copy), std::move(*bank), already_member};
}

}  // namespace orvel_brisko_full
