// Whitespace by the Unicode White_Space property on the desktop's answers:
// trimming and the last token, with malformed bytes taken as no whitespace.

#include <gtest/gtest.h>

#include <string>

#include "plugin/editor/unicode_text.hpp"

namespace quorl::editor {
namespace {

TEST(UnicodeTextTest, TrimsAndFindsTheLastTokenByWhiteSpace) {
    const struct {
        std::string text;
        std::string trimmed;
        std::string last;
    } cases[] = {
        {"  true\n", "true", "true"},
        {"\xC2\xA0value\xE3\x80\x80", "value", "value"},  // U+00A0 and U+3000 around
        {"key\xE2\x80\x8A"
         "0x1",
         "key\xE2\x80\x8A"
         "0x1",
         "0x1"},                                                 // U+200A between
        {"\xEF\xBB\xBFon", "\xEF\xBB\xBFon", "\xEF\xBB\xBFon"},  // a byte-order mark is no whitespace
        {" \xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},                // a stray continuation byte is none either
        {"a \xE3\x80", "a \xE3\x80", "\xE3\x80"},                // nor a truncated sequence
        {"", "", ""},
        {" \t\r\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_whitespace(c.text), c.trimmed);
        EXPECT_EQ(last_token(c.text), c.last);
    }
}

}  // namespace
}  // namespace quorl::editor
