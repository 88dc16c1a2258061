// widget_gallery [--out DIR] [--scale S] [--check]
//
// Renders the widget kit offscreen (EGL surfaceless, no X server) with the
// kit fonts, the plug-in editor's skin colours and textures generated here,
// and writes one sheet per widget family as DIR/<family>.png (DIR defaults
// to widget-gallery/ in the current folder, S to 2 pixels per point).
// --check reads every sheet back and fails unless it is a PNG of the
// expected size.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/number_argument.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "tools/command_line/tool_main.hpp"
#include "tools/widget_gallery/gallery.hpp"
#include "tools/widget_gallery/sheets_rack.hpp"

namespace {

using namespace widget_gallery;

struct Options {
    std::filesystem::path out = "widget-gallery";
    float scale = 2.0f;
    bool check = false;
};

int usage(const char* why) {
    std::fprintf(stderr, "widget_gallery: %s\nusage: widget_gallery [--out DIR] [--scale S] [--check]\n", why);
    return 2;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check") {
            options.check = true;
        } else if (arg == "--out" && i + 1 < argc) {
            options.out = argv[++i];
        } else if (arg == "--scale" && i + 1 < argc) {
            const auto scale = platform::parse_real_argument(arg, argv[++i], 0.25, 8.0);
            if (!scale) return usage(to_string(scale.error()).c_str());
            options.scale = static_cast<float>(*scale);
        } else {
            return usage("unknown argument");
        }
    }

    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec) return usage(("cannot create the output folder: " + ec.message()).c_str());
    auto renderer = talvo::gui::OffscreenRenderer::create();
    if (!renderer) {
        std::fprintf(stderr, "widget_gallery: no offscreen renderer: %s\n", to_string(renderer.error()).c_str());
        return 1;
    }
    GuiContext context;
    const GalleryKit kit = make_kit(context);
    std::vector<Sheet> sheets{text_sheet(kit),       skin_sheet(kit),     lamp_sheet(kit), lamp_button_sheet(kit),
                              footswitch_sheet(kit), selector_sheet(kit), knob_sheet(kit)};
    sheets.push_back(rack_sheet(kit, make_rack_textures(context)));
    // The product editor's pieces: effects knob and layout, window shell, tube bank.
    sheets.push_back(fx_knob_sheet(kit));
    sheets.push_back(fx_layout_sheet(kit));
    sheets.push_back(shell_sheet(kit));
    sheets.push_back(tube_bank_sheet(kit));

    int failures = 0;
    for (const Sheet& sheet : sheets) {
        const std::string path = (options.out / (sheet.name + ".png")).string();
        auto image = render_sheet(context, **renderer, sheet, options.scale);
        if (!image) {
            std::fprintf(stderr, "widget_gallery: %s: %s\n", sheet.name.c_str(), image.error().c_str());
            ++failures;
            continue;
        }
        if (auto written = write_png(path, *image); !written) {
            std::fprintf(stderr, "widget_gallery: %s\n", to_string(written.error()).c_str());
            ++failures;
            continue;
        }
        if (options.check) {
            const PixelSize expected = sheet_pixels(sheet, options.scale);
            auto back = read_png(path);
            if (!back || back->width != expected.width || back->height != expected.height) {
                std::fprintf(stderr, "widget_gallery: %s does not read back as a %dx%d PNG\n", path.c_str(),
                             expected.width, expected.height);
                ++failures;
                continue;
            }
        }
        std::printf("%s (%dx%d)\n", path.c_str(), image->width, image->height);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("widget_gallery", argc, argv, run); }
