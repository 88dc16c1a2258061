/*
 * Checks that the two argument parsers accept text only when all of it is a number inside an
 * inclusive range, and otherwise return an error that repeats the option, the range and the
 * rejected text. Each test runs a table against one fixed range, then tries a different range.
 */
#include "platform/number_argument.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

using platform::parse_real_argument;
using platform::parse_whole_argument;

TEST(NumberArgument, RealNumbersInRangeOnly) {
    struct Case {
        const char* text;
        std::optional<double> expected;  // none: refused
    };
    // Both ends are accepted. 0x1p16 is 65536, inside the range, so it is refused for its notation
    // and not its value.
    const Case cases[] = {
        {"48000", 48000.0}, {"8000", 8000.0}, {"384000", 384000.0}, {"4.41e4", 44100.0}, {"96000.0", 96000.0},
        {"7999.99", {}},    {"384000.5", {}}, {"3e9", {}},          {"1e308", {}},       {"-48000", {}},
        {"inf", {}},        {"-inf", {}},     {"infinity", {}},     {"nan", {}},         {"", {}},
        {"48000 ", {}},     {" 48000", {}},   {"+48000", {}},       {"48k", {}},         {"0x1p16", {}},
        {"48000,5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_real_argument("--rate", c.text, 8000.0, 384000.0);
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        // EXPECT_EQ lets the test continue after a mismatch, so both sides are checked before
        // either is dereferenced.
        if (got && c.expected) { EXPECT_EQ(*got, *c.expected); }
        if (!got) {
            EXPECT_EQ(to_string(got.error()),
                      std::string("--rate takes a number from 8000 to 384000, not \"") + c.text + "\"");
        }
    }
    // A range that reaches below zero keeps its sign in the text.
    EXPECT_EQ(to_string(parse_real_argument("--drop", "-25", -24.0, 24.0).error()),
              "--drop takes a number from -24 to 24, not \"-25\"");
    EXPECT_EQ(parse_real_argument("--drop", "-0.5", -24.0, 24.0), -0.5);
}

TEST(NumberArgument, WholeNumbersInRangeOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // A leading zero stays decimal: 0512 is 512, not octal 330. 1e3 is refused although 1000 is in
    // range. Twenty nines overflow int64_t, yet give the same message as 65537.
    const Case cases[] = {
        {"1", 1},
        {"512", 512},
        {"65536", 65536},
        {"0", {}},
        {"65537", {}},
        {"-1", {}},
        {"1.5", {}},
        {"1e3", {}},
        {"", {}},
        {"99999999999999999999", {}},
        {"0512", 512},
        {"512x", {}},
        {"9223372036854775807", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_whole_argument("--block", c.text, 1, 65536);
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        if (got && c.expected) { EXPECT_EQ(*got, *c.expected); }
        if (!got) {
            EXPECT_EQ(to_string(got.error()),
                      std::string("--block takes a whole number from 1 to 65536, not \"") + c.text + "\"");
        }
    }
    // The type's own maximum works as an inclusive upper limit.
    const auto widest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(parse_whole_argument("N", "9223372036854775807", 0, widest), widest);
}

}  // namespace
