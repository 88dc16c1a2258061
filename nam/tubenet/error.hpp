#pragma once

// The error of the whole model runtime package, and the refusal of a state
// copy between models of different shapes.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/io_error.hpp"

namespace tubenet {

enum class ErrorKind : std::uint8_t {
    Json,                     // text: the reader's message
    Io,                       // io_kind and text: the I/O error
    UnsupportedArchitecture,  // text: the architecture name
    UnsupportedActivation,    // text: the activation name
    UnsupportedFeature,       // text: the feature, shown unchanged
    WeightCountMismatch,      // expected, actual
    DimensionsTooLarge,
};

struct Error {
    ErrorKind kind = ErrorKind::Json;
    std::string text;
    platform::IoErrorKind io_kind = platform::IoErrorKind::Uncategorized;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;

    static Error json(std::string message);
    static Error io(platform::IoError error);
    static Error unsupported_architecture(std::string name);
    static Error unsupported_activation(std::string name);
    static Error unsupported_feature(std::string feature);
    static Error weight_count_mismatch(std::uint64_t expected, std::uint64_t actual);
    static Error dimensions_too_large();

    friend bool operator==(const Error&, const Error&) = default;
};

// The display text ("failed to parse .nam JSON: ...", "weight count mismatch: ...").
std::string to_string(const Error& error);

// A state copy between models of different shapes.
struct StateShapeMismatch {
    friend bool operator==(StateShapeMismatch, StateShapeMismatch) = default;
};

// "source model state has a different shape"
std::string to_string(StateShapeMismatch);

// A text in quoted form: double quotes around it, `"` and `\` escaped with a
// backslash, \t \n \r, other control characters as \u{xx} (lower-case hex).
std::string quoted(std::string_view text);

}  // namespace tubenet
