/*
 * Checks that state bytes survive host streams that move data in small pieces, that stream
 * failures come back as typed errors, and which bus layouts are accepted. The stream tests pair
 * read_stream and write_stream with a MemoryStream whose piece sizes and failures are set
 * beforehand, or with an endless source that only the size cap can stop. The bus test is a table
 * of input and output arrangements with the channel count expected for each.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "talvo/vst3/bus_rules.hpp"
#include "talvo/vst3/stream_io.hpp"
#include "talvo/vst3/tests/test_streams.hpp"

namespace talvo::vst3 {
namespace {

using testing::MemoryStream;

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, with index 36 giving 255 and index 37
// wrapping to 6. As 7 is odd, the pattern repeats only after 256 bytes, so a lost, doubled or
// swapped piece shows up as a mismatch.
std::vector<std::uint8_t> ramp(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Hands out zeros forever, in full pieces.
class EndlessStream final : public IBStream {
public:
    // Running total of bytes handed out, which shows how far a reader went before giving up.
    std::size_t delivered = 0;
    tresult queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult read(void* buffer, int32 n, int32* got) override {
        std::memset(buffer, 0, static_cast<std::size_t>(n));
        delivered += static_cast<std::size_t>(n);
        *got = n;
        return kResultOk;
    }
    tresult write(void*, int32, int32*) override { return kResultFalse; }
    tresult seek(int64, int32, int64*) override { return kResultFalse; }
    tresult tell(int64*) override { return kResultFalse; }
};

TEST(Vst3StreamRead, ShortReadsDeliverEveryByte) {
    // The pieces range from a single byte to more than the largest size. With 7, a 4096-byte state
    // ends on a piece of 1 byte, as 585 * 7 is 4095. Size 0 must give an empty vector, not an
    // error.
    for (const std::int32_t piece : {1, 7, 4096, 1 << 20}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{72}, std::size_t{4096}, std::size_t{10000}}) {
            MemoryStream stream(ramp(size), piece);
            const auto bytes = read_stream(&stream);
            ASSERT_TRUE(bytes.has_value()) << piece << "/" << size;
            EXPECT_EQ(*bytes, ramp(size)) << piece << "/" << size;
        }
    }
}

TEST(Vst3StreamRead, RefusesFailuresAndOversizedStates) {
    EXPECT_EQ(read_stream(nullptr).error().kind, StreamErrorKind::NullStream);

    MemoryStream failing(ramp(100));
    failing.read_failure = kInternalError;
    EXPECT_EQ(read_stream(&failing).error(), (StreamError{StreamErrorKind::ReadFailed, kInternalError}));

    // Exactly at the cap is fine, one byte over is refused.
    MemoryStream at_cap(ramp(1000), 300);
    EXPECT_EQ(read_stream(&at_cap, 1000)->size(), 1000u);
    MemoryStream over_cap(ramp(1001), 300);
    EXPECT_EQ(read_stream(&over_cap, 1000).error().kind, StreamErrorKind::TooLarge);

    // A stream that never ends stops right after the 64 MiB cap.
    EndlessStream endless;
    EXPECT_EQ(read_stream(&endless).error().kind, StreamErrorKind::TooLarge);
    // The bound allows one piece beyond the cap, because a reader may notice the excess only after
    // receiving it.
    EXPECT_LE(endless.delivered, k_max_state_bytes + k_stream_piece_bytes);
    EXPECT_EQ(to_string(StreamError{StreamErrorKind::TooLarge, kResultOk}), "TooLarge { result: 0 }");
}

TEST(Vst3StreamWrite, PartialWritesContinueAndFailuresAreReported) {
    MemoryStream sink;
    // 72 bytes at 5 per call need fourteen full writes and one of 2 bytes, so the writer must move
    // on by the count actually taken.
    sink.write_piece = 5;
    const auto data = ramp(72);
    ASSERT_TRUE(write_stream(&sink, data).has_value());
    EXPECT_EQ(sink.bytes_, data);

    MemoryStream refusing;
    refusing.write_failure = kResultFalse;
    EXPECT_EQ(write_stream(&refusing, data).error(), (StreamError{StreamErrorKind::WriteFailed, kResultFalse}));
    MemoryStream stuck;
    // This sink reports success but takes nothing. The writer must treat that as a failure, or it
    // would repeat the same call forever. Empty data still succeeds, since no byte has to be
    // placed.
    stuck.write_piece = 0;
    EXPECT_EQ(write_stream(&stuck, data).error().kind, StreamErrorKind::WriteFailed);
    EXPECT_TRUE(write_stream(&stuck, {}).has_value());
}

TEST(Vst3BusRules, AcceptsEqualStereoOrMonoPairsOnly) {
    // Used on both sides below to show that equal arrangements are not enough to be accepted.
    const SpeakerArrangement surround = 0x3F;
    struct Case {
        std::vector<SpeakerArrangement> in, out;
        std::optional<std::int32_t> channels;
    };
    const Case cases[] = {
        {{kSpeakerStereo}, {kSpeakerStereo}, 2},
        {{kSpeakerMono}, {kSpeakerMono}, 1},
        {{kSpeakerMono}, {kSpeakerStereo}, std::nullopt},
        {{kSpeakerStereo}, {kSpeakerMono}, std::nullopt},
        {{surround}, {surround}, std::nullopt},
        {{}, {kSpeakerStereo}, std::nullopt},
        {{kSpeakerStereo, kSpeakerStereo}, {kSpeakerStereo}, std::nullopt},
        {{kSpeakerStereo}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accepted_channels(c.in, c.out), c.channels) << c.in.size() << " in, " << c.out.size() << " out";
    }
    EXPECT_EQ(arrangement_for(1), kSpeakerMono);
    EXPECT_EQ(arrangement_for(2), kSpeakerStereo);
    EXPECT_EQ(arrangement_for(3), std::nullopt);
}

}  // namespace
}  // namespace talvo::vst3
