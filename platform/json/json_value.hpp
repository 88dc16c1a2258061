#pragma once

// The generic JSON tree of the JSON layer. Numbers keep the text they were
// written with (a reader converts them when it knows the type it wants);
// objects are maps ordered by key bytes (unsigned), so writing a tree gives
// its keys in byte order and a repeated key holds its last value.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    // The number's text exactly as written, or the decoded string.
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    static JsonValue null() { return {}; }
    static JsonValue from_bool(bool value);
    static JsonValue number(std::string_view text);
    static JsonValue string(std::string_view text);
    static JsonValue array(std::vector<JsonValue> items = {});
    static JsonValue object(std::map<std::string, JsonValue> members = {});

    bool is_null() const noexcept { return kind == JsonKind::Null; }
    // The member with this key, or nullptr (also when this is not an object).
    const JsonValue* find(std::string_view key) const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);
};

// True when a number's text has no fraction and no exponent.
bool is_integer_text(std::string_view number_text) noexcept;

// What a value is, in the words of type errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const JsonValue& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type_message(const JsonValue& found, std::string_view expected);

}  // namespace platform
