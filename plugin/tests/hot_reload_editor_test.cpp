// The development shell's editor exports: the editor over the shell's
// record, and an offscreen screenshot of it (builds with the editor).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/test_support/temp_dir.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/tests/kelvane_library.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/toolkit/editor.hpp"

using kelvane_testing::k_library;
using kelvane_testing::Library;

TEST(HotReloadExports, EditorAndScreenshotForTheShellsRecord) {
    if (k_library == nullptr) GTEST_SKIP() << "the plug-in library is not part of this build";
    const Library& library = Library::shared();
    ASSERT_TRUE(library.loaded()) << library.error();
    // decltype takes the signatures from the declarations without evaluating them, so the test
    // needs no link-time reference to either export and calls both through the looked-up pointers.
    struct {
        decltype(&talvo_build_editor) build_editor;
        decltype(&__talvo_screenshot) screenshot;
    } t{};
    std::string missing;
    library.find(t.build_editor, "talvo_build_editor", missing);
    library.find(t.screenshot, "__talvo_screenshot", missing);
    ASSERT_TRUE(missing.empty()) << "missing: " << missing;

    const auto params = quorl::QuorlParams::create();
    auto* record = reinterpret_cast<TalvoRecord*>(params.get());
    // Taken before the editor exists, so comparing it after the delete shows whether the editor
    // left a share of the parameters behind.
    const long uses = params.use_count();
    TalvoEditor* built = t.build_editor(record);
    ASSERT_NE(built, nullptr);
    auto* editor = reinterpret_cast<talvo::gui::Editor*>(built);
    const talvo::gui::EditorGeometry g = editor->geometry();
    EXPECT_EQ(g.design, (talvo::gui::Vec2{960, 600}));
    EXPECT_EQ(g.minimum, (talvo::gui::Vec2{760, 480}));
    EXPECT_EQ(g.maximum, (talvo::gui::Vec2{1600, 1000}));
    EXPECT_TRUE(g.resizable);
    // The caller owns the built editor and deletes it here, before the record is checked and used
    // again.
    delete editor;
    EXPECT_EQ(params.use_count(), uses) << "the editor only borrowed the record";
    EXPECT_EQ(t.build_editor(nullptr), nullptr);

    platform_testing::TempDir scratch("kelvane_hot_reload_");
    struct Case {
        double scale;
        int width, height;
    };
    // A scale of 0.0 renders at twice the 960 by 600 design size, giving 1920 by 1200; a scale of
    // 1.0 gives the design size itself.
    for (const Case c : {Case{0.0, 1920, 1200}, Case{1.0, 960, 600}}) {
        SCOPED_TRACE(c.scale);
        const std::string out = scratch / "nested/deeper/shot.png";
        // With the folders gone, the export has to create both levels itself, and the second pass
        // cannot read the image left by the first.
        std::filesystem::remove_all(platform_testing::utf8_path(scratch / "nested"));
        ASSERT_TRUE(t.screenshot(record, out.c_str(), c.scale));
        const auto image = talvo::gui::read_png(out);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
    }

    // A path that is not UTF-8: one line on standard error, nothing written.
    std::filesystem::remove_all(platform_testing::utf8_path(scratch / "nested"));
    const std::string bad = scratch / "bad\xff.png";
    // The name ends in the five bytes 0xff, '.', 'p', 'n', 'g', so size minus 5 is the index of
    // the invalid byte that the message must report.
    const std::size_t offset = bad.size() - 5;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(t.screenshot(record, bad.c_str(), 1.0));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[talvo] __talvo_screenshot: invalid UTF-8 in out_path: invalid byte at offset " +
                           std::to_string(offset) + "\n");
    // This holds only because the nested folder was removed just before the call.
    EXPECT_TRUE(std::filesystem::is_empty(platform_testing::utf8_path(scratch.path()))) << "nothing written";
    EXPECT_FALSE(t.screenshot(nullptr, "/tmp/x.png", 1.0));
}
