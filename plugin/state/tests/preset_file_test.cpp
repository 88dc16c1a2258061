/*
 * Holds the preset format to one byte layout and pins the rules for the names and URIs around it.
 * Presets are assembled by hand as the TRPS magic, a version, length-prefixed metadata text and a
 * length-prefixed plug-in state. Those bytes go into check_preset, and the output of write_preset
 * is compared with them before it goes back through check_preset and parse_preset. The rest is
 * tables of inputs and expected results, with a row's name or input printed when it fails.
 */
#include "plugin/state/preset_file.hpp"

#include <gtest/gtest.h>

#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl_state {
namespace {

using testing::Bytes;
using K = StateFrameErrorKind;
// The hash that check_preset is given as this plug-in's own; frames built with k_hash + 1 belong
// to some other plug-in.
constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

// A small valid state frame: one parameter entry (103 at -5), then two zero lengths for empty
// custom and persisted sections.
std::vector<std::uint8_t> frame_of(std::uint64_t hash) {
    return Bytes{}.head(hash, 1).u32(103).f64(-5).u64(0).u64(0).data;
}

// A preset with the given metadata text and state bytes, assembled by hand.
std::vector<std::uint8_t> preset(std::string_view metadata, const std::vector<std::uint8_t>& state) {
    // The length fields differ in width: 32 bits for the metadata, 64 bits for the state. With
    // empty metadata the state starts at byte 20, after 4 + 4 + 4 + 8 bytes.
    return Bytes{}
        .text("TRPS")
        .u32(1)
        .u32(static_cast<std::uint32_t>(metadata.size()))
        .text(metadata)
        .u64(state.size())
        .raw(state)
        .data;
}

// A line splits at its first equals sign, so "comment=c=d" yields "c=d". Keys must match exactly:
// in the last row " name" and "name " are unknown keys, which leaves " y " from the third line,
// spaces included. Bad lines are skipped without an error.
TEST(PresetFile, MetadataLines) {
    const struct {
        const char* name;
        std::string_view text;
        PresetMetadata metadata;
    } cases[] = {
        {"all keys",
         "uuid=u-1\nname=Low\ncategory=Drop\nauthor=A\ncomment=c=d\ntags=x,y\ndefault=1\n",
         {"u-1", "Low", "Drop", "A", "c=d", {"x", "y"}, true}},
        {"CRLF lines", "uuid=u-1\r\nname=Low\r\n", {"u-1", "Low", "", "", "", {}, false}},
        {"only one CR is dropped", "name=Low\r\r\n", {"", "Low\r", "", "", "", {}, false}},
        {"last line without LF counts", "name=Low", {"", "Low", "", "", "", {}, false}},
        {"tags keep spaces, drop empty pieces", "tags=a,, b,", {"", "", "", "", "", {"a", " b"}, false}},
        {"default true is false", "default=true", {}},
        {"case matters", "Name=x\nUUID=y", {}},
        {"later lines win", "name=a\nname=b\ntags=x\ntags=", {"", "b", "", "", "", {}, false}},
        {"no key, no equals sign", "just text\n=v\n", {}},
        {"no trimming", " name=x\nname = z\nname= y ", {"", " y ", "", "", "", {}, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_preset_metadata(c.text), c.metadata) << c.name;
}

// A preset check is not an ownership check: a foreign frame, or state bytes that are no frame at
// all, still pass. Errors found inside a frame of this plug-in come back unchanged, down to the
// version number 3 in the last row.
TEST(PresetFile, CheckInItsOrder) {
    const auto ours = frame_of(k_hash);
    // One byte over the metadata limit of 262144, with the text really present, so the refusal is
    // not about missing bytes.
    std::vector<std::uint8_t> long_metadata = preset(std::string(262145, 'a'), ours);
    auto bad_version = preset("", ours);
    // Byte 4 is the first byte of the version field, right after the four magic bytes.
    bad_version[4] = 2;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Empty means the check must succeed. The row with a state length of 0x4000001 has no
        // state bytes behind it and still expects TooLarge, so the limit is tested before the
        // length is compared with what is left.
        std::optional<StateFrameError> error;
    } cases[] = {
        {"valid", preset("name=x\n", ours), std::nullopt},
        {"another plug-in's state passes the check", preset("", frame_of(k_hash + 1)), std::nullopt},
        {"state that is no frame passes the check", preset("", {1, 2, 3, 4, 5}), std::nullopt},
        {"empty", {}, StateFrameError{K::InvalidPreset}},
        {"wrong magic", Bytes{}.text("TRPX").u32(1).u32(0).u64(0).data, StateFrameError{K::InvalidPreset}},
        {"version 2", bad_version, StateFrameError{K::InvalidPreset}},
        {"metadata of 262145 bytes", long_metadata, StateFrameError{K::InvalidPreset}},
        {"metadata cut", Bytes{}.text("TRPS").u32(1).u32(9).text("name").data, StateFrameError{K::InvalidPreset}},
        {"metadata not UTF-8", preset("name=\xC0\x80", ours), StateFrameError{K::InvalidPreset}},
        {"state length missing", Bytes{}.text("TRPS").u32(1).u32(0).u32(0).data, StateFrameError{K::InvalidPreset}},
        {"state length 64 MiB + 1", Bytes{}.text("TRPS").u32(1).u32(0).u64(0x4000001).data,
         StateFrameError{K::TooLarge}},
        {"state cut", Bytes{}.text("TRPS").u32(1).u32(0).u64(ours.size() + 1).raw(ours).data,
         StateFrameError{K::InvalidPreset}},
        {"one byte after the state", Bytes{}.raw(preset("", ours)).raw({0}).data, StateFrameError{K::TrailingBytes}},
        {"frame errors pass through", preset("", Bytes{}.head(k_hash, 0, 3).data),
         StateFrameError{K::UnknownVersion, 3}},
    };
    for (const auto& c : cases) {
        auto result = check_preset(c.bytes, k_hash);
        if (c.error) {
            EXPECT_EQ(result, std::unexpected(*c.error)) << c.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(result.has_value()) << c.name << " " << to_string(result.error());
        }
    }
}

TEST(PresetFile, WrittenPresetParsesBack) {
    // The line breaks in the name and the comment are deliberate: the format has one entry per
    // line, so a kept LF would cut the value short when read back.
    const PresetMetadata metadata{"9f0c", "Drop D\r\n", "Tunings", "", "down\na step", {"metal", "drop"}, true};
    const auto state = frame_of(k_hash);
    auto bytes = write_preset(metadata, state);
    ASSERT_TRUE(bytes);
    // CR and LF are removed without a space in their place, which turns "down\na step" into "downa
    // step". The empty author gets no line.
    EXPECT_EQ(
        *bytes,
        preset("uuid=9f0c\nname=Drop D\ncategory=Tunings\ncomment=downa step\ntags=metal,drop\ndefault=1\n", state));
    ASSERT_TRUE(check_preset(*bytes, k_hash));
    auto parsed = parse_preset(*bytes);
    ASSERT_TRUE(parsed);
    // The comparison is with the cleaned metadata, not the input, because the removed line breaks
    // cannot come back.
    EXPECT_EQ(parsed->metadata,
              (PresetMetadata{"9f0c", "Drop D", "Tunings", "", "downa step", {"metal", "drop"}, true}));
    EXPECT_EQ(parsed->state, state);
    // The comment alone fills the 262144 bytes, and "comment=" adds 8 more, so the writer refuses
    // metadata that the check would not accept.
    EXPECT_EQ(write_preset(PresetMetadata{.comment = std::string(262144, 'c')}, state),
              std::unexpected(StateFrameError{K::InvalidPreset}));
}

// A run of unsafe characters becomes a single hyphen: the seven between a and b give "a-b".
// Spaces, dots and hyphens are trimmed from the ends, so input made up of unsafe characters alone
// ends up empty.
TEST(PresetFile, SafeNamesAndUris) {
    const struct {
        std::string_view in;
        std::string_view out;
    } names[] = {
        {"Vantrel Audio", "Vantrel Audio"},
        {"a/b\\c", "a-b-c"},
        {"a<>:\"|?*b", "a-b"},
        {"tab\there", "tab-here"},
        {"x\xC2\x85\xC2\x9Fy", "x-y"},  // U+0085 and U+009F
        {"  .-The Quorl-. ", "The Quorl"},
        {"\xC2\xA0Name\xE3\x80\x80", "Name"},  // no-break space and ideographic space trimmed
        {"é", "é"},
        {"???", ""},
    };
    for (const auto& n : names) EXPECT_EQ(safe_name(n.in), n.out) << n.in;

    EXPECT_EQ(preset_uri("Vantrel Audio", "The Quorl", "9f0c"), "talvo-preset://Vantrel Audio/The Quorl/9f0c");
    const struct {
        std::string_view uri;
        std::optional<PresetUri> parts;
    } uris[] = {
        {"talvo-preset://Vantrel Audio/The Quorl/9f0c", PresetUri{"Vantrel Audio", "The Quorl", "9f0c"}},
        {"talvo-preset://a/b", std::nullopt},
        {"talvo-preset://a/b/c/d", std::nullopt},
        {"talvo-preset://a//c", std::nullopt},
        {"talvo-preset://a/b/", std::nullopt},
        {"file://a/b/c", std::nullopt},
    };
    // A URI is accepted with exactly three non-empty parts after the scheme; two parts, four parts
    // or an empty middle or last part give no result.
    for (const auto& u : uris) EXPECT_EQ(read_preset_uri(u.uri), u.parts) << u.uri;
}

}  // namespace
}  // namespace quorl_state
