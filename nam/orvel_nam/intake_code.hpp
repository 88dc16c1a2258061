#pragma once

// The one-byte result code of every model intake operation. Codes 0 to 41
// are the file-system and input error kinds of platform::IoErrorKind, by
// number; the named codes follow.

#include <cstdint>
#include <string_view>

#include "platform/files/io_error.hpp"

namespace orvel_nam {

enum class NamIntakeCode : std::uint8_t {
    FileNotFound = 42,               // the platform reported NotFound for the model file
    NotARegularFile = 43,            // a directory, FIFO, socket or device (links followed)
    InvalidModelJson = 45,           // syntax, missing or mistyped keys
    UnsupportedModel = 46,           // architecture, activation or model feature
    WeightsDoNotFit = 47,            // weight count mismatch or dimensions too large
    NotMonoTopology = 48,            // not mono-in, mono-out, or layer arrays that do not chain
    InvalidSlimmableWidths = 49,     // max values not finite and increasing, or no matching runtime
    InvalidDeclaredSampleRate = 50,  // not finite and greater than zero
    NestedSampleRateMismatch = 51,   // a nested model's rate differs from its root's
    InvalidRequestedRate = 52,       // the requested native rate is not finite and positive
    MissingSampleRate = 53,          // no declared rate although a native rate was required
    SampleRateMismatch = 54,         // declared rate differs from the requested native rate
    // The same byte means two different things: a check that passed, and a
    // factory model whose bytes are not the expected ones. Checks return
    // Passed; only the factory operations produce IdentityMismatch.
    Passed = 255,
    IdentityMismatch = 255,
};

// The code of an I/O error kind (its number).
constexpr NamIntakeCode intake_code(platform::IoErrorKind kind) noexcept {
    return static_cast<NamIntakeCode>(static_cast<std::uint8_t>(kind));
}

constexpr std::uint8_t code_value(NamIntakeCode code) noexcept { return static_cast<std::uint8_t>(code); }

// What a code means, one line ("the model file does not exist"). 44 and other
// unassigned values read "unassigned intake code"; 255 reads as both of its
// meanings.
std::string_view describe(NamIntakeCode code) noexcept;

}  // namespace orvel_nam
