#pragma once

// Factory models bound to a known identity (label, SHA-256, byte length) and
// run as mono stages at their native rate. Bytes that differ from the
// identity are refused before they are parsed. NativeRateNamProcessor is the
// same stage without an identity.
//
// Preparation and loading run on a control thread; processing, reset and the
// state copy run on the owning lane's audio thread and never allocate.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "nam/orvel_nam/capabilities.hpp"
#include "nam/orvel_nam/intake_code.hpp"
#include "pitch/core/mono_stage.hpp"
#include "platform/sha256.hpp"

namespace orvel_nam {

struct FactoryModelIdentity {
    std::string label;  // compared when states are copied, never against the bytes
    platform::Sha256Digest sha256{};
    std::uint64_t byte_length = 0;

    friend bool operator==(const FactoryModelIdentity&, const FactoryModelIdentity&) = default;
};

struct FactoryModelLoadError {
    enum class Kind : std::uint8_t {
        File = 0,              // opening, inspecting or reading failed
        IdentityMismatch = 1,  // length or digest differ (code 255)
        Refused = 2,           // the bytes match but the model was refused
    };
    Kind kind = Kind::File;
    NamIntakeCode code = NamIntakeCode::FileNotFound;

    friend bool operator==(const FactoryModelLoadError&, const FactoryModelLoadError&) = default;
};

// "File(42)", "IdentityMismatch(255)", "Refused(54)".
std::string to_string(const FactoryModelLoadError& error);

class NativeRateNamProcessor {
public:
    explicit NativeRateNamProcessor(PreparedNamModel prepared) noexcept;

    // In place, at native_rate_hz (no rate conversion here).
    void process_native_rate_in_place(std::span<float> samples) noexcept;
    void process_block(std::span<float> samples) noexcept { process_native_rate_in_place(samples); }
    float process_sample(float x) noexcept;
    void reset() noexcept;
    // Refused, nothing changed, unless the native rates have identical bits;
    // then the model's own copy, which refuses a different shape (possibly
    // after copying into earlier parts of the model).
    orvel_core::StateCopy copy_processing_state_from(const NativeRateNamProcessor& other) noexcept;

    const ModelCapabilities& capabilities() const noexcept { return prepared_.capabilities; }
    double native_rate_hz() const noexcept { return prepared_.native_rate_hz; }
    NamArchitectureKind architecture() const noexcept { return prepared_.architecture; }

private:
    PreparedNamModel prepared_;
};

class PreparedRuntimeFactoryModel {
public:
    PreparedRuntimeFactoryModel(PreparedNamModel prepared, FactoryModelIdentity identity) noexcept;

    void process_native_rate_in_place(std::span<float> samples) noexcept;
    void process_block(std::span<float> samples) noexcept { process_native_rate_in_place(samples); }
    float process_sample(float x) noexcept;
    void reset() noexcept;
    // Refused, nothing changed, unless label, byte length and digest are
    // equal and the native rates have identical bits.
    orvel_core::StateCopy copy_processing_state_from(const PreparedRuntimeFactoryModel& other) noexcept;

    const ModelCapabilities& capabilities() const noexcept { return prepared_.capabilities; }
    double native_rate_hz() const noexcept { return prepared_.native_rate_hz; }
    NamArchitectureKind architecture() const noexcept { return prepared_.architecture; }
    const FactoryModelIdentity& identity() const noexcept { return identity_; }

private:
    PreparedNamModel prepared_;
    FactoryModelIdentity identity_;
};

static_assert(orvel_core::MonoStage<NativeRateNamProcessor>);
static_assert(orvel_core::MonoStageStateCopy<NativeRateNamProcessor>);
static_assert(orvel_core::MonoStage<PreparedRuntimeFactoryModel>);
static_assert(orvel_core::MonoStageStateCopy<PreparedRuntimeFactoryModel>);

// Length, then digest, then prepare_native_rate_model_snapshot; the bytes
// are only read. IdentityMismatch, or the snapshot's code unchanged.
std::expected<PreparedRuntimeFactoryModel, NamIntakeCode> prepare_runtime_factory_model_snapshot(
    std::span<const std::uint8_t> bytes, const FactoryModelIdentity& identity, double requested_rate_hz);

// Reads at most byte_length + 1 bytes; a file longer than the identity is
// refused from its metadata without reading.
std::expected<PreparedRuntimeFactoryModel, FactoryModelLoadError> load_runtime_factory_model(
    const std::string& path, const FactoryModelIdentity& identity, double requested_rate_hz);

}  // namespace orvel_nam
