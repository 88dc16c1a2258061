/*
 * Finds ready descriptors with a single poll call whose zero timeout keeps the caller from
 * blocking.
 */
#include <poll.h>

#include "talvo/clap/host/ready_fds.hpp"

namespace talvo::clap_host {

bool posix_fds_offered() noexcept { return true; }

std::vector<std::pair<int, clap_abi::ClapPosixFdFlags>> ready_fds(std::span<const int> fds) {
    std::vector<std::pair<int, clap_abi::ClapPosixFdFlags>> ready;
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    // A failed poll returns -1 and is reported like nothing ready.
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0) return ready;
    for (const pollfd& p : polled) {
        if (p.revents == 0) continue;
        // POLLERR and POLLHUP arrive unrequested, so a hang-up with unread data carries both
        // flags.
        const clap_abi::ClapPosixFdFlags flags = ((p.revents & POLLIN) ? clap_abi::k_fd_read : 0) |
                                                 ((p.revents & (POLLERR | POLLHUP)) ? clap_abi::k_fd_error : 0);
        ready.emplace_back(p.fd, flags);
    }
    return ready;
}

}  // namespace talvo::clap_host
