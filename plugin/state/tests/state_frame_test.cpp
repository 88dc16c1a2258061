/*
 * Pins the binary state frame byte by byte, for writing as well as reading. Expected frames are
 * put together by hand and compared with write_state_frame, then passed to check_state_frame,
 * which tells whose frame it is or why it is malformed, and to read_state_frame, which yields the
 * content. The persisted section is a blob with its own framing, checked both inside a frame and
 * alone through check_persist_blob. Other tests cut, extend or oversize the input to fix which
 * error is reported, and show that the writer refuses such content too.
 */
#include "plugin/state/state_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/utf8.hpp"
#include "plugin/state/fnv1a.hpp"
#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl_state {
namespace {

using testing::Bytes;
using K = StateFrameErrorKind;

// Frames with this hash count as this plug-in's own; the first test ties the number to the plug-in
// id.
constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

// A blob is an entry count, then for each entry a 32-bit key length, the key, a 32-bit value
// length and the value. This one takes 4 + 4 + 4 + 4 + 3 = 19 bytes.
std::vector<std::uint8_t> persist_one_entry() { return Bytes{}.u32(1).u32(4).text("mode").u32(3).raw({7, 8, 9}).data; }

// Two entries, custom bytes "ab" and a one-entry persisted blob.
std::vector<std::uint8_t> full_frame() {
    const auto persist = persist_one_entry();
    return Bytes{}
        .head(k_hash, 2)
        .u32(16)
        .f64(1.0)
        .u32(103)
        .f64(-7.0)
        .u64(2)
        .text("ab")
        .u64(persist.size())
        .raw(persist)
        .data;
}
// Header 20, two entries of 12 bytes each, the 8-byte custom length and the 2 custom bytes: 54.
// The full frame goes on for 8 + 19 bytes, to 81.
constexpr std::size_t k_full_custom_end = 20 + 24 + 8 + 2;

std::expected<FrameOwner, StateFrameError> check(const std::vector<std::uint8_t>& bytes) {
    return check_state_frame(bytes, k_hash);
}

// The hash is stored in saved states, so a changed result would make existing states look like
// another plug-in's. The empty string gives the FNV-1a starting value.
TEST(StateFrame, PluginHashIsFnv1aOfTheId) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("com.vantrel-audio.the-quorl"), k_hash);
}

TEST(StateFrame, ThreeParameterFrameIsExactlySeventyTwoBytesAndReadsBack) {
    const std::vector<ParamValue> values = {{16, 1.0}, {17, -6.0}, {103, -12.0}};
    auto frame = write_state_frame(k_hash, values, {}, {});
    ASSERT_TRUE(frame.has_value());
    // The size is 20 for the header, 3 * 12 for the entries and 8 + 8 for the two zero lengths,
    // which makes 72.
    const auto expected =
        Bytes{}.head(k_hash, 3).u32(16).f64(1.0).u32(17).f64(-6.0).u32(103).f64(-12.0).u64(0).u64(0).data;
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(*frame, expected);
    EXPECT_EQ(check(*frame), FrameOwner::ThisPlugin);
    auto recall = read_state_frame(*frame, k_hash);
    ASSERT_TRUE(recall.has_value());
    // A custom length of zero reads back as no custom state, not as an empty vector.
    EXPECT_EQ(*recall, (Recall{values, std::nullopt, {}}));
}

TEST(StateFrame, CustomAndPersistedSectionsRoundTrip) {
    // The largest 32-bit id and a negative zero are edge values that a careless conversion would
    // change.
    const std::vector<ParamValue> values = {{7, 0.25}, {0xFFFFFFFFu, -0.0}};
    const std::vector<std::uint8_t> custom = {1, 2, 3};
    const auto persist = persist_one_entry();
    auto frame = write_state_frame(k_hash, values, custom, persist);
    ASSERT_TRUE(frame.has_value());
    auto recall = read_state_frame(*frame, k_hash);
    ASSERT_TRUE(recall.has_value());
    EXPECT_EQ(*recall, (Recall{values, custom, persist}));
    // Needed besides the comparison above, because -0.0 == 0.0 is true and a lost sign would go
    // unnoticed there.
    EXPECT_TRUE(std::signbit(recall->values[1].value));
}

TEST(StateFrame, FrameWithoutPersistedSectionIsAcceptedWithEmptyPersistedData) {
    auto bytes = full_frame();
    // Ends the frame right after the custom bytes, so even the length field of the persisted
    // section is gone. That differs from a section of length zero but reads the same.
    bytes.resize(k_full_custom_end);
    EXPECT_EQ(check(bytes), FrameOwner::ThisPlugin);
    auto recall = read_state_frame(bytes, k_hash);
    ASSERT_TRUE(recall.has_value());
    EXPECT_TRUE(recall->persist.empty());
    EXPECT_EQ(recall->custom, (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST(StateFrame, EveryShorterPrefixIsTruncatedExceptTheEndOfTheCustomBytes) {
    const auto bytes = full_frame();
    // Starts at 4 because fewer bytes than the magic are no frame at all, which is an answer and
    // not an error.
    for (std::size_t length = 4; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + length);
        auto result = check(prefix);
        // At 54 bytes the prefix is a complete frame without a persisted section; one byte more
        // begins a length field that is cut off, so 55 is truncated again.
        if (length == k_full_custom_end) {
            EXPECT_EQ(result, FrameOwner::ThisPlugin) << length;
        } else {
            EXPECT_EQ(result, std::unexpected(StateFrameError{K::Truncated})) << length;
            EXPECT_FALSE(read_state_frame(prefix, k_hash).has_value()) << length;
        }
    }
}

TEST(StateFrame, NonFramesAndOtherPluginsFramesAreToldApart) {
    auto foreign = full_frame();
    // Byte 8 is the first byte of the hash, after 4 bytes of magic and 4 of version. One flipped
    // bit is enough to make the frame foreign while its structure stays intact.
    foreign[8] ^= 1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FrameOwner owner;
    } cases[] = {
        {"empty", {}, FrameOwner::NotAFrame},
        {"three bytes of magic", Bytes{}.text("OAS").data, FrameOwner::NotAFrame},
        {"wrong magic", Bytes{}.text("OASX").u32(1).u64(k_hash).u32(0).u64(0).data, FrameOwner::NotAFrame},
        {"other plug-in", foreign, FrameOwner::OtherPlugin},
        {"this plug-in", full_frame(), FrameOwner::ThisPlugin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.bytes), c.owner) << c.name;
        // The check answers all three kinds with a value, but reading succeeds for this plug-in's
        // frames alone.
        EXPECT_EQ(read_state_frame(c.bytes, k_hash).has_value(), c.owner == FrameOwner::ThisPlugin) << c.name;
    }
}

// Limits are tested before the remaining bytes are counted: 65537 entries with no entry data give
// TooManyParameters, not Truncated, and a custom length of 0x4000001 gives CustomTooLarge. A cut
// inside the blob is InvalidPersist, whereas a cut in the frame around it is Truncated.
TEST(StateFrame, MalformedFramesReportTheirErrorKind) {
    const auto persist = persist_one_entry();
    // Wraps a blob in a frame with no entries and no custom bytes. The outer length always matches
    // the blob, so an error comes from the blob itself.
    auto with_persist = [](std::vector<std::uint8_t> blob) {
        return Bytes{}.head(k_hash, 0).u64(0).u64(blob.size()).raw(blob).data;
    };
    std::vector<std::uint8_t> oversized(k_max_frame_bytes + 1, 0);
    // The zero-filled buffer gets the magic so that it is taken for a frame and its size is the
    // reason for the refusal.
    std::memcpy(oversized.data(), "OAST", 4);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StateFrameError error;
    } cases[] = {
        {"over 64 MiB", oversized, {K::TooLarge}},
        {"version 2", Bytes{}.head(k_hash, 0, 2).u64(0).data, {K::UnknownVersion, 2}},
        {"version 0", Bytes{}.head(k_hash, 0, 0).u64(0).data, {K::UnknownVersion, 0}},
        {"65537 entries", Bytes{}.head(k_hash, 65537).data, {K::TooManyParameters}},
        {"custom length 0x4000001", Bytes{}.head(k_hash, 0).u64(0x4000001).data, {K::CustomTooLarge}},
        {"custom longer than the bytes", Bytes{}.head(k_hash, 0).u64(5).text("abc").data, {K::Truncated}},
        {"persisted length 0x4000001", Bytes{}.head(k_hash, 0).u64(0).u64(0x4000001).data, {K::PersistTooLarge}},
        {"persisted length above the bytes", Bytes{}.head(k_hash, 0).u64(0).u64(9).u32(0).data, {K::Truncated}},
        {"byte after the persisted section", Bytes{}.raw(full_frame()).raw({0}).data, {K::TrailingBytes}},
        {"byte after an empty persisted section",
         Bytes{}.head(k_hash, 0).u64(0).u64(0).raw({0}).data,
         {K::TrailingBytes}},
        {"blob of 3 bytes", with_persist({0, 0, 0}), {K::InvalidPersist}},
        {"blob with 65537 entries", with_persist(Bytes{}.u32(65537).data), {K::TooManyPersistEntries}},
        {"blob key length 65537", with_persist(Bytes{}.u32(1).u32(65537).data), {K::PersistKeyTooLarge}},
        {"blob key length field cut", with_persist(Bytes{}.u32(1).raw({1, 0}).data), {K::InvalidPersist}},
        {"blob key cut", with_persist(Bytes{}.u32(1).u32(4).text("ab").data), {K::InvalidPersist}},
        {"blob key not UTF-8", with_persist(Bytes{}.u32(1).u32(2).raw({0xC0, 0x80}).u32(0).data), {K::InvalidPersist}},
        {"blob value length field missing", with_persist(Bytes{}.u32(1).u32(1).text("k").data), {K::InvalidPersist}},
        {"blob value length over 64 MiB",
         with_persist(Bytes{}.u32(1).u32(1).text("k").u32(0x4000001).data),
         {K::InvalidPersist}},
        {"blob value cut", with_persist(Bytes{}.u32(1).u32(1).text("k").u32(3).raw({1}).data), {K::InvalidPersist}},
        {"blob announces two entries, holds one", with_persist(Bytes{}.u32(2).raw(persist).data), {K::InvalidPersist}},
        {"blob with a byte after its entries", with_persist(Bytes{}.raw(persist).raw({0}).data), {K::TrailingBytes}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.bytes), std::unexpected(c.error)) << c.name;
        EXPECT_FALSE(read_state_frame(c.bytes, k_hash).has_value()) << c.name;
    }
}

// No bytes at all means no persisted state and is valid, but one to three bytes cannot hold the
// entry count. The key limit is inclusive: 65536 passes here, 65537 is refused in the test above.
TEST(StateFrame, PersistedBlobCheck) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<StateFrameErrorKind> error;
    } cases[] = {
        {"empty", {}, std::nullopt},
        {"count 0", Bytes{}.u32(0).data, std::nullopt},
        {"one entry with empty key and value", Bytes{}.u32(1).u32(0).u32(0).data, std::nullopt},
        {"one byte", {0}, K::InvalidPersist},
        {"over 64 MiB", std::vector<std::uint8_t>(k_max_persist_bytes + 1, 0), K::PersistTooLarge},
        {"key length 65536 is allowed",
         Bytes{}.u32(1).u32(65536).raw(std::vector<std::uint8_t>(65536, 'k')).u32(0).data, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = check_persist_blob(c.bytes);
        if (c.error) {
            EXPECT_EQ(result, std::unexpected(StateFrameError{*c.error})) << c.name;
        } else {
            EXPECT_TRUE(result.has_value()) << c.name;
        }
    }
}

// Rows sit on both sides of the boundaries: U+10FFFF is accepted and the next code point refused,
// U+E000 is accepted and the surrogate U+D800 refused. Overlong forms fail because they would give
// one character several spellings.
TEST(StateFrame, KeysAreStrictUtf8) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool valid;
    } cases[] = {
        {"ascii", {'k', 'e', 'y'}, true},
        {"two-byte", {0xC3, 0xA9}, true},
        {"three-byte U+FFFF", {0xEF, 0xBF, 0xBF}, true},
        {"four-byte U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, true},
        {"U+E000 after the surrogates", {0xEE, 0x80, 0x80}, true},
        {"overlong two-byte", {0xC0, 0x80}, false},
        {"overlong C1", {0xC1, 0xBF}, false},
        {"overlong three-byte", {0xE0, 0x9F, 0xBF}, false},
        {"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, false},
        {"surrogate U+D800", {0xED, 0xA0, 0x80}, false},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        {"F5 lead", {0xF5, 0x80, 0x80, 0x80}, false},
        {"lone continuation", {0x80}, false},
        {"cut sequence", {0xE2, 0x82}, false},
        {"bad continuation", {0xC3, 0x28}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.valid) << c.name;
        // Uses the same bytes as the key of a one-entry blob with an empty value, so the blob
        // check must agree with is_valid_utf8 on every row.
        const auto blob = Bytes{}.u32(1).u32(static_cast<std::uint32_t>(c.bytes.size())).raw(c.bytes).u32(0).data;
        EXPECT_EQ(check_persist_blob(blob).has_value(), c.valid) << c.name;
    }
}

TEST(StateFrame, WriterRefusesWhatTheCheckWouldRefuse) {
    const std::vector<ParamValue> too_many(65537, ParamValue{1, 0.0});
    const std::vector<std::uint8_t> big_custom(k_max_custom_bytes + 1, 0);
    const std::vector<std::uint8_t> bad_blob = {1, 2, 3};
    const std::vector<std::uint8_t> big_key_blob = Bytes{}.u32(1).u32(65537).data;
    // Within the custom limit by itself, but with room for only 16 more bytes in a 64 MiB frame.
    // The header, ten entries and the custom length need 20 + 120 + 8, so the sum is what breaks
    // the limit.
    const std::vector<std::uint8_t> near_limit(k_max_custom_bytes - 16, 0);
    const struct {
        const char* name;
        // The spans only refer to the vectors declared above, which therefore have to outlive the
        // table.
        std::span<const ParamValue> values;
        std::span<const std::uint8_t> custom;
        std::span<const std::uint8_t> persist;
        StateFrameError error;
    } cases[] = {
        {"65537 entries", too_many, {}, {}, {K::TooManyParameters}},
        {"custom over 64 MiB", {}, big_custom, {}, {K::CustomTooLarge}},
        {"invalid blob", {}, {}, bad_blob, {K::InvalidPersist}},
        {"oversized key", {}, {}, big_key_blob, {K::PersistKeyTooLarge}},
        {"whole frame over 64 MiB", std::span(too_many).first(10), near_limit, {}, {K::TooLarge}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_state_frame(k_hash, c.values, c.custom, c.persist), std::unexpected(c.error)) << c.name;
    }
}

// UnknownVersion is the one shown with its number; TrailingBytes carries none in its text.
TEST(StateFrame, ErrorTextNamesTheVariant) {
    EXPECT_EQ(to_string(StateFrameError{K::TrailingBytes}), "TrailingBytes");
    EXPECT_EQ(to_string(StateFrameError{K::UnknownVersion, 2}), "UnknownVersion(2)");
    // Holds InvalidPreset to the number 10, so a renumbering of the error kinds is noticed.
    EXPECT_EQ(static_cast<int>(K::InvalidPreset), 10);
}

}  // namespace
}  // namespace quorl_state
