#pragma once

// Win32 error codes as the errno values of the same meaning, so callers see
// one set of errors on every platform. Windows builds only.

#include <cstdint>
#include <expected>

namespace platform::win32 {

// A code with no closer errno value gives EIO.
int errno_from_win32(std::uint32_t error) noexcept;

// The calling thread's GetLastError() as an errno value.
std::unexpected<int> last_error() noexcept;

}  // namespace platform::win32
