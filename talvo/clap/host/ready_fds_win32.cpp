/*
 * Reports the descriptor service as absent, so no descriptor is ever ready.
 */
#include "talvo/clap/host/ready_fds.hpp"

namespace talvo::clap_host {

bool posix_fds_offered() noexcept { return false; }

std::vector<std::pair<int, clap_abi::ClapPosixFdFlags>> ready_fds(std::span<const int>) { return {}; }

}  // namespace talvo::clap_host
