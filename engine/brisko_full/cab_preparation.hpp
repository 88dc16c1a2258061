#pragma once

// Cab banks: the stereo cabinet stage ready to run, two convolvers (left and
// right, partitions of 128 frames) made from one impulse response at the host
// rate, and a note of where the response came from (a factory cabinet or a
// member of the product's IR library). Built on the control thread from WAV
// data: decoded, resampled to the host rate, partition spectra computed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/cab/logical_library.hpp"
#include "engine/cab/wav_ir.hpp"
#include "engine/cab_dsp/prepared_mono_cab_convolver.hpp"
#include "engine/resample/offline_mono_ir_resampler.hpp"
#include "pitch/core/audio_spec.hpp"

namespace orvel_brisko_full {

inline constexpr std::size_t k_cab_partition_frames = 128;
inline constexpr std::size_t k_user_cab_snapshot_limit = 1048576;

struct BriskoFullCabPrepareError {
    // The first ten keep their positions (callers map them to codes); an
    // out-of-range factory index comes last.
    enum class Kind : std::uint8_t {
        NamespaceMismatch,
        NotStereo,
        Spec,
        LaneAllocation,
        Resample,
        Convolver,
        Decode,
        SnapshotTooLarge,
        Library,
        Append,
        InvalidFactoryIndex,
    };
    Kind kind;
    std::uint8_t lane = 0;     // LaneAllocation, Resample, Convolver: 0 mono, 1 left, 2 right
    std::uint64_t frames = 0;  // LaneAllocation
    std::uint64_t limit = 0;   // SnapshotTooLarge
    std::uint64_t index = 0;   // InvalidFactoryIndex
    std::optional<orvel_core::AudioSpecError> format = std::nullopt;
    std::optional<orvel_resample::OfflineIrResampleError> resample = std::nullopt;
    std::optional<orvel_cab_dsp::CabConvolverPrepareError> convolver = std::nullopt;
    std::optional<orvel_cab::WavIrDecodeError> decode = std::nullopt;
    std::optional<orvel_cab::UserIrAppendError> append = std::nullopt;

    bool operator==(const BriskoFullCabPrepareError&) const = default;
};
std::string to_string(const BriskoFullCabPrepareError& error);

struct CabBankProcessError {
    enum class Side : std::uint8_t { Left, Right };
    Side side;
    orvel_cab_dsp::CabConvolverProcessError error;
    bool operator==(const CabBankProcessError&) const = default;
};
std::string to_string(const CabBankProcessError& error);

struct CabLanes {
    orvel_cab_dsp::PreparedMonoCabConvolver left;
    orvel_cab_dsp::PreparedMonoCabConvolver right;
};

class PreparedBriskoFullCabBank {
public:
    using Source = std::variant<std::uint8_t, orvel_cab::UserIrMembership>;  // factory index 1..=9, or a member

    PreparedBriskoFullCabBank(CabLanes lanes, Source source, const orvel_core::AudioSpec& format) noexcept
        : left_(std::move(lanes.left)), right_(std::move(lanes.right)), source_(std::move(source)), format_(format) {}

    // User banks only; a factory bank has no membership (a fatal error).
    const orvel_cab::UserIrMembership& membership() const noexcept;
    CabLanes into_mono_lanes() && noexcept { return {std::move(left_), std::move(right_)}; }
    std::expected<void, CabBankProcessError> process_planar_in_place(std::span<float> left,
                                                                     std::span<float> right) noexcept;
    void reset_processing_history() noexcept;

    const Source& source() const noexcept { return source_; }
    const orvel_core::AudioSpec& format() const noexcept { return format_; }
    const orvel_cab_dsp::PreparedMonoCabConvolver& left() const noexcept { return left_; }
    const orvel_cab_dsp::PreparedMonoCabConvolver& right() const noexcept { return right_; }

private:
    orvel_cab_dsp::PreparedMonoCabConvolver left_;
    orvel_cab_dsp::PreparedMonoCabConvolver right_;
    Source source_;
    orvel_core::AudioSpec format_;
};

struct ResolvedUserCab {
    orvel_cab::UserIrMembership membership;
    orvel_cab::DecodedWavIr decoded;
};

struct UserCabSnapshot {
    orvel_cab::LogicalIrLibrary library;
    PreparedBriskoFullCabBank bank;
};

struct UserCabLibraryUpdate {
    orvel_cab::LogicalIrLibrary library;
    PreparedBriskoFullCabBank bank;
    bool already_member;
};

std::expected<PreparedBriskoFullCabBank, BriskoFullCabPrepareError> prepare_brisko_full_factory_cab_bank(
    std::size_t index, const orvel_core::AudioSpec& format);
std::expected<PreparedBriskoFullCabBank, BriskoFullCabPrepareError> prepare_brisko_full_user_cab_bank(
    const ResolvedUserCab& resolved, const orvel_core::AudioSpec& format);
std::expected<PreparedBriskoFullCabBank, BriskoFullCabPrepareError> prepare_decoded_user_cab_bank(
    orvel_cab::UserIrMembership membership, const orvel_cab::DecodedWavIr& decoded,
    const orvel_core::AudioSpec& format);
std::expected<UserCabSnapshot, BriskoFullCabPrepareError> prepare_brisko_full_user_cab_snapshot(
    std::span<const std::uint8_t> wav_bytes, std::uint32_t sample_rate_hz, std::uint64_t max_block_frames);
std::optional<orvel_cab::LogicalIrLibrary> create_empty_brisko_full_user_cab_library();
std::expected<UserCabLibraryUpdate, BriskoFullCabPrepareError> prepare_brisko_full_user_cab_library_update(
    const orvel_cab::LogicalIrLibrary& library, std::span<const std::uint8_t> wav_bytes, std::uint32_t sample_rate_hz,
    std::uint64_t max_block_frames);
std::expected<CabLanes, BriskoFullCabPrepareError> prepare_decoded_cab_lanes(const orvel_cab::DecodedWavIr& decoded,
                                                                             std::uint64_t max_block_frames,
                                                                             std::uint32_t sample_rate_hz);
// One channel (lane 1 left, 2 right) of an interleaved stereo response.
std::expected<std::vector<float>, BriskoFullCabPrepareError> extract_stereo_lane(const orvel_cab::DecodedWavIr& decoded,
                                                                                 std::uint8_t lane);

}  // namespace orvel_brisko_full
