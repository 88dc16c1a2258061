/*
 * Builds, compares and describes JsonValue nodes, in which kind decides which of the other fields
 * is meaningful. The factories set kind together with its one matching field, and the readers
 * switch on kind before touching a field. The message functions at the end word type errors from a
 * value's kind and, for scalars, its content.
 */
#include "platform/json/json_value.hpp"

#include <utility>

namespace platform {

JsonValue JsonValue::from_bool(bool value) {
    JsonValue v;
    v.kind = JsonKind::Bool;
    v.boolean = value;
    return v;
}

JsonValue JsonValue::number(std::string_view text) {
    JsonValue v;
    v.kind = JsonKind::Number;
    v.text = text;
    return v;
}

JsonValue JsonValue::string(std::string_view text) {
    JsonValue v;
    v.kind = JsonKind::String;
    v.text = text;
    return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
    JsonValue v;
    v.kind = JsonKind::Array;
    v.items = std::move(items);
    return v;
}

JsonValue JsonValue::object(std::map<std::string, JsonValue> members) {
    JsonValue v;
    v.kind = JsonKind::Object;
    v.members = std::move(members);
    return v;
}

// Null means either that this is not an object or that the key is absent. The pointer refers into
// members, so it must not outlive that entry.
const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != JsonKind::Object) return nullptr;
    const auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

// Numbers compare by spelling, not by value: 1, 1.0 and 1e0 all differ. Members sit in a sorted
// map, so their order in the source text does not matter.
bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case JsonKind::Null: return true;
        case JsonKind::Bool: return a.boolean == b.boolean;
        case JsonKind::Number:
        case JsonKind::String: return a.text == b.text;
        case JsonKind::Array: return a.items == b.items;
        case JsonKind::Object: return a.members == b.members;
    }
    return false;
}

// Looks only for a point or an exponent, so "-5" counts as an integer and "1e3" does not; an empty
// text also passes.
bool is_integer_text(std::string_view number_text) noexcept {
    return number_text.find_first_of(".eE") == std::string_view::npos;
}

std::string describe_found(const JsonValue& value) {
    switch (value.kind) {
        case JsonKind::Null: return "null";
        case JsonKind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
        case JsonKind::Number:
            return (is_integer_text(value.text) ? "integer `" : "floating point `") + value.text + "`";
        case JsonKind::String: return "string \"" + value.text + "\"";
        case JsonKind::Array: return "sequence";
        case JsonKind::Object: return "map";
    }
    return "value";
}

std::string invalid_type_message(const JsonValue& found, std::string_view expected) {
    std::string out = "invalid type: ";
    out += describe_found(found);
    out += ", expected ";
    out += expected;
    return out;
}

}  // namespace platform
