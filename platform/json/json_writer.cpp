/*
 * Turns a JsonValue tree into one compact JSON string. write_json starts with an empty string and
 * hands it to append_value, which walks the tree depth first and calls itself for array items and
 * object members. All of them append to that same string, so no text is built per node and then
 * copied. String values and object keys both go through append_json_string, so they are escaped
 * alike.
 */
#include "platform/json/json_writer.hpp"

namespace platform {

namespace {

void append_value(std::string& out, const JsonValue& value) {
    switch (value.kind) {
        case JsonKind::Null: out += "null"; return;
        case JsonKind::Bool: out += value.boolean ? "true" : "false"; return;
        // Written unquoted and unchecked: whoever builds the value must supply text that is a
        // valid JSON number.
        case JsonKind::Number: out += value.text; return;
        case JsonKind::String: append_json_string(out, value.text); return;
        case JsonKind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.items) {
                if (!first) out += ',';
                first = false;
                append_value(out, item);
            }
            out += ']';
            return;
        }
        case JsonKind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.members) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, key);
                out += ':';
                append_value(out, member);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the < 0x20
        // test; the unsigned copy keeps it raw.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += k_hex[byte >> 4];
                    out += k_hex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string write_json(const JsonValue& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace platform
