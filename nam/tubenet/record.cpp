#include "nam/tubenet/record.hpp"

#include <algorithm>

#include "platform/json/json_number.hpp"
#include "platform/text_form.hpp"

namespace tubenet {

using platform::JsonKind;
using platform::JsonValue;

std::string struct_name(std::string_view record) { return "struct " + std::string(record); }

std::string too_many_elements(std::size_t count) {
    return "invalid length " + platform::to_text(count) + ", expected fewer elements in array";
}

std::expected<RecordFields, std::string> read_record(const JsonValue& value, const RecordSpec& spec) {
    RecordFields fields(spec.keys.size(), nullptr);
    if (value.kind == JsonKind::Object) {
        for (std::size_t i = 0; i < spec.keys.size(); ++i) fields[i] = value.find(spec.keys[i]);
        for (const std::size_t index : spec.required) {
            if (fields[index] == nullptr) return std::unexpected("missing field `" + std::string(spec.keys[index]) + "`");
        }
        return fields;
    }
    if (value.kind == JsonKind::Array) {
        const std::size_t count = value.items.size();
        std::size_t minimum = 0;
        for (const std::size_t index : spec.required) minimum = std::max(minimum, index + 1);
        if (count < minimum) {
            const std::size_t total = spec.keys.size();
            return std::unexpected("invalid length " + platform::to_text(count) + ", expected " + struct_name(spec.name) +
                                   " with " + platform::to_text(total) + (total == 1 ? " element" : " elements"));
        }
        if (count > spec.keys.size()) return std::unexpected(too_many_elements(count));
        for (std::size_t i = 0; i < count; ++i) fields[i] = &value.items[i];
        return fields;
    }
    return std::unexpected(platform::invalid_type_message(value, struct_name(spec.name)));
}

std::expected<std::string, std::string> read_string(const JsonValue& value) {
    if (value.kind != JsonKind::String) return std::unexpected(platform::invalid_type_message(value, "a string"));
    return value.text;
}

std::expected<std::uint64_t, std::string> read_u64(const JsonValue& value) {
    if (value.kind != JsonKind::Number) return std::unexpected(platform::invalid_type_message(value, "u64"));
    const auto number = platform::json_to_u64(value.text);
    if (number) return *number;
    if (number.error() == platform::JsonNumberError::Range) {
        return std::unexpected("invalid value: integer `" + value.text + "`, expected u64");
    }
    return std::unexpected(platform::invalid_type_message(value, "u64"));
}

std::expected<float, std::string> read_f32(const JsonValue& value) {
    if (value.kind != JsonKind::Number) return std::unexpected(platform::invalid_type_message(value, "f32"));
    return platform::json_to_f32(value.text);
}

std::expected<std::optional<float>, std::string> read_optional_f32(const JsonValue& value) {
    if (value.is_null()) return std::optional<float>{};
    const auto number = read_f32(value);
    if (!number) return std::unexpected(number.error());
    return std::optional<float>{*number};
}

std::expected<std::optional<double>, std::string> read_optional_f64(const JsonValue& value) {
    if (value.is_null()) return std::optional<double>{};
    if (value.kind != JsonKind::Number) return std::unexpected(platform::invalid_type_message(value, "f64"));
    return std::optional<double>{platform::json_to_f64(value.text)};
}

std::expected<bool, std::string> read_bool(const JsonValue& value) {
    if (value.kind != JsonKind::Bool) return std::unexpected(platform::invalid_type_message(value, "a boolean"));
    return value.boolean;
}

std::expected<std::vector<float>, std::string> read_f32_list(const JsonValue& value) {
    if (value.kind != JsonKind::Array) return std::unexpected(platform::invalid_type_message(value, "a sequence"));
    std::vector<float> out;
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
        const auto number = read_f32(item);
        if (!number) return std::unexpected(number.error());
        out.push_back(*number);
    }
    return out;
}

}  // namespace tubenet
