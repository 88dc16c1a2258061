// The storage refusal switch of live_stream_test_access.hpp. Linked into test
// programs as an object, so its storage_request_refused takes the place of the
// product's, which always grants.

#include <limits>

#include "pitch/live_stream/live_storage.hpp"
#include "pitch/live_stream/live_stream_test_access.hpp"

namespace experimental_live {

namespace {
constexpr std::uint64_t k_never = std::numeric_limits<std::uint64_t>::max();
thread_local std::uint64_t t_requests_before_refusal = k_never;
}  // namespace

namespace detail {
bool storage_request_refused() noexcept {
    if (t_requests_before_refusal == k_never) return false;
    if (t_requests_before_refusal == 0) {
        t_requests_before_refusal = k_never;
        return true;
    }
    --t_requests_before_refusal;
    return false;
}
}  // namespace detail

namespace testing {
void refuse_storage_request(std::uint64_t requests_to_grant_first) noexcept {
    t_requests_before_refusal = requests_to_grant_first;
}
void stop_refusing_storage() noexcept { t_requests_before_refusal = k_never; }
}  // namespace testing

}  // namespace experimental_live
