/*
 * Runs the editor's child window over an X connection of its own, separate from the host's.
 * `create` opens the connection and the window, `pump` drains the connection's events into toolkit
 * input in points, and the destructor closes both. Calls that may meet a window the host has
 * destroyed swap in a recording error handler under one mutex, synchronise so that late errors
 * still reach it, and then restore the previous handler.
 */
#include "talvo/gui/window/x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>

#include "platform/text_form.hpp"
#include "talvo/gui/window/x11_input.hpp"

namespace talvo::gui {
namespace {

// X reports a bad window asynchronously through a process-wide handler; while
// we create our window a handler of ours records the error instead of letting
// Xlib end the process. Hosts install their own handler, which we restore.
std::mutex g_error_mutex;
// Zero means no error. Atomic because the handler is process-wide: an error on another thread's
// connection can land here too.
std::atomic<int> g_last_error{0};

// Returning normally lets the program go on, where Xlib's default handler would exit. A later
// error overwrites an earlier one.
int record_error(Display*, XErrorEvent* e) {
    g_last_error.store(e->error_code);
    return 0;
}

std::optional<Key> key_of(KeySym sym) {
    switch (sym) {
        case XK_Tab:
        case XK_ISO_Left_Tab: return Key::Tab;
        case XK_Return:
        case XK_KP_Enter: return Key::Enter;
        case XK_space: return Key::Space;
        case XK_Escape: return Key::Escape;
        case XK_Home:
        case XK_KP_Home: return Key::Home;
        case XK_End:
        case XK_KP_End: return Key::End;
        case XK_Left:
        case XK_KP_Left: return Key::Left;
        case XK_Right:
        case XK_KP_Right: return Key::Right;
        case XK_Up:
        case XK_KP_Up: return Key::Up;
        case XK_Down:
        case XK_KP_Down: return Key::Down;
        case XK_Page_Up: return Key::PageUp;
        case XK_Page_Down: return Key::PageDown;
        case XK_BackSpace: return Key::Backspace;
        case XK_Delete: return Key::Delete;
        default: return std::nullopt;
    }
}

}  // namespace

// An empty `name` opens the display named by the DISPLAY variable. On success the returned object
// owns the connection and the window, which stays unmapped until `show`.
std::expected<std::unique_ptr<X11ChildWindow>, WindowError> X11ChildWindow::create(unsigned long parent, PixelSize size,
                                                                                   const std::string& name) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return std::unexpected(WindowError{WindowError::Kind::NoDisplay, name});
    Window window = 0;
    {
        std::lock_guard lock(g_error_mutex);
        g_last_error.store(0);
        // Flushes out whatever is still pending, so that older errors go to the previous handler
        // and are not taken for ours.
        XSync(display, False);
        auto previous = XSetErrorHandler(record_error);
        XWindowAttributes parent_attributes{};
        // This call waits for the server's reply, so a bad parent is known at once and no window
        // is requested under it.
        const bool parent_ok = parent != 0 && XGetWindowAttributes(display, parent, &parent_attributes) != 0;
        if (parent_ok) {
            XSetWindowAttributes attributes{};
            attributes.event_mask = ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                                    ButtonReleaseMask | KeyPressMask | KeyReleaseMask | EnterWindowMask |
                                    LeaveWindowMask | FocusChangeMask;
            // The server fills exposed areas with black until the renderer draws.
            attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
            window = XCreateWindow(display, parent, 0, 0, size.width, size.height, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWEventMask | CWBackPixel, &attributes);
            // XCreateWindow just queues a request; its error would arrive after the handler is
            // restored if this did not wait for it.
            XSync(display, False);
        }
        XSetErrorHandler(previous);
        // The window id is chosen on the client's side and is nonzero even when the server refuses
        // the window, so the recorded error is the test that counts. A refusal of the window
        // itself is reported as BadParent too.
        if (!parent_ok || g_last_error.load() != 0 || window == 0) {
            XCloseDisplay(display);
            return std::unexpected(WindowError{WindowError::Kind::BadParent, platform::to_text(parent)});
        }
    }
    std::unique_ptr<X11ChildWindow> w(new X11ChildWindow());
    w->display_ = display;
    w->window_ = window;
    w->size_ = size;
    return w;
}

X11ChildWindow::~X11ChildWindow() {
    if (!display_) return;
    // The parent may be gone already (a host closing its window first): X
    // errors here are expected and ignored.
    std::lock_guard lock(g_error_mutex);
    // The mutex is held across the swap because two editors interleaving theirs could restore each
    // other's handler.
    auto previous = XSetErrorHandler(record_error);
    XDestroyWindow(display_, window_);
    // Makes a BadWindow error from the line above arrive while our handler is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display_);
}

std::string X11ChildWindow::display_name() const { return DisplayString(display_); }
// The socket a run loop can wait on. Events Xlib has already read into its queue do not make it
// readable, which is why `pump` drains until nothing is pending.
int X11ChildWindow::fd() const { return ConnectionNumber(display_); }

// Finds the window's origin on the screen and within its topmost ancestor below the root. For a
// window at (10, 20) in a top window at (100, 50), both without borders, that is top (10, 20) and
// screen (110, 70). Any failure on the way gives none.
std::optional<X11ChildWindow::Origins> X11ChildWindow::origins() const {
    // The host may have destroyed its windows already: errors are recorded,
    // not fatal.
    std::lock_guard lock(g_error_mutex);
    g_last_error.store(0);
    auto previous = XSetErrorHandler(record_error);
    const Window root = DefaultRootWindow(display_);
    Window top = window_;
    bool ok = true;
    // Climbs one parent per round: for window, A, B, root, `top` becomes A, then B, and the loop
    // stops as B's parent is the root. The limit of 64 bounds the round trips to the server.
    for (int depth = 0; ok && depth < 64; ++depth) {
        Window root_of = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        ok = XQueryTree(display_, top, &root_of, &parent, &children, &count) != 0;
        // Xlib allocates the list of children on each query and the caller frees it; it is null
        // for a window without children.
        if (children) XFree(children);
        if (!ok || parent == root || parent == 0) break;
        top = parent;
    }
    Origins o;
    Window child = 0;
    ok = ok && XTranslateCoordinates(display_, window_, root, 0, 0, &o.screen_x, &o.screen_y, &child) != 0;
    ok = ok && XTranslateCoordinates(display_, window_, top, 0, 0, &o.top_x, &o.top_y, &child) != 0;
    XSync(display_, False);
    XSetErrorHandler(previous);
    // A call can fail by its return value or through the handler, so both are checked.
    if (!ok || g_last_error.load() != 0) return std::nullopt;
    return o;
}

void X11ChildWindow::resize(PixelSize size) {
    if (size.width == 0 || size.height == 0) return;
    // Stored at once so that `size` answers before the server does; a later ConfigureNotify brings
    // the size really in force.
    size_ = size;
    XResizeWindow(display_, window_, size.width, size.height);
    // Without a flush the request could wait in Xlib's buffer until the next read of events.
    XFlush(display_);
}

void X11ChildWindow::show() {
    // Raises the window above its siblings in the host's parent as well as mapping it.
    XMapRaised(display_, window_);
    XFlush(display_);
    visible_ = true;
}

void X11ChildWindow::hide() {
    XUnmapWindow(display_, window_);
    XFlush(display_);
    visible_ = false;
}

// Events leave in the order they arrived, with positions divided by `scale`, which must not be
// zero: at 2, pixel 150 becomes point 75. Modifiers are observed before each pointer, button or
// key event is queued, so a change precedes the input it applies to.
void X11ChildWindow::pump(std::vector<InputEvent>& out, double scale) {
    const auto point = [scale](int x, int y) { return Vec2{float(x / scale), float(y / scale)}; };
    // XNextEvent would block on an empty queue, so it is called just while something is pending.
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        switch (e.type) {
            case MotionNotify:
                modifiers_.observe(x11_modifiers(e.xmotion.state), out);
                out.push_back(PointerMoved{point(e.xmotion.x, e.xmotion.y)});
                break;
            case LeaveNotify:
                modifiers_.observe(x11_modifiers(e.xcrossing.state), out);
                // While a button is held the pointer stays ours (implicit grab).
                if (!(e.xcrossing.state & (Button1Mask | Button2Mask | Button3Mask))) out.push_back(PointerLeft{});
                break;
            case EnterNotify:
                modifiers_.observe(x11_modifiers(e.xcrossing.state), out);
                // Entering counts as a move, so the position is known even if the pointer then
                // rests.
                out.push_back(PointerMoved{point(e.xcrossing.x, e.xcrossing.y)});
                break;
            case ButtonPress:
            case ButtonRelease: {
                modifiers_.observe(x11_modifiers(e.xbutton.state), out);
                const bool down = e.type == ButtonPress;
                const Vec2 at = point(e.xbutton.x, e.xbutton.y);
                const unsigned b = e.xbutton.button;
                if (b >= 4 && b <= 7) {
                    // Each wheel notch sends a press and a release; counting both would scroll
                    // twice. The range test guarantees that `x11_scroll` has a value to
                    // dereference.
                    if (down) out.push_back(*x11_scroll(b));
                    break;
                }
                // Button 2 and the buttons above the wheel's range count as Middle.
                const PointerButton button = b == 1   ? PointerButton::Primary
                                             : b == 3 ? PointerButton::Secondary
                                                      : PointerButton::Middle;
                if (down) {
                    // Hosts leave keyboard focus with their own windows until asked.
                    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
                    out.push_back(ButtonPressed{button, at});
                } else {
                    out.push_back(ButtonReleased{button, at});
                }
                break;
            }
            case KeyPress:
            case KeyRelease: {
                const bool pressed = e.type == KeyPress;
                // Index 0 is the key's symbol without modifiers, so Shift does not change which
                // key is found.
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                // The event's state predates the key, so a modifier's own press or release has to
                // be added to it first.
                modifiers_.observe(x11_modifiers_after_key(e.xkey.state, sym, pressed), out);
                if (auto key = key_of(sym); key && pressed) out.push_back(KeyStroke{*key, x11_modifiers(e.xkey.state)});
                break;
            }
            case FocusOut:
                // While the focus follows the pointer (PointerRoot, as on a
                // display without a window manager), the window "loses" it
                // with detail NotifyPointer when our own press takes the
                // focus for it: that is no loss, and the button stays down.
                // Focus moving into a window inside ours is none either.
                if (e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior)
                    out.push_back(WindowFocusLost{});
                break;
            case ConfigureNotify:
                // Picks up sizes set by the host as well as our own; an empty extent never
                // replaces the last usable size.
                if (e.xconfigure.window == window_ && e.xconfigure.width > 0 && e.xconfigure.height > 0)
                    size_ = {std::uint32_t(e.xconfigure.width), std::uint32_t(e.xconfigure.height)};
                break;
            default: break;
        }
    }
}

}  // namespace talvo::gui
