/*
 * Checks the JSON code from text to tree and back, and the conversion of numbers from and to text.
 * The parser keeps each number as it was spelled, so turning it into a float, double or integer is
 * a separate step with its own rules and errors. Writing a parsed tree and parsing the result must
 * give an equal tree. Floating-point results are mostly compared bit by bit, because ordinary
 * equality cannot tell the two zeros apart.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/json_number.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/json/json_value.hpp"
#include "platform/json/json_writer.hpp"

namespace {

using platform::JsonKind;
using platform::JsonValue;
using platform::parse_json;
using platform::write_json;

// Depth counts the brackets open at once: 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, RefusesWhatStrictJsonRefuses) {
    // Texts with a NUL carry an explicit length, since a plain literal would end at the NUL and
    // test something else. Numbers are refused when they exceed the range of a double: 10e308 is
    // 1e309, above the largest value of about 1.8e308. The bytes C0 80 are an overlong form and ED
    // A0 80 encodes a surrogate, and neither is valid UTF-8.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"comment", "// c\n1"},
        {"trailing comma", "[1,]"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"leading zero", "01"},
        {"plus sign", "+1"},
        {"lone low surrogate", "\"\\udc00\""},
        {"high surrogate then text", "\"\\ud800x\""},
        {"raw control in string", "\"a\tb\""},
        {"x after the document", "{} x"},
        {"NUL after the document", std::string("{}\0", 3)},
        {"NUL between tokens", std::string("[1,\0 2]", 7)},
        {"NUL inside a string", std::string("\"a\0b\"", 5)},
        {"empty text", ""},
        {"only whitespace", " \n"},
        {"1e400", "1e400"},
        {"10e308 as a member", "{\"a\":[0,10e308]}"},
        {"-10e308", "-10e308"},
        {"huge integer", std::string(400, '9')},
        {"invalid UTF-8 in a string", "\"\xC0\x80\""},
        {"surrogate bytes in a key", "{\"\xED\xA0\x80\":1}"},
        {"129 nested arrays", nested_arrays(129)},
        {"form feed after the document", "1\f"},
        {"single quotes", "'a'"},
        {"unclosed object", "{\"a\":1"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.text);
        EXPECT_FALSE(parsed.has_value()) << c.name;
    }
}

TEST(JsonReader, ReadsWhatStrictJsonAllows) {
    // The counterpart of the refusals: 128 nested arrays are the deepest allowed, and a number too
    // small for a double is accepted where one too large is not.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"trailing whitespace", "{\"a\":[1,2]} \t\r\n"},
        {"surrogate pair", "\"\\ud83d\\ude00\""},
        {"128 nested arrays", nested_arrays(128)},
        {"underflow", "1e-400"},
        {"largest double", "1.7976931348623157e308"},
        {"raw multi-byte", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"escaped NUL", "\"\\u0000\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.text);
        // The error may only be read when parsing failed, hence the condition inside the message.
        EXPECT_TRUE(parsed.has_value()) << c.name << ": " << (parsed ? "" : to_string(parsed.error()));
    }
    // The pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
    // four UTF-8 bytes.
    EXPECT_EQ(parse_json("\"\\ud83d\\ude00\"")->text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parse_json("\"\\u0000\"")->text, std::string("\0", 1));
}

TEST(JsonReader, ErrorsCarryLineAndColumn) {
    const auto parsed = parse_json("{\n  \"a\": 1,\n  x\n}");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().line, 3u);
    EXPECT_EQ(parsed.error().column, 3u);
    EXPECT_EQ(to_string(parsed.error()), parsed.error().message + " at line 3 column 3");

    // The document itself is complete, so the position is that of the first stray character, and
    // the blank line counts.
    const auto trailing = parse_json("[1]\n\n  x");
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().message, "trailing characters");
    EXPECT_EQ(trailing.error().line, 3u);
    EXPECT_EQ(trailing.error().column, 3u);

    // The range is checked while parsing, so the error can still point to the line of the number.
    const auto range = parse_json("[1,\n10e308]");
    ASSERT_FALSE(range.has_value());
    EXPECT_EQ(range.error().message, "number out of range");
    EXPECT_EQ(range.error().line, 2u);
}

TEST(JsonTree, KeysInByteOrderLastValueWinsNumbersKeepText) {
    const auto parsed = parse_json("{\"b\":1,\"a\":2,\"\xC3\xA9\":3,\"Z\":4}");
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->members) keys.push_back(key);
    // Keys compare as unsigned bytes: Z is 0x5A, a is 0x61, and the accented letter starts with
    // 0xC3. With signed characters it would come first.
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xC3\xA9"}));

    const auto repeated = parse_json("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(repeated.has_value());
    ASSERT_EQ(repeated->members.size(), 1u);
    // The later value replaces the earlier one, and the key is not kept twice.
    EXPECT_EQ(repeated->find("a")->text, "2");

    const auto numbers = parse_json("[-0,1E+5,1.50]");
    ASSERT_TRUE(numbers.has_value());
    ASSERT_EQ(numbers->items.size(), 3u);
    EXPECT_EQ(numbers->items[0].text, "-0");
    EXPECT_EQ(numbers->items[1].text, "1E+5");
    EXPECT_EQ(numbers->items[2].text, "1.50");
    // The spelling survives a round trip. Passing through a double would lose the trailing zero of
    // 1.50 and the form of 1E+5.
    EXPECT_EQ(write_json(*numbers), "[-0,1E+5,1.50]");
}

TEST(JsonWriter, EscapesAndRoundTrips) {
    // The writer has one form for each value: short escapes where they exist, lower-case hex for
    // other control characters, and no escape for the slash, 0x7F or non-ASCII text. Spaces
    // between tokens are dropped and members come out in key order.
    const struct {
        const char* input;
        const char* written;
    } cases[] = {
        {"\"\\u001F\"", "\"\\u001f\""},
        {"\"\\/\"", "\"/\""},
        {"\"\\\"\\\\\"", "\"\\\"\\\\\""},
        {"\"\\b\\t\\n\\f\\r\"", "\"\\b\\t\\n\\f\\r\""},
        {"\"\\u007f\\u00e9\"", "\"\x7F\xC3\xA9\""},
        {"\"\\u0000\"", "\"\\u0000\""},
        {"{ \"b\" : [ true , false , null ] , \"a\" : { } }", "{\"a\":{},\"b\":[true,false,null]}"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.input);
        ASSERT_TRUE(parsed.has_value()) << c.input;
        const std::string written = write_json(*parsed);
        EXPECT_EQ(written, c.written) << c.input;
        // Comparing trees and not only text shows that the chosen escapes still mean the same
        // characters.
        const auto again = parse_json(written);
        ASSERT_TRUE(again.has_value()) << written;
        EXPECT_EQ(*again, *parsed) << c.input;
    }
}

// Comparing bits separates -0 from 0, which are equal as floats.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(JsonNumbers, ToF32RoundsAsPrescribed) {
    // Decimal text must round once, straight to the nearest float, with ties going to the even
    // neighbour: 16777217 is 2^24 + 1, halfway between two floats, and becomes 2^24. Values beyond
    // the float range become infinity instead of an error. Values too small become a zero that
    // keeps its sign, while 1e-45 still reaches the smallest subnormal.
    const struct {
        const char* text;
        std::uint32_t bits;
    } cases[] = {
        {"0.1", 0x3DCCCCCDu},
        {"16777217", 0x4B800000u},
        // 2^60 + 2^36 + 1: straight to f32 rounds up; through f64 it would tie to even.
        {"1152921573326323713", 0x5D800001u},
        // 1 + 2^-24 + 2^-60: through f64 it becomes the tie 1 + 2^-24, which goes to even.
        {"1.000000059604644776257986737988403547205962240695953369140625", 0x3F800000u},
        {"1e39", 0x7F800000u},
        {"-1e39", 0xFF800000u},
        {"340282356779733661637539395458142568448", 0x7F800000u},  // FLT_MAX + half ulp, an integer: ties to infinity
        {"3.4028235677973366e38", 0x7F800000u},
        {"3.4028235e38", 0x7F7FFFFFu},
        {"1e-400", 0x00000000u},
        {"-1e-46", 0x80000000u},
        {"-0", 0x80000000u},
        {"-0.0", 0x80000000u},
        {"0", 0x00000000u},
        {"1e-45", 0x00000001u},
        {"-2.5", 0xC0200000u},
    };
    for (const auto& c : cases) { EXPECT_EQ(bits(platform::json_to_f32(c.text)), c.bits) << c.text; }
}

TEST(JsonNumbers, ToU64AndToF64) {
    EXPECT_EQ(platform::json_to_u64("18446744073709551615").value(), 18446744073709551615ull);
    EXPECT_EQ(platform::json_to_u64("0").value(), 0u);
    // The spelling decides, not the value: 16.0 and 1e2 are whole numbers, but a fraction, an
    // exponent or a minus sign makes the text the wrong type.
    for (const char* text : {"16.0", "1e2", "-1", "-0"}) {
        ASSERT_FALSE(platform::json_to_u64(text).has_value()) << text;
        EXPECT_EQ(platform::json_to_u64(text).error(), platform::JsonNumberError::Type) << text;
    }
    ASSERT_FALSE(platform::json_to_u64("18446744073709551616").has_value());
    // One above the largest 64-bit value is still spelled as an integer, so the error is Range and
    // not Type.
    EXPECT_EQ(platform::json_to_u64("18446744073709551616").error(), platform::JsonNumberError::Range);

    EXPECT_EQ(platform::json_to_f64("48000"), 48000.0);
    EXPECT_EQ(platform::json_to_f64("0.1"), 0.1);
    // Compared as bits, since a plain zero would also equal -0.0 and hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(platform::json_to_f64("-1e-400")), 0x8000000000000000ull);
}

}  // namespace

namespace {

TEST(JsonNumber, CanonicalF64Text) {
    struct Case {
        double value;
        const char* text;
    };
    // The text uses the fewest digits that read back to the same double. From 1e-5 up to but not
    // including 1e16 it is plain decimal with at least one digit after the point; outside that it
    // has an exponent, signed even when positive. The float 1e-5f is slightly less than 1e-5 once
    // widened, so it falls on the exponent side.
    const std::vector<Case> cases = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {123.25, "123.25"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e-5, "0.00001"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-7"},
        {1e-6, "1e-6"},
        {-1e100, "-1e+100"},
        {1234567890123456.0, "1234567890123456.0"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {0.000012345, "0.000012345"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {static_cast<double>(1e-7f), "1.0000000116860974e-7"},
        {static_cast<double>(1e-5f), "9.999999747378752e-6"},
        {static_cast<double>(1e-4f), "0.00009999999747378752"},
        {static_cast<double>(1e15f), "999999986991104.0"},
        {static_cast<double>(1e16f), "1.0000000272564224e+16"},
        {static_cast<double>(std::numeric_limits<float>::denorm_min()), "1.401298464324817e-45"},
        {static_cast<double>(std::numeric_limits<float>::max()), "3.4028234663852886e+38"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const Case& c : cases) {
        const std::string text = platform::canonical_f64_text(c.value);
        EXPECT_EQ(text, c.text);
        // Reads back to the same bits.
        const double back = platform::json_to_f64(text);
        // memcmp also catches a lost sign on -0.0, which the == operator would let pass.
        EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << text;
    }
    // JSON has no spelling for infinity or NaN, so the result is an empty string, which callers
    // must check for before writing it.
    EXPECT_EQ(platform::canonical_f64_text(std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(platform::canonical_f64_text(std::numeric_limits<double>::quiet_NaN()), "");
}

}  // namespace
