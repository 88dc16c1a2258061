/*
 * Checks the editor's four images along their whole path: the embedded PNG bytes, the generator
 * that draws them, and the textures registered with a GUI context. One table of assets drives the
 * first two tests, so a new image needs a row there and in the list of expected levels. The
 * loading tests count decodes as differences of images_decoded, because that counter runs on
 * through the whole process and other tests may have moved it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "assets/embedded/kelvane_foot_up.hpp"
#include "assets/embedded/kelvane_lamp_off.hpp"
#include "assets/embedded/kelvane_lamp_on.hpp"
#include "assets/embedded/kelvane_plate.hpp"
#include "platform/process/child_process.hpp"
#include "plugin/editor/art.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"
#include "talvo/gui/png_writer.hpp"

namespace quorl::editor {
namespace {

namespace tg = talvo::gui;

// One embedded image with what the tests expect of it. A size of 0 marks the plate, whose two
// sides are checked separately.
struct Asset {
    const char* file;
    std::span<const std::uint8_t> bytes;
    int size;         // square images give one side; the plate is 1920 × 1200
    int colour_type;  // in the PNG header
};
std::vector<Asset> assets() {
    return {{"plate.png", quorl_assets::kelvane_plate(), 0, 2},
            {"lamp-on.png", quorl_assets::kelvane_lamp_on(), 64, 6},
            {"lamp-off.png", quorl_assets::kelvane_lamp_off(), 64, 6},
            {"foot-up.png", quorl_assets::kelvane_foot_up(), 288, 6}};
}

TEST(KelvaneArtTest, AssetsHaveTheirSizesKindsAndTransparency) {
    for (const Asset& a : assets()) {
        // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together. The
        // fixed offsets read below lie inside them: 24 is the bit depth, 25 the colour type (2 is
        // RGB, 6 is RGB with alpha) and 28 the interlace method. The assertion keeps those reads
        // in bounds.
        ASSERT_GT(a.bytes.size(), 33u) << a.file;
        EXPECT_EQ(a.bytes[24], 8) << a.file << ": 8 bits per sample";
        EXPECT_EQ(a.bytes[25], a.colour_type) << a.file;
        EXPECT_EQ(a.bytes[28], 0) << a.file << ": not interlaced";
        auto image = tg::decode_png(a.bytes);
        ASSERT_TRUE(image.has_value()) << a.file;
        if (a.size == 0) {
            EXPECT_EQ(image->width, 1920);
            EXPECT_EQ(image->height, 1200);
            bool opaque = true;
            // Pixels are four bytes, RGBA, so starting at 3 and stepping by 4 visits the alpha
            // bytes alone.
            for (std::size_t i = 3; i < image->rgba.size(); i += 4) opaque &= image->rgba[i] == 255;
            EXPECT_TRUE(opaque) << "the plate is fully opaque";
            continue;
        }
        EXPECT_EQ(image->width, a.size) << a.file;
        EXPECT_EQ(image->height, a.size) << a.file;
        // For a side of 64 the corners use 0 and 63, and the centre is pixel 32.
        const int last = a.size - 1, centre = a.size / 2;
        for (auto [x, y] : {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last}, std::pair{last, last}})
            EXPECT_EQ(image->at(x, y).a, 0) << a.file << " corner " << x << "," << y;
        EXPECT_EQ(image->at(centre, centre).a, 255) << a.file << " centre";
    }
}

// Runs the generator into a temporary folder, then compares three copies of each image: freshly
// generated, committed and embedded. The comparison is on decoded pixels, so a PNG that is merely
// compressed differently still passes.
TEST(KelvaneArtTest, TheGeneratorDrawsTheCommittedPixels) {
    testing::TempFolder folder("art");
    const std::vector<std::string> argv = {KELVANE_ART_TOOL, folder.path().string()};
    platform::ChildOptions options;
    // A generator that hangs fails the test after two minutes instead of blocking the run.
    options.deadline = std::chrono::seconds(120);
    auto run = platform::run_captured(argv, options);
    ASSERT_TRUE(run.has_value()) << platform::to_string(run.error());
    for (const Asset& a : assets()) {
        auto committed = tg::read_png(std::string(KELVANE_ART_DIR) + "/" + a.file);
        auto generated = tg::read_png((folder.path() / a.file).string());
        ASSERT_TRUE(committed.has_value()) << a.file;
        ASSERT_TRUE(generated.has_value()) << a.file;
        EXPECT_EQ(generated->width, committed->width) << a.file;
        EXPECT_EQ(generated->height, committed->height) << a.file;
        EXPECT_TRUE(generated->rgba == committed->rgba) << a.file << " differs from the generator's pixels";
        auto embedded = tg::decode_png(a.bytes);
        ASSERT_TRUE(embedded.has_value()) << a.file;
        EXPECT_TRUE(embedded->rgba == committed->rgba) << a.file << ": the embedded copy is stale";
    }
}

TEST(KelvaneArtTest, ArtIsLoadedOncePerContextInHalfAndFullSize) {
    tg::GuiContext context;
    // Taken before the first call to art, so that later differences cover this test's decodes
    // alone.
    const std::uint64_t before = images_decoded();
    const std::shared_ptr<const Art> first = art(context);
    const std::uint64_t decoded = images_decoded() - before;
    EXPECT_TRUE(decoded == 4 || decoded == 0) << "the four images, unless this process has them already";
    const std::shared_ptr<const Art> second = art(context);
    EXPECT_EQ(second.get(), first.get()) << "the same set";
    EXPECT_EQ(images_decoded() - before, decoded) << "nothing decoded again";

    struct Expected {
        const char* name;
        const Level* level;
        int half, full;
    };
    std::map<std::uint32_t, int> registered_widths;
    // Taking the uploads gives what the context was asked to register so far. Removals carry no
    // new texture and are skipped.
    for (const tg::TextureUpload& u : context.take_texture_uploads())
        if (!u.remove) registered_widths[u.id.value] = u.image.width;
    for (const Expected& e :
         {Expected{"plate", &first->plate, 960, 1920}, Expected{"lamp-on", &first->lamp_on, 32, 64},
          Expected{"lamp-off", &first->lamp_off, 32, 64}, Expected{"foot-up", &first->foot_up, 144, 288}}) {
        ASSERT_EQ(e.level->textures.size(), 2u) << e.name;
        const LevelTexture& half = e.level->textures[0];
        const LevelTexture& full = e.level->textures[1];
        EXPECT_EQ(half.width, e.half) << e.name;
        EXPECT_EQ(full.width, e.full) << e.name;
        EXPECT_EQ(half.name, "kelvane-" + std::string(e.name) + "-0-half");
        EXPECT_EQ(full.name, "kelvane-" + std::string(e.name) + "-0-full");
        // An id that was not uploaded reads as width 0 from the map, so a missing upload fails
        // here too.
        EXPECT_EQ(registered_widths[half.id.value], e.half) << e.name << " uploaded";
        EXPECT_EQ(registered_widths[full.id.value], e.full) << e.name << " uploaded";
    }
    // The plate's half size is 960 wide. A drawn width of 960.4 still takes it, while 960.6 takes
    // the full size, so a small rounding excess does not switch textures.
    EXPECT_EQ(first->plate.pick(960.4f), first->plate.textures[0].id);
    EXPECT_EQ(first->plate.pick(960.6f), first->plate.textures[1].id);

    tg::GuiContext other;
    const std::shared_ptr<const Art> others = art(other);
    EXPECT_NE(others.get(), first.get()) << "another context registers its own textures";
    EXPECT_EQ(others->plate.textures[1].width, 1920);
    // Four images in two sizes each make eight uploads.
    EXPECT_EQ(other.take_texture_uploads().size(), 8u);
    EXPECT_EQ(images_decoded() - before, decoded) << "from the process's decoded images";
}

// Calls the loader directly, past the shared set that art hands out, so exactly one decode is
// expected even when the process has the lamp already.
TEST(KelvaneArtTest, LevelLoadDecodesAndRegistersBothSizes) {
    tg::GuiContext context;
    const std::uint64_t before = images_decoded();
    const Level level = Level::load(context, "lamp-on", quorl_assets::kelvane_lamp_on());
    EXPECT_EQ(images_decoded() - before, 1u);
    ASSERT_EQ(level.textures.size(), 2u);
    EXPECT_EQ(level.textures[0].width, 32);
    EXPECT_EQ(level.textures[1].width, 64);
    EXPECT_EQ(level.pick(31.0f), level.textures[0].id);
    EXPECT_EQ(level.pick(40.0f), level.textures[1].id);
}

}  // namespace
}  // namespace quorl::editor
