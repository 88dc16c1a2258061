/*
 * Builds the runtime's error values and turns them into display text. Each factory sets the kind
 * and the fields that kind uses; to_string then reads the fields by kind, so a new kind needs a
 * case there as well. Architecture and activation names pass through quoted, which escapes control
 * characters.
 */
#include "nam/tubenet/error.hpp"

#include <utility>

#include "platform/text_form.hpp"

namespace tubenet {

Error Error::json(std::string message) { return {ErrorKind::Json, std::move(message)}; }

Error Error::io(platform::IoError error) {
    Error e{ErrorKind::Io, std::move(error.text)};
    // Only the text was moved out above, so the kind is still intact here. Equality compares every
    // field, which is why the counts stay at their defaults.
    e.io_kind = error.kind;
    return e;
}

Error Error::unsupported_architecture(std::string name) {
    return {ErrorKind::UnsupportedArchitecture, std::move(name)};
}
Error Error::unsupported_activation(std::string name) { return {ErrorKind::UnsupportedActivation, std::move(name)}; }
Error Error::unsupported_feature(std::string feature) { return {ErrorKind::UnsupportedFeature, std::move(feature)}; }

Error Error::weight_count_mismatch(std::uint64_t expected, std::uint64_t actual) {
    Error e{ErrorKind::WeightCountMismatch, {}};
    e.expected = expected;
    e.actual = actual;
    return e;
}

Error Error::dimensions_too_large() { return {ErrorKind::DimensionsTooLarge, {}}; }

std::string to_string(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Json: return "failed to parse .nam JSON: " + error.text;
        case ErrorKind::Io: return "failed to read .nam file: " + error.text;
        case ErrorKind::UnsupportedArchitecture: return "unsupported model architecture: " + quoted(error.text);
        case ErrorKind::UnsupportedActivation: return "unsupported activation function: " + quoted(error.text);
        case ErrorKind::UnsupportedFeature: return "unsupported model feature: " + error.text;
        case ErrorKind::WeightCountMismatch:
            return "weight count mismatch: config implies " + platform::to_text(error.expected) +
                   " weights, file has " + platform::to_text(error.actual);
        case ErrorKind::DimensionsTooLarge: return "model config dimensions are too large to be valid";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new kind is left out of the switch.
    return {};
}

std::string to_string(StateShapeMismatch) { return "source model state has a different shape"; }

std::string quoted(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the < 0x20
        // test; as unsigned it is 195 and is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    if (byte >= 0x10) out += k_hex[byte >> 4];
                    out += k_hex[byte & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tubenet
