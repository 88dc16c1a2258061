#pragma once

// Model intake: turns .nam files and byte snapshots into prepared models the
// engine can run as mono processors, or into one NamIntakeCode. Every
// operation is a pure function of its arguments and the file system and runs
// on a control thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nam/orvel_nam/capabilities.hpp"
#include "nam/orvel_nam/intake_code.hpp"
#include "nam/tubenet/error.hpp"
#include "nam/tubenet/model.hpp"
#include "platform/sha256.hpp"

namespace orvel_nam {

inline constexpr double k_default_sample_rate_hz = 48000.0;
inline constexpr std::size_t k_hash_buffer_bytes = 16384;

platform::Sha256Digest sha256_bytes(std::span<const std::uint8_t> bytes);

// The SHA-256 of a regular file's contents, streamed through one buffer.
// The path is checked first (42, a kind's code, 43 for anything that is not
// a regular file after following links); an interrupted read is reported as
// Interrupted (35), not retried.
std::expected<platform::Sha256Digest, NamIntakeCode> sha256_file(const std::string& path);

// 45 for JSON, the kind's code for I/O, 46 for anything unsupported, 47 for
// weights that do not fit.
NamIntakeCode map_parse_error(const tubenet::Error& error) noexcept;

// The byte length of the regular file a path names (links followed).
std::expected<std::uint64_t, NamIntakeCode> inspect_model_file(const std::string& path);

std::expected<PreparedNamModel, NamIntakeCode> load_supported_model(const std::string& path);

// The checks and the build of a parsed model; the model is released.
std::expected<PreparedNamModel, NamIntakeCode> prepare_supported_model(tubenet::NamModel model);

// Passed, or NotMonoTopology.
NamIntakeCode validate_processing_topology(const tubenet::NamModel& model, bool require_single_output) noexcept;

// Only nested models are examined (condition model, slimmable submodels, at
// any depth). Passed, InvalidDeclaredSampleRate or NestedSampleRateMismatch.
NamIntakeCode validate_descendant_sample_rates(const tubenet::NamModel& model, double rate_hz,
                                               bool root_defaulted) noexcept;

// A model held in memory that must declare exactly the requested rate.
std::expected<PreparedNamModel, NamIntakeCode> prepare_native_rate_model_snapshot(std::span<const std::uint8_t> bytes,
                                                                                  double requested_rate_hz);

// (id, path) pairs.
using FactoryModelEntry = std::pair<std::string, std::string>;

// One report per entry in order, or the first failure's code.
std::expected<std::vector<FactoryModelReport>, NamIntakeCode> intake_factory_model_set(
    std::span<const FactoryModelEntry> entries);

}  // namespace orvel_nam
