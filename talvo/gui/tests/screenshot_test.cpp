/*
 * Renders a small editor scene to a PNG and judges it by reading the file back and sampling pixels
 * at logical positions times the scale. The fixture names a folder for the process and removes it
 * after each test, but does not create it, so the first test also covers folder creation. The
 * second test checks how scales are corrected and how bad paths are refused, using the editor's
 * frame count to show that nothing was painted.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/screenshot.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace talvo::gui {
namespace {

// Paints the same kind of scene as the window tests, in logical units.
class SceneEditor final : public Editor {
public:
    void frame(Ui& ui, const HostContext&) override {
        // Counted so that tests can tell how often a screenshot ran the editor, including not at
        // all.
        ++frames;
        Painter& p = ui.painter();
        p.fill_rect(ui.area(), 0, Rgba::opaque(20, 40, 60));
        p.fill_rect({{100, 100}, {200, 150}}, 0, Rgba::opaque(255, 255, 255));
        p.glow({{150, 300}, 10, 50, Rgba::opaque(164, 221, 242)});
        p.stroke_rect({{400, 100}, {500, 200}}, 0, {4.0f, Rgba::opaque(255, 255, 255), StrokePlacement::Inside});
    }
    int frames = 0;
};

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        // Only the path is built here; a test that needs the folder beforehand must create it.
        dir_ = std::filesystem::temp_directory_path() / ("talvo_gui_shot_" + std::to_string(::getpid()));
    }
    void TearDown() override {
        // The variable counts as set whatever its value, even an empty one, and then leaves the
        // images for a person to look at.
        if (!std::getenv("TALVO_GUI_KEEP_PNG")) std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(ScreenshotTest, RendersTheEditorAtTheScaleIntoANewFolder) {
    SceneEditor editor;
    const std::string path = (dir_ / "nested" / "shot.png").string();
    auto r = write_screenshot(editor, HostContext(), 2.0, path);
    ASSERT_TRUE(r.has_value()) << to_string(r.error());
    // One screenshot runs the editor for two frames, not one.
    EXPECT_EQ(editor.frames, 2);
    auto img = read_png(path);
    ASSERT_TRUE(img.has_value());
    // At scale 2 this makes the editor 960 × 600 in logical units.
    ASSERT_EQ(img->width, 1920);
    ASSERT_EQ(img->height, 1200);
    // Logical (150, 125) lands on pixel (300, 250) at scale 2.
    EXPECT_EQ(img->at(300, 250), Rgba::opaque(255, 255, 255));
    EXPECT_EQ(img->at(5, 5), Rgba::opaque(20, 40, 60));
    // The sample lies 20 units right of the glow's centre at (150, 300). The background's blue is
    // 60, so the glow must more than double it there.
    EXPECT_GT(img->at(2 * 170, 2 * 300).b, 60 + 60) << "the glow brightens the background";
    // A 4-unit inside stroke at scale 2 covers pixels 800..807 of the left edge.
    EXPECT_EQ(img->at(800, 300), Rgba::opaque(255, 255, 255));
    EXPECT_EQ(img->at(807, 300), Rgba::opaque(255, 255, 255));
    // With the stroke placed inside, its 8 pixels end at 807 and nothing spills over to 799; both
    // neighbours show plain background.
    EXPECT_EQ(img->at(809, 300), Rgba::opaque(20, 40, 60));
    EXPECT_EQ(img->at(799, 300), Rgba::opaque(20, 40, 60));
}

TEST_F(ScreenshotTest, ScaleFallsBackToTwoAndBadPathsAreRefused) {
    // Zero, negative and non-finite scales become 2. Other values are kept within 0.25 to 8, so
    // 100 gives 8 and 0.01 gives 0.25.
    const std::pair<double, double> scales[] = {{0.0, 2.0}, {-1.0, 2.0},  {std::nan(""), 2.0}, {INFINITY, 2.0},
                                                {1.5, 1.5}, {100.0, 8.0}, {0.01, 0.25}};
    for (auto [in, out] : scales) EXPECT_EQ(screenshot_scale(in), out) << in;

    SceneEditor editor;
    struct Case {
        std::string path;
        ScreenshotError::Kind kind;
    };
    std::filesystem::create_directories(dir_);
    // A regular file sits where the third case needs a folder, so creating that folder must fail.
    const std::string file_as_folder = (dir_ / "file").string();
    ASSERT_TRUE(write_png(file_as_folder, Image::filled(1, 1, {})).has_value());
    // The byte 0xFF cannot occur in UTF-8, which makes the second path invalid although its folder
    // exists.
    const Case cases[] = {
        {"", ScreenshotError::Kind::InvalidPath},
        {dir_.string() + "/bad\xFF.png", ScreenshotError::Kind::InvalidPath},
        {file_as_folder + "/shot.png", ScreenshotError::Kind::CannotCreateFolder},
    };
    for (const Case& c : cases) {
        auto r = write_screenshot(editor, HostContext(), 1.0, c.path);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error().kind, c.kind) << c.path;
    }
    EXPECT_EQ(editor.frames, 0) << "refused before the editor ran";
}

}  // namespace
}  // namespace talvo::gui
