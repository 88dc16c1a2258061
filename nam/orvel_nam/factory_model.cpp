/*
 * Ties model bytes to an expected length and digest before they reach the parser, then runs the
 * prepared model as a mono stage. Loading goes from the path through a bounded read to the
 * snapshot function, which checks the identity and hands the bytes to the intake; the loader wraps
 * its codes with the stage that failed. Both stage classes forward processing and reset to the
 * model they own, and copy running state only after comparing native rates.
 */
#include "nam/orvel_nam/factory_model.hpp"

#include <bit>
#include <limits>
#include <utility>

#include "nam/orvel_nam/intake.hpp"
#include "nam/orvel_nam/model_file.hpp"

namespace orvel_nam {

namespace {

// Compares bit patterns, not values: 0.0 and -0.0 differ here, while a NaN matches a NaN with the
// same bits.
bool same_rate_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

orvel_core::StateCopy copy_model_state(tubenet::Model& destination, const tubenet::Model& source) noexcept {
    return destination.copy_state_from(source) ? orvel_core::StateCopy::Copied : orvel_core::StateCopy::Refused;
}

std::string_view kind_name(FactoryModelLoadError::Kind kind) noexcept {
    switch (kind) {
        case FactoryModelLoadError::Kind::File: return "File";
        case FactoryModelLoadError::Kind::IdentityMismatch: return "IdentityMismatch";
        case FactoryModelLoadError::Kind::Refused: return "Refused";
    }
    // Reached only by a value outside the enum, which prints as "File".
    return "File";
}

FactoryModelLoadError file_error(NamIntakeCode code) noexcept { return {FactoryModelLoadError::Kind::File, code}; }

FactoryModelLoadError identity_mismatch() noexcept {
    return {FactoryModelLoadError::Kind::IdentityMismatch, NamIntakeCode::IdentityMismatch};
}

}  // namespace

std::string to_string(const FactoryModelLoadError& error) {
    std::string out(kind_name(error.kind));
    out += '(';
    out += std::to_string(code_value(error.code));
    out += ')';
    return out;
}

NativeRateNamProcessor::NativeRateNamProcessor(PreparedNamModel prepared) noexcept : prepared_(std::move(prepared)) {}

void NativeRateNamProcessor::process_native_rate_in_place(std::span<float> samples) noexcept {
    prepared_.model.process_buffer(samples);
}

float NativeRateNamProcessor::process_sample(float x) noexcept { return prepared_.model.process_sample(x); }

void NativeRateNamProcessor::reset() noexcept { prepared_.model.reset(); }

orvel_core::StateCopy NativeRateNamProcessor::copy_processing_state_from(const NativeRateNamProcessor& other) noexcept {
    if (!same_rate_bits(prepared_.native_rate_hz, other.prepared_.native_rate_hz))
        return orvel_core::StateCopy::Refused;
    // Only the model's state is copied; this stage keeps its own capabilities, rate and
    // architecture.
    return copy_model_state(prepared_.model, other.prepared_.model);
}

PreparedRuntimeFactoryModel::PreparedRuntimeFactoryModel(PreparedNamModel prepared,
                                                         FactoryModelIdentity identity) noexcept
    : prepared_(std::move(prepared)), identity_(std::move(identity)) {}

void PreparedRuntimeFactoryModel::process_native_rate_in_place(std::span<float> samples) noexcept {
    prepared_.model.process_buffer(samples);
}

float PreparedRuntimeFactoryModel::process_sample(float x) noexcept { return prepared_.model.process_sample(x); }

void PreparedRuntimeFactoryModel::reset() noexcept { prepared_.model.reset(); }

orvel_core::StateCopy PreparedRuntimeFactoryModel::copy_processing_state_from(
    const PreparedRuntimeFactoryModel& other) noexcept {
    // The label counts too: the same bytes prepared under two labels refuse each other's state.
    const bool same_identity = identity_.label == other.identity_.label &&
                               identity_.byte_length == other.identity_.byte_length &&
                               identity_.sha256 == other.identity_.sha256;
    if (!same_identity || !same_rate_bits(prepared_.native_rate_hz, other.prepared_.native_rate_hz)) {
        return orvel_core::StateCopy::Refused;
    }
    return copy_model_state(prepared_.model, other.prepared_.model);
}

std::expected<PreparedRuntimeFactoryModel, NamIntakeCode> prepare_runtime_factory_model_snapshot(
    std::span<const std::uint8_t> bytes, const FactoryModelIdentity& identity, double requested_rate_hz) {
    // The length goes first because it is cheap and spares hashing bytes that cannot match.
    if (bytes.size() != identity.byte_length) return std::unexpected(NamIntakeCode::IdentityMismatch);
    if (sha256_bytes(bytes) != identity.sha256) return std::unexpected(NamIntakeCode::IdentityMismatch);
    auto prepared = prepare_native_rate_model_snapshot(bytes, requested_rate_hz);
    if (!prepared) return std::unexpected(prepared.error());
    return PreparedRuntimeFactoryModel(std::move(*prepared), identity);
}

std::expected<PreparedRuntimeFactoryModel, FactoryModelLoadError> load_runtime_factory_model(
    const std::string& path, const FactoryModelIdentity& identity, double requested_rate_hz) {
    auto opened = open_model_file(path);
    if (!opened) return std::unexpected(file_error(opened.error()));
    // The largest length is refused because byte_length + 1 below would wrap to 0. For an identity
    // of 1000 bytes, a file of 1001 stops here and one of 1000 or fewer goes on.
    if (identity.byte_length == std::numeric_limits<std::uint64_t>::max() || opened->length > identity.byte_length) {
        return std::unexpected(identity_mismatch());
    }
    // The extra byte exposes a file that grew after its length was taken: for 1000 expected bytes
    // the read asks for up to 1001, and getting 1001 is a mismatch. A file that is too short fails
    // the snapshot's length check instead.
    const auto bytes = opened->file.read_up_to(identity.byte_length + 1);
    if (!bytes) return std::unexpected(file_error(intake_code(bytes.error().kind)));
    if (bytes->size() > identity.byte_length) return std::unexpected(identity_mismatch());
    auto prepared = prepare_runtime_factory_model_snapshot(*bytes, identity, requested_rate_hz);
    if (!prepared) {
        // The snapshot returns one plain code for identity and model failures alike; the kind is
        // recovered from it here.
        if (prepared.error() == NamIntakeCode::IdentityMismatch) return std::unexpected(identity_mismatch());
        return std::unexpected(FactoryModelLoadError{FactoryModelLoadError::Kind::Refused, prepared.error()});
    }
    return std::move(*prepared);
}

}  // namespace orvel_nam
