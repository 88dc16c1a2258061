/*
 * Runs editors without a window against a temporary settings folder and a fake desktop source, and
 * checks the flags, geometry, style and pixels that result. The flags have two origins: the
 * settings file, read while the editor is created, and the OsQuery answer, which is published from
 * another thread and reaches a session only inside a frame. So a flag test sets up the file and
 * the query first, then creates the editor, lets the answer arrive and runs a frame before it
 * compares. A toggle stores both flags, after which the desktop's answer is ignored. The rendering
 * tests run two frames because the editor's fonts are not ready in the first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "plugin/editor/editor.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/screenshot.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace quorl::editor {
namespace {

namespace fs = std::filesystem;
namespace tg = talvo::gui;
using testing::HeldSource;
using testing::read_file;
using testing::TempFolder;
using testing::wait_for_answer;
using testing::write_file;

// Runs editor frames headless, as the GUI host would.
class FrameRunner {
public:
    // Each call moves the clock on by 1/60 s, so the editor sees time advance as at 60 frames a
    // second. One runner can drive several editors in turn, since only the Ui and the clock are
    // kept here.
    void frame(tg::Editor& editor) {
        time_ += 1.0 / 60.0;
        ui_.begin_frame({{960, 600}, 1.0f, time_, {}});
        editor.frame(ui_, tg::HostContext());
        ui_.end_frame(tg::Rgba::opaque(0, 0, 0));
    }

private:
    // Must stay above ui_: members are built in declaration order, and ui_ is constructed from
    // this context.
    tg::GuiContext context_;
    tg::Ui ui_{context_};
    double time_ = 1.0;
};

// The order is high contrast, then reduced motion, so {true, false} means high contrast alone. The
// defaulted comparison lets one EXPECT_EQ check both.
struct Flags {
    bool high_contrast;
    bool reduced_motion;
    friend bool operator==(const Flags&, const Flags&) = default;
};
// Reads the session directly and runs no frame, so a test can look at the flags before and after a
// frame applies an answer.
Flags flags_of(const KelvaneEditor& editor) {
    return {editor.session().high_contrast, editor.session().reduced_motion};
}

// A user's settings folder and a desktop whose answer the test controls.
class EditorCreationTest : public ::testing::Test {
protected:
    // Only the config home is filled in, which places the settings file below the temporary
    // folder.
    ViewEnvironment environment() const {
        ViewEnvironment env;
        env.xdg_config_home = folder_.path().string();
        return env;
    }
    // The dereference relies on environment() naming a folder; with an empty environment an editor
    // has no settings path at all.
    fs::path settings_file() const { return *prefs::default_path(environment()); }
    // Callers pass just the flag lines, each with its newline; a flag left out of the body counts
    // as not set by the file.
    void write_settings(std::string_view body) { write_file(settings_file(), "kelvane-view v1\n" + std::string(body)); }
    // The query is passed by reference, and the tests declare it before the editor so that the
    // editor is destroyed first.
    std::unique_ptr<KelvaneEditor> create_editor(OsQuery& os) {
        return create(QuorlParams::create(), environment(), os);
    }

    TempFolder folder_{"creation"};
    FrameRunner runner_;
};

TEST_F(EditorCreationTest, AFileWithBothFlagsStartsNoQuery) {
    write_settings("high_contrast=1\nreduced_motion=1\n");
    // The desktop would say off for both, the opposite of the file, and would answer without being
    // held. A flag taken from the wrong place would therefore show.
    auto source = std::make_shared<HeldSource>(ViewPrefs{false, false}, false);
    std::atomic<int> starts{0};
    OsQuery os(source, testing::counting_starter(starts));
    auto editor = create_editor(os);
    EXPECT_EQ(flags_of(*editor), (Flags{true, true}));
    EXPECT_FALSE(editor->session().os_pending);
    runner_.frame(*editor);
    EXPECT_EQ(flags_of(*editor), (Flags{true, true})) << "the first frame paints with the file's flags";
    // The two counters differ: starts counts threads launched, queries counts calls that reached
    // the source, which may come a little after the launch.
    EXPECT_EQ(starts.load(), 0) << "no query thread was started";
    EXPECT_EQ(source->queries.load(), 0);
}

TEST_F(EditorCreationTest, AKnownAnswerIsUsedFromTheFirstFrame) {
    auto source = std::make_shared<HeldSource>(ViewPrefs{true, true}, false);
    OsQuery os(source);
    // This call starts the query before there is an editor. wait_for_answer only polls for a
    // result and would otherwise run into its five second limit.
    os.prefs();
    ASSERT_TRUE(wait_for_answer(os));
    auto editor = create_editor(os);
    EXPECT_FALSE(editor->session().os_pending);
    runner_.frame(*editor);
    EXPECT_EQ(flags_of(*editor), (Flags{true, true}));
}

TEST_F(EditorCreationTest, WhileTheQueryRunsFlagsStayOffThenSwitchInTheNextFrame) {
    // Held by default: the query thread blocks inside the source until release(), so the frames
    // below surely run while no answer exists.
    auto source = std::make_shared<HeldSource>(ViewPrefs{true, true});
    OsQuery os(source);
    auto editor = create_editor(os);
    for (int i = 0; i < 3; ++i) {
        runner_.frame(*editor);
        EXPECT_EQ(flags_of(*editor), (Flags{false, false}));
        EXPECT_TRUE(editor->session().os_pending);
    }
    source->release();
    // Waiting here proves the answer is published, so the flags still being off on the next line
    // is due to the missing frame and not to a slow thread.
    ASSERT_TRUE(wait_for_answer(os));
    EXPECT_EQ(flags_of(*editor), (Flags{false, false})) << "only a frame applies the answer";
    runner_.frame(*editor);
    EXPECT_EQ(flags_of(*editor), (Flags{true, true}));
    EXPECT_FALSE(editor->session().os_pending);
}

TEST_F(EditorCreationTest, TheFileWinsOverTheDesktopFlagByFlag) {
    // The file speaks for one flag only. With the desktop answering on for both, high contrast
    // comes from the desktop and reduced motion stays off by the file, which gives {true, false}.
    write_settings("reduced_motion=0\n");
    auto source = std::make_shared<HeldSource>(ViewPrefs{true, true}, false);
    OsQuery os(source);
    auto editor = create_editor(os);
    ASSERT_TRUE(wait_for_answer(os));
    runner_.frame(*editor);
    EXPECT_EQ(flags_of(*editor), (Flags{true, false}));
    // nullopt means the file is silent on this flag, which is not the same as false. The desktop's
    // answer changes the flag in use but is not recorded as a file value.
    EXPECT_EQ(editor->session().file_high_contrast, std::nullopt);
    EXPECT_EQ(editor->session().file_reduced_motion, false);
}

TEST_F(EditorCreationTest, AToggleWritesBothFlagsAndTheDesktopNoLongerCounts) {
    auto source = std::make_shared<HeldSource>(ViewPrefs{true, true});
    OsQuery os(source);
    auto editor = create_editor(os);
    // The arguments are the new values of both flags, high contrast first. Storing both is what
    // ends the wait for the desktop, even with the query still running.
    prefs::record_toggle(editor->session(), false, true);
    EXPECT_EQ(read_file(settings_file()), "kelvane-view v1\nhigh_contrast=0\nreduced_motion=1\n");
    EXPECT_FALSE(editor->session().os_pending);
    // The late answer is on for both, so applying it by mistake would turn high contrast from
    // false to true.
    source->release();
    ASSERT_TRUE(wait_for_answer(os));
    runner_.frame(*editor);
    EXPECT_EQ(flags_of(*editor), (Flags{false, true})) << "the late answer changes nothing";

    // The next editor reads the flags back and asks nobody.
    auto reopened = create_editor(os);
    // No frame has run for this editor, so these values can only come from the file read during
    // creation.
    EXPECT_EQ(flags_of(*reopened), (Flags{false, true}));
    EXPECT_EQ(reopened->session().file_high_contrast, false);
    EXPECT_EQ(reopened->session().file_reduced_motion, true);
    EXPECT_FALSE(reopened->session().os_pending);
}

// Before the toggle the file has no high contrast line. The desktop's value reaches the session in
// the frame, is passed back in with the toggle, and so ends up in the file as 1.
TEST_F(EditorCreationTest, AToggleAfterTheDesktopAnswerWritesItsFlagToo) {
    write_settings("reduced_motion=0\n");
    auto source = std::make_shared<HeldSource>(ViewPrefs{true, true}, false);
    OsQuery os(source);
    auto editor = create_editor(os);
    ASSERT_TRUE(wait_for_answer(os));
    runner_.frame(*editor);
    // The user switches reduced motion on; high contrast stays as the desktop gave it.
    prefs::record_toggle(editor->session(), editor->session().high_contrast, true);
    EXPECT_EQ(read_file(settings_file()), "kelvane-view v1\nhigh_contrast=1\nreduced_motion=1\n");
}

// Six editors are created and drawn while the answer is held, so all of them wait on the one
// running query. The answer then reaches each editor in that editor's own next frame.
TEST_F(EditorCreationTest, ManyEditorsStartTheQueryOnce) {
    auto source = std::make_shared<HeldSource>(ViewPrefs{false, true});
    std::atomic<int> starts{0};
    OsQuery os(source, testing::counting_starter(starts));
    std::vector<std::unique_ptr<KelvaneEditor>> editors;
    for (int i = 0; i < 6; ++i) {
        editors.push_back(create_editor(os));
        runner_.frame(*editors.back());
    }
    source->release();
    ASSERT_TRUE(wait_for_answer(os));
    for (auto& editor : editors) {
        runner_.frame(*editor);
        EXPECT_EQ(flags_of(*editor), (Flags{false, true}));
    }
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(source->queries.load(), 1);
}

// The starter fails the way std::jthread does when the system has no thread to give, by throwing
// std::system_error.
TEST_F(EditorCreationTest, AnUnstartableQueryLeavesTheFlagsOff) {
    int attempts = 0;
    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{true, true}, false),
               [&](std::function<void(std::stop_token)>) -> std::jthread {
                   ++attempts;
                   throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
               });
    auto editor = create_editor(os);
    for (int i = 0; i < 3; ++i) runner_.frame(*editor);
    EXPECT_EQ(flags_of(*editor), (Flags{false, false}));
    // No answer can arrive, so the session stays pending for good and the flags keep their off
    // values.
    EXPECT_TRUE(editor->session().os_pending);
    // One attempt covers the creation and three frames: a failed start is remembered and not tried
    // again each frame.
    EXPECT_EQ(attempts, 1);
}

TEST_F(EditorCreationTest, WithoutASettingsFolderTogglesStayInTheSession) {
    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{}, false));
    // Calls create directly because create_editor would supply the temporary folder. An empty
    // environment gives no settings path, so a toggle changes the session and writes nothing.
    auto editor = create(QuorlParams::create(), ViewEnvironment{}, os);
    EXPECT_EQ(editor->session().settings_path, std::nullopt);
    prefs::record_toggle(editor->session(), true, false);
    EXPECT_EQ(flags_of(*editor), (Flags{true, false}));
    EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(EditorCreationTest, AFailedWriteKeepsTheToggledValues) {
    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{}, false));
    // A plain file now occupies the name of a folder on the settings path, so the folder cannot be
    // created and the write has to fail.
    write_file(folder_.path() / "Vantrel Audio", "a file where the folder should be");
    auto editor = create_editor(os);
    prefs::record_toggle(editor->session(), true, true);
    // The session takes the new values whether or not they could be saved, and the toggle still
    // ends the wait for the desktop.
    EXPECT_EQ(flags_of(*editor), (Flags{true, true}));
    EXPECT_FALSE(editor->session().os_pending);
}

TEST(KelvaneEditorTest, GeometryAndHooks) {
    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{}, false));
    auto editor = create(QuorlParams::create(), ViewEnvironment{}, os);
    const tg::EditorGeometry g = editor->geometry();
    EXPECT_EQ(g.design, (tg::Vec2{960, 600}));
    EXPECT_EQ(g.minimum, (tg::Vec2{760, 480}));
    EXPECT_EQ(g.maximum, (tg::Vec2{1600, 1000}));
    EXPECT_TRUE(g.resizable);
    // Taken before the hooks run, so the comparison shows that opened() and state_changed() leave
    // the session's flags alone.
    const bool os_pending = editor->session().os_pending;
    const bool high_contrast = editor->session().high_contrast;
    editor->opened();
    editor->state_changed();
    EXPECT_EQ(editor->session().os_pending, os_pending);
    EXPECT_EQ(editor->session().high_contrast, high_contrast);
}

TEST(KelvaneEditorTest, StyleIsTheThemeTableOverTheFrameworkStyle) {
    const auto c = tg::Rgba::opaque;
    const tg::EditorStyle dark = tg::EditorStyle::framework_dark();
    // Starting from the framework's style makes the comparison of whole styles also catch a field
    // that the theme changes without being listed here.
    tg::EditorStyle expected = dark;
    expected.panel_background = c(8, 10, 11);
    expected.window_background = c(14, 17, 19);
    expected.extreme_background = c(5, 6, 7);
    expected.selection_fill = c(52, 74, 86);
    expected.selection_stroke_width = 1.0f;
    expected.selection_stroke = c(164, 221, 242);
    expected.hyperlink = c(164, 221, 242);
    // Ties a widget state inside expected to its two own colours; the loop writes through the
    // pointer and gives the three states the same stroke widths, text colour and radius.
    struct Look {
        tg::WidgetLook* look;
        tg::Rgba bg_stroke;
        tg::Rgba fill;
    };
    for (const Look& l : {Look{&expected.inactive, c(55, 64, 70), c(24, 30, 33)},
                          Look{&expected.hovered, c(164, 221, 242), c(30, 44, 48)},
                          Look{&expected.active, c(236, 250, 255), c(52, 74, 86)}}) {
        l.look->bg_stroke_width = 1.0f;
        l.look->bg_stroke = l.bg_stroke;
        l.look->fg_stroke = c(233, 238, 240);
        l.look->fill = l.fill;
        l.look->weak_fill = l.fill;
        l.look->radius = 2;
    }

    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{}, false));
    auto editor = create(QuorlParams::create(), ViewEnvironment{}, os);
    tg::EditorStyle style = dark;
    // Edits the style it is given in place, so fields it does not touch keep the framework's
    // values.
    editor->style(style);
    EXPECT_EQ(style, expected);
    // Left as the framework has them.
    EXPECT_EQ(style.text_override, c(230, 230, 235));
    EXPECT_EQ(style.noninteractive, dark.noninteractive);
    EXPECT_EQ(style.inactive.fg_stroke_width, 1.0f);
}

TEST(KelvaneEditorTest, RendersTwoFramesToAScreenshot) {
    // Normal look and high contrast; the settings file fixes the flags.
    for (const bool high_contrast : {false, true}) {
        SCOPED_TRACE(high_contrast);
        // Created anew in each round, so the second look does not read the first one's settings
        // file.
        TempFolder folder("shot");
        ViewEnvironment env;
        env.xdg_config_home = folder.path().string();
        // With both flags in the file the desktop is not asked, and the look is settled before the
        // first frame.
        write_file(*prefs::default_path(env), std::string("kelvane-view v1\nhigh_contrast=") +
                                                  (high_contrast ? "1" : "0") + "\nreduced_motion=0\n");
        OsQuery os(std::make_shared<HeldSource>(ViewPrefs{}, false));
        auto editor = create(QuorlParams::create(), env, os);
        // The variable names a path outside the temporary folder, so the image outlives the test.
        // Both rounds write to it, and the high contrast image is the one that stays.
        const char* keep = std::getenv("TALVO_GUI_KEEP_PNG");
        const std::string path = keep ? std::string(keep) : (folder.path() / "kelvane.png").string();
        auto r = tg::write_screenshot(*editor, tg::HostContext(), 1.0, path, 2);
        ASSERT_TRUE(r.has_value()) << tg::to_string(r.error());
        auto image = tg::read_png(path);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 960);
        EXPECT_EQ(image->height, 600);
        if (high_contrast) {
            // Panel interiors away from any text or mark are flat black; the
            // gap between the header and the panels is the background.
            for (auto [x, y] : {std::pair{30, 570}, std::pair{400, 420}, std::pair{930, 570}})
                EXPECT_EQ(image->at(x, y), tg::Rgba::opaque(0, 0, 0)) << x << "," << y;
            EXPECT_EQ(image->at(5, 66), k_panel);
        } else {
            // The plate covers the whole canvas: it is not the flat background.
            int plain = 0;
            // A single sample may happen to match the background colour, so the test fails only
            // when all four do.
            for (auto [x, y] : {std::pair{0, 0}, std::pair{480, 300}, std::pair{959, 599}, std::pair{300, 420}})
                plain += image->at(x, y) == k_panel;
            EXPECT_LT(plain, 4);
        }
    }
}

// A window wider than the canvas: the bars beside it are the background, the
// plate lies only under the canvas.
TEST(KelvaneEditorTest, LetterboxedOffscreenFrame) {
    auto renderer = tg::OffscreenRenderer::create();
    ASSERT_TRUE(renderer.has_value()) << "surfaceless EGL";
    OsQuery os(std::make_shared<HeldSource>(ViewPrefs{}, false));
    auto editor = create(QuorlParams::create(), ViewEnvironment{}, os);
    tg::GuiContext context;
    tg::Ui ui(context);
    tg::DrawFrame frame;
    // Each frame's texture uploads are taken and handed to the renderer, because the frame drawn
    // at the end may use textures uploaded in either one. Only the last frame is rendered.
    for (int i = 0; i < 2; ++i) {
        ui.begin_frame({{1600, 600}, 1.0f, 1.0 + i / 60.0, {}});
        editor->frame(ui, tg::HostContext());
        frame = ui.end_frame(tg::Rgba::opaque(0, 0, 0));
        for (tg::TextureUpload& u : context.take_texture_uploads()) (*renderer)->upload_texture(u.id, u.image);
    }
    auto image = (*renderer)->render(frame);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 1600);
    // The 600 high window leaves the 960 wide canvas at scale 1, centred with (1600 - 960) / 2 =
    // 320 pixels on each side. The canvas spans x 320 to 1279, so 319 and 1280 are the bar pixels
    // right beside it.
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{160, 300}, std::pair{319, 599}, std::pair{1280, 0}, std::pair{1599, 300}})
        EXPECT_EQ(image->at(x, y), k_panel) << x << "," << y;
    int plain = 0;
    for (auto [x, y] : {std::pair{320, 0}, std::pair{800, 300}, std::pair{1279, 599}, std::pair{620, 420}})
        plain += image->at(x, y) == k_panel;
    EXPECT_LT(plain, 4) << "the plate covers the canvas";
}

}  // namespace
}  // namespace quorl::editor
