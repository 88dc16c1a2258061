#pragma once

// The host's side of "clap.posix-fd-support": which registered descriptors
// are ready. Windows hosts offer no descriptor service.

#include <span>
#include <utility>
#include <vector>

#include "talvo/clap/clap_gui_abi.hpp"

namespace talvo::clap_host {

// Whether this platform's host offers the descriptor extension.
bool posix_fds_offered() noexcept;

// The descriptors among `fds` that are ready now (without waiting), each
// with its flags.
std::vector<std::pair<int, clap_abi::ClapPosixFdFlags>> ready_fds(std::span<const int> fds);

}  // namespace talvo::clap_host
