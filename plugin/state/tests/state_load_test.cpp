/*
 * Checks the order in which load_state acts on its target and that a failed load leaves the target
 * as it was. A recording target notes the owner's generation at validation and again at restore,
 * which makes the commit between them visible. Diagnostics go to a temporary file and are compared
 * as text, since framing errors are the ones that print. The last test drives RecallOwner
 * directly, without a load.
 */
#include "plugin/state/state_load.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl_state {
namespace {

using testing::Bytes;
// The hash handed to load_state as the plug-in's own.
constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

// Records what the load does to it; refuses when told to.
class RecordingTarget final : public RecallTarget {
public:
    const std::shared_ptr<RecallOwner>& recall_owner() const noexcept override { return owner; }
    std::expected<void, RecallError> validate_recall(const Recall& recall) override {
        // Noted before the refusal below, so a refused recall still leaves a trace of having been
        // looked at.
        validated_at = owner->observe();
        validated = recall;
        if (refuse) return std::unexpected(RecallError{"refused by the record"});
        return {};
    }
    void restore_values(std::span<const ParamValue> values) noexcept override {
        restored.assign(values.begin(), values.end());
        // The owner is read at the moment of the call: 1 here means the commit came first, 0 would
        // mean the values were restored too early.
        generation_at_restore = *owner->observe();
    }

    std::shared_ptr<RecallOwner> owner = std::make_shared<RecallOwner>();
    bool refuse = false;
    std::optional<std::uint64_t> validated_at;
    std::optional<Recall> validated;
    std::vector<ParamValue> restored;
    std::uint64_t generation_at_restore = 0;
};

// Runs a load with its diagnostics captured.
struct Captured {
    std::expected<void, StateLoadError> result;
    std::string diagnostics;
};
Captured load_captured(const std::vector<std::uint8_t>& bytes, RecallTarget& target) {
    // load_state writes its messages to a C stream, so a temporary file stands in for the usual
    // output.
    std::FILE* sink = std::tmpfile();
    EXPECT_NE(sink, nullptr);
    Captured out{load_state(bytes, k_hash, target, sink), {}};
    // The position is at the end after writing, and C requires repositioning between writing and
    // reading the same stream.
    std::rewind(sink);
    // A line longer than the buffer arrives in several pieces, which are joined again by the
    // appending.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, sink) != nullptr) out.diagnostics += buffer;
    std::fclose(sink);
    return out;
}

TEST(StateLoad, ValidatesThenCommitsThenRestores) {
    RecordingTarget target;
    // The frame stops after the custom length and has no persisted section, which the reader
    // accepts.
    const auto frame = Bytes{}.head(k_hash, 2).u32(17).f64(-4.0).u32(99).f64(5.0).u64(0).data;
    auto loaded = load_captured(frame, target);
    ASSERT_TRUE(loaded.result.has_value()) << to_string(loaded.result.error());
    EXPECT_EQ(loaded.diagnostics, "");
    // Generation 0 at validation and 1 at restore prove the sequence of validate, commit, restore.
    EXPECT_EQ(target.validated_at, 0u);
    EXPECT_EQ(target.generation_at_restore, 1u);
    EXPECT_EQ(target.restored, (std::vector<ParamValue>{{17, -4.0}, {99, 5.0}}));
    EXPECT_FALSE(target.validated->custom.has_value());
}

TEST(StateLoad, RefusedLoadsChangeNothingAndSpeakOnlyAboutFraming) {
    // Ends without a persisted section. The trailing-bytes row must therefore add a zero length
    // first; a single extra byte would be read as a cut length field and give Truncated.
    const auto good = Bytes{}.head(k_hash, 1).u32(16).f64(1.0).u64(0).data;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Makes the target itself refuse a well-formed frame; its message is passed on in the
        // error and nothing is printed.
        bool record_refuses;
        StateLoadError error;
        std::string diagnostics;
    } cases[] = {
        {"version 2",
         Bytes{}.head(k_hash, 0, 2).data,
         false,
         {StateLoadErrorKind::Frame, {StateFrameErrorKind::UnknownVersion, 2}, {}},
         "talvo: state blob carries envelope version 2; this build reads version 1 - load failed\n"},
        {"trailing bytes",
         Bytes{}.raw(good).u64(0).raw({1}).data,
         false,
         {StateLoadErrorKind::Frame, {StateFrameErrorKind::TrailingBytes}, {}},
         "talvo: state blob failed bounded framing (TrailingBytes)\n"},
        {"truncated",
         Bytes{}.head(k_hash, 1).u32(16).data,
         false,
         {StateLoadErrorKind::Frame, {StateFrameErrorKind::Truncated}, {}},
         "talvo: state blob failed bounded framing (Truncated)\n"},
        {"not a frame", Bytes{}.text("{\"power\":1}").data, false, {StateLoadErrorKind::NotAFrame}, ""},
        {"other plug-in",
         Bytes{}.head(k_hash + 1, 1).u32(16).f64(1.0).u64(0).data,
         false,
         {StateLoadErrorKind::OtherPlugin},
         ""},
        {"record refuses", good, true, {StateLoadErrorKind::Refused, {}, "refused by the record"}, ""},
    };
    for (const auto& c : cases) {
        // A new target for each row, so the generation of 0 and the empty restored list below
        // cannot be leftovers of an earlier row.
        RecordingTarget target;
        target.refuse = c.record_refuses;
        auto loaded = load_captured(c.bytes, target);
        EXPECT_EQ(loaded.result, std::unexpected(c.error)) << c.name;
        EXPECT_EQ(loaded.diagnostics, c.diagnostics) << c.name;
        EXPECT_EQ(target.owner->observe(), 0u) << c.name;
        EXPECT_TRUE(target.restored.empty()) << c.name;
    }
}

TEST(StateLoad, RecallLimitsNameTheirMessage) {
    Recall recall;
    EXPECT_EQ(recall_limit_error(recall), std::nullopt);
    recall.values.assign(65537, ParamValue{16, 0.0});
    EXPECT_EQ(recall_limit_error(recall), "too many state parameters");
    // Each limit is broken alone: the previous excess is removed first, or its message could hide
    // the next one.
    recall.values.clear();
    recall.persist = {1, 2};
    EXPECT_EQ(recall_limit_error(recall), "invalid persisted-state framing");
    recall.persist.clear();
    recall.custom.emplace(k_max_custom_bytes + 1, 0);
    EXPECT_EQ(recall_limit_error(recall), "custom state exceeds ingress limit");
}

TEST(StateLoad, ErrorTexts) {
    EXPECT_EQ(to_string(StateLoadError{StateLoadErrorKind::Frame, {StateFrameErrorKind::UnknownVersion, 3}, {}}),
              "Frame(UnknownVersion(3))");
    EXPECT_EQ(to_string(StateLoadError{StateLoadErrorKind::OtherPlugin}), "OtherPlugin");
    // The same words that recall_limit_error returns, here wrapped by the type's name.
    EXPECT_EQ(to_string(RecallError{"too many state parameters"}), "RecallError(too many state parameters)");
}

TEST(RecallOwner, GenerationAdvancesOnCommitAndClosingHidesIt) {
    RecallOwner owner;
    EXPECT_EQ(owner.observe(), 0u);
    EXPECT_TRUE(owner.is_current_generation(0));
    EXPECT_EQ(owner.commit(), 1u);
    EXPECT_TRUE(owner.is_current_generation(1));
    EXPECT_FALSE(owner.is_current_generation(0));
    // The largest 64-bit value is tried as well, so a generation that was never handed out does
    // not count as current.
    EXPECT_FALSE(owner.is_current_generation(~std::uint64_t{0}));
    owner.close();
    EXPECT_EQ(owner.observe(), std::nullopt);
    // Generation 1 was current until the close; afterwards observe gives nothing and even the last
    // number is refused.
    EXPECT_FALSE(owner.is_current_generation(1));
}

}  // namespace
}  // namespace quorl_state
