/*
 * Runs an editor for a few frames without a window and saves the last one as a PNG. The path is
 * checked and its folder created before any graphics work starts. Each pass lets the editor paint
 * through the toolkit and hands new textures to the offscreen renderer, which draws just once,
 * after the loop. Every failing step ends the run with its own error kind and the text of the
 * cause.
 */
#include "talvo/gui/screenshot.hpp"

#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/text_form.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/editor_sizing.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "talvo/gui/toolkit/utf8.hpp"

namespace talvo::gui {
namespace {

const char* kind_name(ScreenshotError::Kind k) {
    switch (k) {
        case ScreenshotError::Kind::InvalidPath: return "InvalidPath";
        case ScreenshotError::Kind::CannotCreateFolder: return "CannotCreateFolder";
        case ScreenshotError::Kind::RenderFailed: return "RenderFailed";
        case ScreenshotError::Kind::WriteFailed: return "WriteFailed";
    }
    return "?";
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // The call moves i past what it read, so start to i covers the bytes behind this code
        // point.
        const char32_t cp = next_code_point(text, i);
        // A replacement character is only valid when it was really written.
        if (cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

}  // namespace

std::string to_string(const ScreenshotError& e) {
    return platform::text_fields(kind_name(e.kind), {{"detail", e.detail}});
}

double screenshot_scale(double requested) {
    if (!(requested > 0.0) || !std::isfinite(requested)) return 2.0;
    return requested < 0.25 ? 0.25 : (requested > 8.0 ? 8.0 : requested);
}

std::expected<void, ScreenshotError> write_screenshot(Editor& editor, const HostContext& host, double scale,
                                                      const std::string& utf8_path, int frames) {
    if (utf8_path.empty() || !valid_utf8(utf8_path))
        return std::unexpected(ScreenshotError{ScreenshotError::Kind::InvalidPath, "not UTF-8 or empty"});
    // The char8_t string makes the path read the bytes as UTF-8 on each platform, whatever its
    // narrow encoding is.
    const std::filesystem::path path(std::u8string(utf8_path.begin(), utf8_path.end()));
    // A bare file name has no parent and needs no folder. A folder that already exists is not an
    // error.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ScreenshotError{ScreenshotError::Kind::CannotCreateFolder, ec.message()});
    }

    auto renderer = OffscreenRenderer::create();
    if (!renderer)
        return std::unexpected(ScreenshotError{ScreenshotError::Kind::RenderFailed, to_string(renderer.error())});
    EditorSizing sizing(editor.geometry());
    sizing.set_scale(screenshot_scale(scale));
    const PixelSize px = sizing.design_pixels();
    GuiContext context;
    context.set_style([&](ImGuiStyle& style) {
        // The editor changes a copy of the dark style, so whatever it leaves alone keeps that
        // look.
        EditorStyle look = EditorStyle::framework_dark();
        editor.style(look);
        apply_editor_style(look, style);
    });
    Ui ui(context);
    editor.opened();
    DrawFrame frame;
    // A count below 1 still runs one frame, so there is something to render. Time advances by a
    // sixtieth of a second: two frames run at 0 and about 0.0167.
    for (int i = 0; i < (frames < 1 ? 1 : frames); ++i) {
        ui.begin_frame({sizing.logical(px), float(sizing.scale()), double(i) / 60.0, {}});
        editor.frame(ui, host);
        frame = ui.end_frame(Rgba::opaque(0, 0, 0));
        // Uploads are taken after every frame, not just the last, since the final picture may use
        // a texture that an earlier frame introduced.
        for (TextureUpload& u : context.take_texture_uploads()) {
            if (!u.remove) (*renderer)->upload_texture(u.id, u.image);
        }
    }
    auto image = (*renderer)->render(frame);
    if (!image) return std::unexpected(ScreenshotError{ScreenshotError::Kind::RenderFailed, to_string(image.error())});
    auto written = write_png(utf8_path, *image);
    if (!written)
        return std::unexpected(ScreenshotError{ScreenshotError::Kind::WriteFailed, to_string(written.error())});
    return {};
}

}  // namespace talvo::gui
