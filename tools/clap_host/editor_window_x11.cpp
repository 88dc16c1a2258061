/*
 * Runs the plug-in's editor inside an X11 window. run_editor sizes the window from the created
 * editor, hands over its id as the parent, then loops on one thread: tick the host, print edits,
 * check for an end, wait briefly. Window events and standard input are both polled without
 * blocking, so neither can hold up the ticks. The editor is closed before the window and its
 * connection go.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "talvo/clap/clap_gui_abi.hpp"
#include "tools/clap_host/editor_events.hpp"
#include "tools/clap_host/editor_window.hpp"

namespace talvo::clap_host {
namespace {

namespace abi = clap_abi;

// The host's top-level window on its own X connection.
struct HostWindow {
    Display* display = nullptr;
    Window window = 0;
    Atom delete_message = 0;

    // The window goes before the connection it belongs to; a failed open leaves display null and
    // nothing to release.
    ~HostWindow() {
        if (!display) return;
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    bool open(unsigned width, unsigned height, const std::string& title) {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XStoreName(display, window, title.c_str());
        // Asking for this protocol makes the window manager send a message on close; without it
        // the manager may simply cut the connection.
        delete_message = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &delete_message, 1);
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        // Makes the server process the requests now, so the window exists before its id reaches
        // the plug-in, which may use a connection of its own.
        XSync(display, False);
        return true;
    }

    // Whether the window manager asked to close the window.
    bool close_requested() {
        bool close = false;
        // XNextEvent blocks on an empty queue, hence the XPending test. The queue is drained even
        // after a close message is found.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == delete_message) close = true;
        }
        return close;
    }
};

// Whether "quit" arrived on standard input; stops watching at its end.
bool quit_typed(bool& watching) {
    if (!watching) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // A zero timeout returns at once when nothing has been typed, so the read below does not
    // block.
    if (::poll(&in, 1, 0) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At end of input poll would report ready on every pass, so watching stops; the editor
        // keeps running until closed or out of time.
        watching = false;
        return false;
    }
    return std::string_view(buffer, std::size_t(n)).find("quit") != std::string_view::npos;
}

}  // namespace

int run_editor(HostedPlugin& host, const EditorRun& run) {
    std::uint32_t width = 0, height = 0;
    const abi::ClapPluginGui* gui = create_editor(host, abi::k_window_api_x11, "an X11", width, height);
    if (gui == nullptr) return 1;
    const abi::clap_plugin_t* plugin = host.raw();

    HostWindow window;
    if (!window.open(width, height, std::string("clap_host: ") + plugin->desc->name)) {
        std::fputs("clap_host: cannot open the X display\n", stderr);
        gui->destroy(plugin);
        return 1;
    }
    abi::ClapWindow parent{};
    parent.api = abi::k_window_api_x11;
    parent.x11 = window.window;
    if (!show_editor(host, *gui, parent)) return 1;
    std::printf("editor: open, %ux%u\n", width, height);
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    bool watching_stdin = true;
    for (;;) {
        host.tick();
        print_events(host);
        if (window.close_requested() || quit_typed(watching_stdin)) break;
        if (run.seconds &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *run.seconds)
            break;
        // Waits up to 5 ms for X traffic, which paces the loop without delaying a close message.
        pollfd x{ConnectionNumber(window.display), POLLIN, 0};
        ::poll(&x, 1, 5);
    }

    close_editor(host, *gui);
    return 0;
}

}  // namespace talvo::clap_host
