/*
 * Drives a one-slot frame mailbox from one or two threads, then checks the arithmetic of editor
 * sizes. A posted frame that nobody has taken is replaced by the next one, but its texture uploads
 * move into the newer frame; packets are therefore tagged by width and traced by texture id. The
 * sizing tests set a scale first and then ask how a wanted pixel size is adjusted to limits
 * multiplied by it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "talvo/gui/render/frame_mailbox.hpp"
#include "talvo/gui/toolkit/editor_sizing.hpp"

namespace talvo::gui {
namespace {

using namespace std::chrono_literals;

// The width acts as the frame's identity and each id becomes a 1 × 1 upload, so a test can tell
// which frame survived and which textures travelled with it.
FramePacket packet(int width, std::vector<std::uint32_t> textures) {
    FramePacket p;
    p.width_px = width;
    for (std::uint32_t t : textures) p.uploads.push_back({TextureId{t}, Image::filled(1, 1, {}), false});
    return p;
}

std::vector<std::uint32_t> ids(const FramePacket& p) {
    std::vector<std::uint32_t> out;
    for (const TextureUpload& u : p.uploads) out.push_back(u.id.value);
    return out;
}

TEST(FrameMailboxTest, NewestFrameReplacesUnrenderedOneButKeepsItsTextures) {
    FrameMailbox box;
    box.post(packet(1, {1, 2}));
    box.post(packet(2, {}));
    box.post(packet(3, {3}));
    auto p = box.take(0ms);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->width_px, 3);
    EXPECT_EQ(ids(*p), (std::vector<std::uint32_t>{1, 2, 3}));
    // Posts 2 and 3 each displaced an untaken frame: three posts and one take leave two
    // replacements.
    EXPECT_EQ(box.replaced_count(), 2u);
    EXPECT_FALSE(box.take(1ms).has_value()) << "the slot is empty after a take";
}

TEST(FrameMailboxTest, ClosingWakesTheTakerAndRefusesPosts) {
    FrameMailbox box;
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        box.close();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(box.take(10s).has_value());
    // The take may wait 10 s while the close comes after about 20 ms, so returning within 5 s
    // proves that closing ended the wait, not the timeout, even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    closer.join();
    box.post(packet(1, {1}));
    EXPECT_FALSE(box.take(0ms).has_value());
    EXPECT_TRUE(box.closed());
}

TEST(FrameMailboxTest, EveryTextureArrivesOnceAndInOrderAcrossThreads) {
    FrameMailbox box;
    constexpr std::uint32_t n = 2000;
    std::vector<std::uint32_t> seen;
    int last_width = 0;
    bool widths_increase = true;
    std::thread render([&] {
        // The loop counts textures, not frames, because several posts can merge into one taken
        // packet.
        while (seen.size() < n) {
            auto p = box.take(100ms);
            if (!p) continue;
            widths_increase = widths_increase && p->width_px > last_width;
            last_width = p->width_px;
            for (std::uint32_t id : ids(*p)) seen.push_back(id);
        }
    });
    for (std::uint32_t i = 1; i <= n; ++i) box.post(packet(int(i), {i}));
    // Joining first makes the render thread's writes to the plain variables visible here without a
    // lock.
    render.join();
    ASSERT_EQ(seen.size(), n);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], i + 1);
    EXPECT_TRUE(widths_increase) << "frames never go back in time";
}

TEST(EditorSizingTest, HostSizesAreClampedToTheLimitsTimesTheScale) {
    struct Case {
        double scale;
        PixelSize wanted;
        PixelSize adjusted;
    };
    // Each axis is clamped by itself. At 1.5 the minimum of 760 × 480 becomes 1140 × 720, which
    // lifts 1000 × 700 on both axes.
    const Case cases[] = {
        {1.0, {100, 100}, {760, 480}},   {1.0, {5000, 5000}, {1600, 1000}}, {1.0, {1000, 700}, {1000, 700}},
        {1.0, {100, 5000}, {760, 1000}}, {2.0, {100, 100}, {1520, 960}},    {2.0, {5000, 5000}, {3200, 2000}},
        {1.5, {1000, 700}, {1140, 720}}, {1.25, {0, 0}, {950, 600}},
    };
    for (const Case& c : cases) {
        EditorSizing sizing{EditorGeometry{}};
        ASSERT_TRUE(sizing.set_scale(c.scale));
        EXPECT_EQ(sizing.adjust(c.wanted), c.adjusted) << c.scale << " " << c.wanted.width << "x" << c.wanted.height;
    }
    EditorSizing sizing{EditorGeometry{}};
    ASSERT_TRUE(sizing.set_scale(1.5));
    EXPECT_EQ(sizing.design_pixels(), (PixelSize{1440, 900}));
}

TEST(EditorSizingTest, RefusedScaleChangesNothing) {
    EditorSizing sizing{EditorGeometry{}};
    ASSERT_TRUE(sizing.set_scale(2.0));
    // Starting from 2.0 rather than the default shows that a refused value neither lands nor
    // resets the scale. 0.1 and 100 are positive and finite, but out of range.
    for (double bad : {0.0, -1.0, 0.1, 100.0, std::nan(""), double(INFINITY)}) {
        EXPECT_FALSE(sizing.set_scale(bad)) << bad;
        EXPECT_EQ(sizing.scale(), 2.0);
    }
    EditorGeometry fixed;
    fixed.resizable = false;
    // 1200 × 800 lies within the limits, so a resizable editor would accept it.
    EXPECT_EQ(EditorSizing(fixed).adjust({1200, 800}), (PixelSize{960, 600})) << "a fixed editor keeps its size";
}

}  // namespace
}  // namespace talvo::gui
