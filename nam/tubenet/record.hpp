#pragma once

// The record reader shared by every record of the model format: a record is
// a JSON object read by key (unknown keys skipped, missing required keys
// reported after the object in the record's order) or a JSON array of its
// fields' values in declaration order (trailing optional fields may be left
// off). Failures are message texts in the JSON reader's words.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_value.hpp"

namespace tubenet {

struct RecordSpec {
    std::string_view name;                   // "Raw", "LstmConfig", ...
    std::span<const std::string_view> keys;  // declaration order
    std::span<const std::size_t> required;   // indexes into keys, in report order
};

// One record being read. The order of failures follows the JSON reader's: a
// value that is neither object nor array fails at once; then the callers
// convert the present fields in order (their type errors come first); then
// finish() reports a missing required key, a too short or a too long array.
class RecordReader {
public:
    static std::expected<RecordReader, std::string> open(const platform::JsonValue& value, const RecordSpec& spec);

    // The field's value, or nullptr where it is absent.
    const platform::JsonValue* field(std::size_t index) const { return fields_[index]; }
    std::optional<std::string> finish() const;

private:
    RecordReader(const RecordSpec& spec) : spec_(spec), fields_(spec.keys.size(), nullptr) {}

    const RecordSpec& spec_;
    std::vector<const platform::JsonValue*> fields_;
    bool array_form_ = false;
    std::size_t element_count_ = 0;
};

// "invalid length {n}, expected struct {name} with {K} elements"
std::string too_few_elements(std::size_t count, const RecordSpec& spec);

// "struct {name}" as named in type errors.
std::string struct_name(std::string_view record);

// "invalid length {n}, expected fewer elements in array"
std::string too_many_elements(std::size_t count);

// Field conversions; type errors name the expected type.
std::expected<std::string, std::string> read_string(const platform::JsonValue& value);
std::expected<std::uint64_t, std::string> read_u64(const platform::JsonValue& value);
std::expected<float, std::string> read_f32(const platform::JsonValue& value);
// Null gives nothing.
std::expected<std::optional<float>, std::string> read_optional_f32(const platform::JsonValue& value);
std::expected<std::optional<double>, std::string> read_optional_f64(const platform::JsonValue& value);
std::expected<bool, std::string> read_bool(const platform::JsonValue& value);
// An array of non-negative integers.
std::expected<std::vector<std::uint64_t>, std::string> read_u64_list(const platform::JsonValue& value);
// An array of numbers, each the nearest f32 (platform::json_to_f32).
std::expected<std::vector<float>, std::string> read_f32_list(const platform::JsonValue& value);

}  // namespace tubenet
