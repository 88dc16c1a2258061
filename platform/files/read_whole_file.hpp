#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/files/io_error.hpp"

namespace platform {

// Every byte of a regular file. The file is opened without blocking and
// refused unless it is a regular file after following links (a directory:
// IsADirectory; a FIFO, socket or device: InvalidInput), so a FIFO cannot hang
// the caller. Interrupted reads are retried.
std::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::string& path);

}  // namespace platform
