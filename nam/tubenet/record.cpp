/*
 * Reads JSON values into the fields of a record and words the failures. Opening a record maps its
 * object keys or array positions to one table of value pointers, so callers fetch a field by index
 * without knowing which form was written. They convert the fields they find with the read
 * functions, then call finish, which checks for missing fields or a wrong array length. Errors
 * travel as plain message strings.
 */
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

// Names the full number of keys as expected, not the smallest length that would be accepted.
std::string too_few_elements(std::size_t count, const RecordSpec& spec) {
    const std::size_t total = spec.keys.size();
    return "invalid length " + platform::to_text(count) + ", expected " + struct_name(spec.name) + " with " +
           platform::to_text(total) + (total == 1 ? " element" : " elements");
}

// The reader keeps pointers into value and a reference to spec, so both must outlive it.
std::expected<RecordReader, std::string> RecordReader::open(const JsonValue& value, const RecordSpec& spec) {
    RecordReader reader(spec);
    if (value.kind == JsonKind::Object) {
        // A key the object lacks leaves nullptr in its slot. Nothing is reported yet, so type
        // errors in the fields that are present come first.
        for (std::size_t i = 0; i < spec.keys.size(); ++i) reader.fields_[i] = value.find(spec.keys[i]);
        return reader;
    }
    if (value.kind == JsonKind::Array) {
        reader.array_form_ = true;
        reader.element_count_ = value.items.size();
        // Elements beyond the last key have no slot and are not stored, but element_count_ keeps
        // the true length for finish to judge.
        const std::size_t n = std::min(value.items.size(), spec.keys.size());
        for (std::size_t i = 0; i < n; ++i) reader.fields_[i] = &value.items[i];
        return reader;
    }
    return std::unexpected(platform::invalid_type_message(value, struct_name(spec.name)));
}

std::optional<std::string> RecordReader::finish() const {
    if (array_form_) {
        std::size_t minimum = 0;
        // An array can only leave off its tail, so it must reach the highest required index. With
        // four keys and indexes 0 and 2 required, the minimum is 3: length 2 is too short, 3 and 4
        // pass, and 5 is too long.
        for (const std::size_t index : spec_.required) minimum = std::max(minimum, index + 1);
        if (element_count_ < minimum) return too_few_elements(element_count_, spec_);
        if (element_count_ > spec_.keys.size()) return too_many_elements(element_count_);
        return std::nullopt;
    }
    for (const std::size_t index : spec_.required) {
        // Only absence counts here. A key written with a null value has a pointer and passes,
        // leaving null to the field's own conversion.
        if (fields_[index] == nullptr) return "missing field `" + std::string(spec_.keys[index]) + "`";
    }
    return std::nullopt;
}

std::expected<std::string, std::string> read_string(const JsonValue& value) {
    if (value.kind != JsonKind::String) return std::unexpected(platform::invalid_type_message(value, "a string"));
    return value.text;
}

// Numbers are kept as their source text and converted once the target type is known. An integer
// outside the range is quoted in an invalid value message, while other failures are reported as a
// wrong type.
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

// Only null becomes an empty optional. A value of another wrong type is still an error, so bad
// input is not mistaken for an absent one.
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

// All or nothing: the first bad item ends the read with that item's message, which does not say
// its position, and the values read so far are dropped. An empty array gives an empty list.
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

namespace tubenet {

// Follows read_f32_list, with read_u64 deciding what each item may be.
std::expected<std::vector<std::uint64_t>, std::string> read_u64_list(const JsonValue& value) {
    if (value.kind != JsonKind::Array) return std::unexpected(platform::invalid_type_message(value, "a sequence"));
    std::vector<std::uint64_t> out;
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
        const auto number = read_u64(item);
        if (!number) return std::unexpected(number.error());
        out.push_back(*number);
    }
    return out;
}

}  // namespace tubenet
