#pragma once

// Checks the process tests make that differ per platform
// (child_process_posix_test.cpp, child_process_win32_test.cpp).

#include <cstdint>
#include <string>

namespace platform::testing {

// True when the process with this id has ended; a dead id is not reused
// while the test runs.
bool process_has_ended(std::uint32_t id);

// The probe program (tests/probe) the tests run as a child.
std::string probe_path();

}  // namespace platform::testing
