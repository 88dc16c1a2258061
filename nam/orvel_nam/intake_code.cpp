/*
 * Puts a one-byte intake code into words. Low values are I/O error kinds and take the platform's
 * own wording; the named codes are matched here.
 */
#include "nam/orvel_nam/intake_code.hpp"

namespace orvel_nam {

std::string_view describe(NamIntakeCode code) noexcept {
    const std::uint8_t value = code_value(code);
    // The cast back to IoErrorKind holds only below the kind count, so this test comes first: 35
    // leaves here, 42 goes on to the switch.
    if (value < platform::k_io_error_kind_count) return platform::to_string(static_cast<platform::IoErrorKind>(value));
    // Switches on the raw byte because Passed and IdentityMismatch share 255, and two case labels
    // of equal value would not compile.
    switch (value) {
        case 42: return "the model file does not exist";
        case 43: return "the path exists but is not a regular file";
        case 45: return "the model text is not valid model JSON";
        case 46: return "unsupported architecture, activation function or model feature";
        case 47: return "the weights do not fit the configuration";
        case 48: return "the processing topology is not mono-in, mono-out or the layer arrays do not chain";
        case 49: return "the widths of the slimmable model are invalid";
        case 50: return "a declared sample rate is not finite and greater than zero";
        case 51: return "a nested model's sample rate differs from its root's";
        case 52: return "the requested native rate is not finite and greater than zero";
        case 53: return "the model declares no sample rate although a native rate was required";
        case 54: return "the declared sample rate differs from the requested native rate";
        case 255: return "check passed, or factory identity mismatch (byte length or SHA-256 differ)";
        default: return "unassigned intake code";
    }
}

}  // namespace orvel_nam
