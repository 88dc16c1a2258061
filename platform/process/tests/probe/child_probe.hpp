#pragma once

// The program the process layer's tests run as a child, the same on every
// platform. Its first argument names what it does (child_probe.cpp lists the
// modes); the platform sources give it its arguments as UTF-8 and the few
// services that differ.

#include <cstdint>
#include <string>
#include <vector>

namespace child_probe {

// The probe's modes; gives the exit code.
int run(const std::vector<std::string>& arguments);

// Platform services (child_probe_posix.cpp, child_probe_win32.cpp).
std::uint32_t own_process_id();
// Starts this program again with `arguments` (after the program name),
// sharing this process's standard output, and does not wait for it.
bool start_copy(const std::vector<std::string>& arguments);

}  // namespace child_probe
