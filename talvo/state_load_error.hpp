#pragma once

#include <cstdint>
#include <string>

namespace talvo {

// Why a host state was not restored.
enum class StateLoadError : std::uint8_t {
    StreamFailed,   // the host's stream reported an error
    TooLarge,       // more than the 64 MiB ingress limit
    NotThisPlugin,  // not a state frame, or one of another plug-in
    InvalidFrame,   // a frame of this plug-in that fails its checks
    RecallRefused,  // the recall checks refused the values
};

std::string to_string(StateLoadError error);

// Largest host state the adapters accept.
inline constexpr std::uint64_t k_max_state_bytes = 0x4000000;

}  // namespace talvo
