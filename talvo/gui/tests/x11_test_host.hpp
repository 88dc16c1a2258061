#pragma once

// A minimal host side for window tests: its own connection to the test's X
// server, a top-level window to embed editors in, and pixel reads that
// tolerate windows that are not viewable yet. Include after gtest (Xlib's
// macros clash with names there).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "talvo/gui/toolkit/editor_sizing.hpp"
#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui::testing {

class X11TestHost {
public:
    X11TestHost(const std::string& display_name, unsigned width, unsigned height) {
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(display_name.c_str());
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~X11TestHost() {
        if (display_) XCloseDisplay(display_);
        XSetErrorHandler(previous_);
    }
    X11TestHost(const X11TestHost&) = delete;
    X11TestHost& operator=(const X11TestHost&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window window() const { return window_; }

    // Transparent black when the window cannot be read (yet).
    Rgba pixel(Window w, int x, int y) const {
        XImage* img = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return {};
        const unsigned long v = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return Rgba::opaque(std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v));
    }

    PixelSize size_of(Window w) const {
        Window root;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_, w, &root, &x, &y, &width, &height, &border, &depth)) return {};
        return {width, height};
    }

    Image capture(Window w) const {
        const PixelSize size = size_of(w);
        Image image = Image::filled(int(size.width), int(size.height), {});
        XImage* img = XGetImage(display_, w, 0, 0, size.width, size.height, AllPlanes, ZPixmap);
        if (!img) return image;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const unsigned long v = XGetPixel(img, x, y);
                image.set(x, y, Rgba::opaque(std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)));
            }
        XDestroyImage(img);
        return image;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    XErrorHandler previous_ = nullptr;
};

}  // namespace talvo::gui::testing
