// screen_capture <out.png> <width> <height>
//
// Writes what a window of the X display ($DISPLAY) shows as an opaque PNG:
// the first viewable window of exactly that size, depth first from the
// root, whose contents are not a single colour. The window's own contents
// are read, so a window whose drawing is redirected offscreen (Wine's
// OpenGL child windows) is captured as well as one drawn in place. Fails
// when no window qualifies.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/number_argument.hpp"
#include "talvo/gui/png_writer.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "screen_capture: %s\n", message.c_str());
    return 1;
}

std::vector<Window> children_of(Display* display, Window window) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &root, &parent, &kids, &n) && kids) {
        out.assign(kids, kids + n);
        XFree(kids);
    }
    return out;
}

// The window's contents when it is viewable, of the size and not one colour.
std::optional<talvo::gui::Image> picture_of(Display* display, Window window, int width, int height) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.width != width || attributes.height != height)
        return std::nullopt;
    XImage* pixels = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (pixels == nullptr) return std::nullopt;
    auto image = talvo::gui::Image::filled(width, height, {});
    const unsigned long first = XGetPixel(pixels, 0, 0);
    bool one_colour = true;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const unsigned long v = XGetPixel(pixels, column, row);
            one_colour = one_colour && v == first;
            image.set(column, row,
                      talvo::gui::Rgba::opaque(std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)));
        }
    XDestroyImage(pixels);
    if (one_colour) return std::nullopt;
    return image;
}

std::optional<talvo::gui::Image> find_picture(Display* display, Window window, int width, int height) {
    if (auto picture = picture_of(display, window, width, height)) return picture;
    for (Window child : children_of(display, window))
        if (auto picture = find_picture(display, child, width, height)) return picture;
    return std::nullopt;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc != 4) return fail("usage: screen_capture <out.png> <width> <height>");
    const auto width = platform::parse_whole_argument("width", argv[2], 1, 16384);
    if (!width) return fail(to_string(width.error()));
    const auto height = platform::parse_whole_argument("height", argv[3], 1, 16384);
    if (!height) return fail(to_string(height.error()));

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the X display");
    // Errors of windows that go away during the search are not fatal.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto picture = find_picture(display, DefaultRootWindow(display), int(*width), int(*height));
    XCloseDisplay(display);
    if (!picture) return fail("no window of that size shows a picture");
    if (const auto written = talvo::gui::write_png(argv[1], *picture); !written)
        return fail(talvo::gui::to_string(written.error()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("screen_capture", argc, argv, run); }
