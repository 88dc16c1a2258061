#pragma once

// Checking and opening a model file, shared by the intake and the factory
// model loader. Anything that is not a regular file after following links
// (directory, FIFO, socket, device) is NotARegularFile, decided before any
// byte is read; opening never blocks.

#include <cstdint>
#include <expected>
#include <string>

#include "nam/orvel_nam/intake_code.hpp"
#include "platform/files/read_only_file.hpp"

namespace orvel_nam {

// The byte length from the path's metadata: FileNotFound, a kind's code, or
// NotARegularFile.
std::expected<std::uint64_t, NamIntakeCode> check_model_path(const std::string& path);

struct OpenedModelFile {
    platform::ReadOnlyFile file;
    std::uint64_t length = 0;  // from the handle's metadata
};

// Opens for reading: FileNotFound when the open reports NotFound; otherwise
// NotARegularFile when the path names something else than a regular file,
// else the open failure's code. Then the handle's metadata: its failure's
// code, or NotARegularFile.
std::expected<OpenedModelFile, NamIntakeCode> open_model_file(const std::string& path);

}  // namespace orvel_nam
