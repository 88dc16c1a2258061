#pragma once

// The JSON reader: strict RFC 8259 over RapidJSON's SAX reader, building our
// own tree. Only space, tab, LF and CR may follow the document; arrays and
// objects nest at most 128 levels over the whole document; strings and keys
// must decode to valid UTF-8; a number beyond the f64 range is refused
// wherever it stands (underflow is no error). Numbers are kept as text.
//
// Besides whole documents, the root object (or array) can be read member by
// member (read_json_root): a visitor sees each key as it arrives and decides
// how its value is taken, so a caller can check keys, refuse duplicates and
// convert long number lists without building a tree for them, and every
// failure carries the byte offset where it was met.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"

namespace platform {

inline constexpr std::size_t k_json_max_depth = 128;

struct JsonError {
    std::string message;
    std::size_t offset = 0;  // byte offset into the text
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, in bytes

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// "{message} at line {line} column {column}"
std::string to_string(const JsonError& error);

// A whole document as a tree.
std::expected<JsonValue, JsonError> parse_json(std::string_view text);

// How a visitor takes one member's value.
enum class JsonTake : std::uint8_t {
    Skip,     // validated and dropped
    Tree,     // built as a JsonValue and passed to take_tree
    Numbers,  // must be an array of numbers; each passed to take_number as it arrives
};

// Callbacks of read_json_root. A returned text is an error message; the
// reader stops and reports it with the current position.
class JsonRootVisitor {
public:
    virtual ~JsonRootVisitor() = default;
    // The root object (is_array false) or array opens.
    virtual void root_start(bool is_array) = 0;
    // The root is neither an object nor an array.
    virtual std::optional<std::string> root_scalar(const JsonValue& value) = 0;
    // Root object: a key has been read.
    virtual std::expected<JsonTake, std::string> root_key(std::string_view key) = 0;
    // Root array: element `index` begins.
    virtual std::expected<JsonTake, std::string> root_element(std::size_t index) = 0;
    // A Tree member is complete.
    virtual std::optional<std::string> take_tree(JsonValue value) = 0;
    // One number of a Numbers member, as its text.
    virtual std::optional<std::string> take_number(std::string_view text) = 0;
    // The expected-type words for a Numbers member that is not an array
    // ("a sequence") and for an element that is not a number ("f32").
    virtual std::string_view numbers_expected() const = 0;
    virtual std::string_view number_element_expected() const = 0;
    // The root object or array has closed (its last member taken).
    virtual std::optional<std::string> root_end() = 0;
};

// Reads the document's root through the visitor, then checks that only
// whitespace follows it. The first problem in document order wins.
std::optional<JsonError> read_json_root(std::string_view text, JsonRootVisitor& visitor);

// Line and column of a byte offset.
JsonError json_error_at(std::string_view text, std::string message, std::size_t offset);

}  // namespace platform
