/*
 * Puts a child window inside the host's parent and collects its input. The window procedure finds
 * the owning object through the window's user data and passes messages to `handle`, which queues
 * events in pixels; `pump` later converts them to points and empties the queue. `window_` doubles
 * as the sign of life: it is cleared whichever side destroys the window first, and calls that need
 * the handle test it. An installed object hook is forgotten just before it is told of the
 * destruction.
 */
#include "talvo/gui/window/win32_window.hpp"

#include <windows.h>
#include <windowsx.h>

#include <utility>

#include "platform/text_form.hpp"
#include "talvo/gui/window/win32_input.hpp"

namespace talvo::gui {
namespace {

constexpr wchar_t k_class_name[] = L"TalvoEditorWindow";

// The module this code lives in (the plug-in's DLL, or the program): the
// window class is registered per module, so several plug-ins built from this
// code live side by side in one host.
HINSTANCE this_module() {
    HMODULE module = nullptr;
    // The address of this very function identifies the module. The reference count stays
    // unchanged, so no FreeLibrary is owed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// Links window and object at WM_NCCREATE. While CreateWindowExW runs, `owner->window()` is still
// null, so the messages sent during creation take the default path and `handle` sees none of them.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* owner = reinterpret_cast<Win32ChildWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner != nullptr && owner->window() == window) return LRESULT(owner->handle(message, wparam, lparam));
    // FALSE here would abort the creation.
    if (owner != nullptr && message == WM_NCCREATE) return TRUE;
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_class() {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    // With CS_DBLCLKS the second press of a double click arrives as a DBLCLK message, which
    // `handle` treats as one more press.
    c.style = CS_DBLCLKS;
    c.lpfnWndProc = window_procedure;
    c.hInstance = this_module();
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.lpszClassName = k_class_name;
    // A second editor of the same module finds the class already registered, which counts as
    // success.
    return RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

Modifiers held_modifiers() {
    // The high bit means down. GetKeyState answers for the moment of the message being processed,
    // so the modifiers match the input they came with.
    const auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    return {down(VK_SHIFT), down(VK_CONTROL), down(VK_MENU), down(VK_LWIN) || down(VK_RWIN)};
}

// The macros keep the sign: while captured, the pointer can be left of or above the window, and -3
// must not become 65533.
Vec2 pixel_of(LPARAM lparam) { return {float(GET_X_LPARAM(lparam)), float(GET_Y_LPARAM(lparam))}; }

}  // namespace

// The object exists before the window because its address travels as the creation parameter. If
// creation fails, its destructor finds `window_` null and does nothing.
std::expected<std::unique_ptr<Win32ChildWindow>, WindowError> Win32ChildWindow::create(void* parent, PixelSize size) {
    HWND parent_window = static_cast<HWND>(parent);
    if (parent_window == nullptr || !IsWindow(parent_window))
        return std::unexpected(
            WindowError{WindowError::Kind::BadParent, platform::to_text(reinterpret_cast<std::uintptr_t>(parent))});
    if (!register_class())
        return std::unexpected(
            WindowError{WindowError::Kind::CannotCreate, "RegisterClassExW " + platform::to_text(GetLastError())});
    std::unique_ptr<Win32ChildWindow> w(new Win32ChildWindow());
    w->size_ = size;
    // The procedure sees the object from WM_NCCREATE on; window_ is set by
    // the first message it handles.
    HWND made = CreateWindowExW(0, k_class_name, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                int(size.width), int(size.height), parent_window, nullptr, this_module(), w.get());
    if (made == nullptr)
        return std::unexpected(
            WindowError{WindowError::Kind::CannotCreate, "CreateWindowExW " + platform::to_text(GetLastError())});
    // From here on the window procedure's ownership test succeeds and messages reach `handle`.
    w->window_ = made;
    return w;
}

// Must run on the thread that created the window, since DestroyWindow works on no other. The hook
// is told while the handle is still valid; then the link is cut, so that the messages sent by
// DestroyWindow go to the default procedure instead of an object being destroyed.
Win32ChildWindow::~Win32ChildWindow() {
    if (window_ == nullptr) return;
    HWND window = static_cast<HWND>(window_);
    if (object_hook_ != nullptr) std::exchange(object_hook_, nullptr)->window_destroyed();
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    window_ = nullptr;
    DestroyWindow(window);
}

double Win32ChildWindow::content_scale() const {
    if (window_ == nullptr) return 1.0;
    const UINT dpi = GetDpiForWindow(static_cast<HWND>(window_));
    // A monitor at 144 DPI gives 144 / 96 = 1.5.
    return dpi == 0 ? 1.0 : double(dpi) / double(USER_DEFAULT_SCREEN_DPI);
}

namespace {

// The editor window behind `window`, when it is one of ours and the caller
// is on its thread.
Win32ChildWindow* editor_window(void* window) {
    HWND w = static_cast<HWND>(window);
    // The thread test comes before the user data is read: the object is used without a lock, so
    // its own thread alone may touch it.
    if (w == nullptr || !IsWindow(w) || GetWindowThreadProcessId(w, nullptr) != GetCurrentThreadId()) return nullptr;
    // Only the windows of this procedure carry a Win32ChildWindow.
    if (GetWindowLongPtrW(w, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&window_procedure)) return nullptr;
    // The user data is a Win32ChildWindow only once the procedure has matched. Comparing the
    // procedure rather than the class name also rules out windows of another module that uses the
    // same name.
    auto* owner = reinterpret_cast<Win32ChildWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    return owner != nullptr && owner->window() == window ? owner : nullptr;
}

}  // namespace

// The hook is borrowed, not owned: it has to stay alive until it is removed or `window_destroyed`
// is called.
bool Win32ChildWindow::set_object_hook(void* window, Win32ObjectHook* hook) {
    Win32ChildWindow* owner = editor_window(window);
    if (owner == nullptr || hook == nullptr || owner->object_hook_ != nullptr) return false;
    owner->object_hook_ = hook;
    return true;
}

// Calling this after the window has gone, or with a hook that is not the installed one, changes
// nothing. Neither does a call from another thread, which leaves the hook in place.
void Win32ChildWindow::remove_object_hook(void* window, Win32ObjectHook* hook) {
    Win32ChildWindow* owner = editor_window(window);
    if (owner != nullptr && owner->object_hook_ == hook) owner->object_hook_ = nullptr;
}

void Win32ChildWindow::resize(PixelSize size) {
    // A zero extent is ignored and the last usable size kept, as WM_SIZE does too.
    if (size.width == 0 || size.height == 0 || window_ == nullptr) return;
    size_ = size;
    SetWindowPos(static_cast<HWND>(window_), nullptr, 0, 0, int(size.width), int(size.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32ChildWindow::show() {
    if (window_ == nullptr) return;
    // SW_SHOWNA shows the window without activating it, so the host's window stays active.
    ShowWindow(static_cast<HWND>(window_), SW_SHOWNA);
    visible_ = true;
}

void Win32ChildWindow::hide() {
    if (window_ == nullptr) return;
    ShowWindow(static_cast<HWND>(window_), SW_HIDE);
    visible_ = false;
}

// Keeps the order of arrival and applies the `scale` passed now to everything queued: at 1.5,
// pixel 300 becomes point 200. `scale` must not be zero. Input queued before the window was
// destroyed is still handed over.
void Win32ChildWindow::pump(std::vector<InputEvent>& out, double scale) {
    const auto point = [scale](Vec2 pixel) { return Vec2{float(pixel.x / scale), float(pixel.y / scale)}; };
    for (InputEvent& e : received_) {
        if (auto* moved = std::get_if<PointerMoved>(&e)) moved->pos = point(moved->pos);
        if (auto* pressed = std::get_if<ButtonPressed>(&e)) pressed->pos = point(pressed->pos);
        if (auto* released = std::get_if<ButtonReleased>(&e)) released->pos = point(released->pos);
        out.push_back(std::move(e));
    }
    received_.clear();
}

// Runs before an input event is queued, so ModifiersChanged precedes the event it applies to. An
// empty `modifiers_` equals no state, so the first call reports even when nothing is held.
void Win32ChildWindow::watch_modifiers() {
    const Modifiers now = held_modifiers();
    if (modifiers_ == now) return;
    modifiers_ = now;
    received_.push_back(ModifiersChanged{now});
}

// Returning from the switch means the message is finished; `break` passes it on to the default
// procedure as well.
long long Win32ChildWindow::handle(unsigned message, unsigned long long wparam, long long lparam) {
    // A local copy, because WM_NCDESTROY clears `window_` and the default procedure still needs
    // the handle afterwards.
    HWND window = static_cast<HWND>(window_);
    const auto button = [&](PointerButton b, bool down) {
        watch_modifiers();
        if (down) {
            // Hosts keep the keyboard focus in their own windows until asked.
            SetFocus(window);
            // Capture lasts from the first press to the last release: with left and right both
            // down the count is 2, and releasing one keeps the drag going outside the window.
            if (buttons_down_++ == 0) SetCapture(window);
            received_.push_back(ButtonPressed{b, pixel_of(LPARAM(lparam))});
        } else {
            // A release without a counted press, as after losing capture, leaves the count at
            // zero.
            if (buttons_down_ > 0 && --buttons_down_ == 0) ReleaseCapture();
            received_.push_back(ButtonReleased{b, pixel_of(LPARAM(lparam))});
        }
        return 0;
    };
    switch (message) {
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS | DLGC_WANTALLKEYS;
        case WM_ERASEBKGND: return 1;  // the renderer paints every pixel
        // Without validating the region the system would keep sending WM_PAINT.
        case WM_PAINT: ValidateRect(window, nullptr); return 0;
        case WM_MOUSEMOVE:
            watch_modifiers();
            // A leave request serves once, so the first move after each WM_MOUSELEAVE asks again.
            // If the request fails, the flag stays false and the next move retries.
            if (!tracking_leave_) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
                tracking_leave_ = TrackMouseEvent(&track) != 0;
            }
            received_.push_back(PointerMoved{pixel_of(LPARAM(lparam))});
            return 0;
        case WM_MOUSELEAVE:
            tracking_leave_ = false;
            // While a button is held the pointer stays ours (captured).
            if (buttons_down_ == 0) received_.push_back(PointerLeft{});
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: return button(PointerButton::Primary, true);
        case WM_LBUTTONUP: return button(PointerButton::Primary, false);
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK: return button(PointerButton::Secondary, true);
        case WM_RBUTTONUP: return button(PointerButton::Secondary, false);
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK: return button(PointerButton::Middle, true);
        case WM_MBUTTONUP: return button(PointerButton::Middle, false);
        // Whoever took the capture, the next press has to start from zero to capture again.
        case WM_CAPTURECHANGED: buttons_down_ = 0; return 0;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            watch_modifiers();
            received_.push_back(win32_wheel(GET_WHEEL_DELTA_WPARAM(WPARAM(wparam)), message == WM_MOUSEHWHEEL));
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            watch_modifiers();
            // Keys the editor has no use for fall through to the default procedure, which keeps
            // system combinations such as Alt+F4 working. Auto-repeat yields one KeyStroke per
            // message.
            if (auto key = win32_key(unsigned(wparam))) {
                received_.push_back(KeyStroke{*key, held_modifiers()});
                return 0;
            }
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP: watch_modifiers(); break;
        case WM_KILLFOCUS:
            // Modifiers may change while another window has the focus; forgetting them makes the
            // next input report the full state.
            modifiers_.reset();
            received_.push_back(WindowFocusLost{});
            return 0;
        case WM_SIZE:
            if (LOWORD(lparam) > 0 && HIWORD(lparam) > 0) size_ = {LOWORD(lparam), HIWORD(lparam)};
            return 0;
        case WM_GETOBJECT:
            if (object_hook_ != nullptr)
                if (const auto answer = object_hook_->get_object(wparam, lparam)) return *answer;
            break;
        case WM_NCDESTROY:
            // The parent went first (or the destructor is running): the
            // handle is dead from now on.
            if (object_hook_ != nullptr) std::exchange(object_hook_, nullptr)->window_destroyed();
            // The destructor cuts this link itself before destroying, so this case serves a window
            // destroyed from outside. Clearing `window_` keeps the later destructor from
            // destroying a dead handle.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            window_ = nullptr;
            visible_ = false;
            break;
        default: break;
    }
    return DefWindowProcW(window, message, WPARAM(wparam), LPARAM(lparam));
}

}  // namespace talvo::gui
