/*
 * Checks the byte layout of interface ids and the text copies into fixed-size fields. The text
 * tests run tables of input, field size and expected result through copy_utf8 and copy_utf16, then
 * read UTF-16 back with utf16_to_utf8. The rule throughout is that a field ends in a terminator
 * and holds whole characters only.
 */
#include <gtest/gtest.h>

#include <string>

#include "talvo/vst3/abi.hpp"
#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {
namespace {

// Linux stores each word most-significant byte first; Windows lays the same
// words out as a GUID (first word and the second word's halves
// least-significant byte first).
TEST(Vst3Uid, WordsAreStoredByThePlatformsRule) {
    // Each byte of the words is distinct, so any swapped position shows up.
    const Uid uid = Uid::from_words(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);
#ifdef _WIN32
    const int expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
#else
    const int expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
#endif
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(uid.bytes[i], static_cast<char>(expected[i])) << i;
    const char iunknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(0xC0), 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_TRUE(iid_funknown.matches(iunknown));
    EXPECT_FALSE(iid_funknown.matches(nullptr));
    EXPECT_FALSE(iid_component.matches(iunknown));
}

TEST(Vst3Text, Utf8FieldTruncatesAtCharacterBoundaryAndTerminates) {
    struct Case {
        std::string text;
        std::size_t field;
        std::string expected;
    };
    const Case cases[] = {
        {"Kelvane", 64, "Kelvane"},    {"Kelvane", 4, "Kel"},
        {"a\xC3\xA9", 3, "a"},  // 'é' needs two bytes, only one left
        {"a\xC3\xA9", 4, "a\xC3\xA9"}, {"", 8, ""},
    };
    for (const Case& c : cases) {
        // Filled with 'x' beforehand, so a terminator can only come from the copy itself. The
        // field size includes it: four bytes leave room for "Kel".
        std::string field(c.field, 'x');
        copy_utf8(field, c.text);
        EXPECT_EQ(std::string(field.c_str()), c.expected) << c.text << " into " << c.field;
        EXPECT_EQ(field.back(), '\0');
    }
}

// Sizes count UTF-16 code units. With a field of 3, 'x' and the terminator leave one unit, too few
// for a surrogate pair, so the pair is dropped whole.
TEST(Vst3Text, Utf16FieldRoundTripsAndNeverSplitsAPair) {
    struct Case {
        std::string text;
        std::size_t field;
        std::u16string expected;
    };
    const Case cases[] = {
        {"st", 128, u"st"},
        {"Vantrel Audio", 6, u"Vantr"},
        {"x\xF0\x9D\x84\x9E", 128, u"x\U0001D11E"},  // a pair of code units
        {"x\xF0\x9D\x84\x9E", 3, u"x"},              // the pair does not fit
        {"a\xFF"
         "b",
         8, u"a\uFFFDb"},                  // malformed byte
        {"\xE2\x82", 8, u"\uFFFD\uFFFD"},  // truncated sequence
    };
    for (const Case& c : cases) {
        std::u16string field(c.field, u'x');
        copy_utf16(field, c.text);
        EXPECT_EQ(std::u16string(field.c_str()), c.expected) << c.text;
        EXPECT_EQ(field.back(), u'\0');
    }
    String128 title{};
    copy_utf16(title, "Kelvane \xE2\x80\x94 \xF0\x9D\x84\x9E");
    EXPECT_EQ(utf16_to_utf8(title, 128), "Kelvane \xE2\x80\x94 \xF0\x9D\x84\x9E");
    // A surrogate without its partner must come back as U+FFFD, and the text after it must
    // survive.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(utf16_to_utf8(lone, 4),
              "a\xEF\xBF\xBD"
              "b");
    // With no terminator in the array, the length argument alone has to stop the read, here after
    // two units.
    const char16_t unterminated[] = {u'o', u'k', u'!'};
    EXPECT_EQ(utf16_to_utf8(unterminated, 2), "ok");
}

}  // namespace
}  // namespace talvo::vst3
