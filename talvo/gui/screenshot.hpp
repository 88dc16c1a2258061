#pragma once

// Renders an editor offscreen (no window, no X server) into a PNG file: the
// screenshot hook of the development shell and a check of what the editor
// paints.

#include <expected>
#include <string>

#include "talvo/gui/toolkit/editor.hpp"

namespace talvo::gui {

struct ScreenshotError {
    enum class Kind { InvalidPath, CannotCreateFolder, RenderFailed, WriteFailed };
    Kind kind;
    std::string detail;
};
std::string to_string(const ScreenshotError& error);

// The scale used for a requested one: 2.0 when it is zero, negative or not
// finite, else the request clamped to 0.25..8.
double screenshot_scale(double requested);

// Runs `frames` frames of `editor` at its design size and `scale` (see
// screenshot_scale), renders the last one and writes it to `utf8_path`,
// creating the folder first.
std::expected<void, ScreenshotError> write_screenshot(Editor& editor, const HostContext& host, double scale,
                                                      const std::string& utf8_path, int frames = 2);

}  // namespace talvo::gui
