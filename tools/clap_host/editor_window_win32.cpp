/*
 * Runs the plug-in's editor inside a Win32 window on one thread. run_editor creates the editor
 * first, because its size decides the window's, then parents and shows it and loops: deliver
 * messages, tick the host, print edits, check for an end. The window procedure and a thread
 * reading standard input only set flags, which the loop looks at once a pass. However the loop
 * ends, the editor is closed before the window that holds it is destroyed.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "talvo/clap/clap_gui_abi.hpp"
#include "tools/clap_host/editor_events.hpp"
#include "tools/clap_host/editor_window.hpp"

namespace talvo::clap_host {
namespace {

namespace abi = clap_abi;

constexpr const wchar_t* k_class_name = L"QuorlClapHostEditorWindow";

// Converts UTF-8 to UTF-16 in two calls, the first only measuring. The length is passed
// explicitly, so no terminator is counted in n. Empty text returns early because the API treats a
// zero length as an error, and a failed measurement gives an empty string.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// The host's top-level window; closing it (the user, or WM_CLOSE from a
// test) ends the run.
struct HostWindow {
    HWND window = nullptr;
    bool close_requested = false;

    ~HostWindow() {
        if (window) DestroyWindow(window);
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        // WM_NCCREATE carries the `this` given to CreateWindowExW. Messages that come before it
        // find a null self and get the default handling.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message == WM_CLOSE && self) {
            // Returning 0 without the default handling keeps the window alive, so the loop can
            // close the plug-in's editor before its parent goes.
            self->close_requested = true;
            return 0;
        }
        return DefWindowProcW(hwnd, message, w, l);
    }

    bool open(unsigned width, unsigned height, const std::string& title) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = procedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = k_class_name;
        // A class left registered by an earlier open in the same process is good enough to use
        // again.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        // The editor's size is that of the client area, so the frame is added around it. The
        // adjusted left and top turn negative, which is why the outer size is taken as
        // differences.
        RECT frame{0, 0, LONG(width), LONG(height)};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        window = CreateWindowExW(0, k_class_name, wide(title).c_str(), style, 0, 0, frame.right - frame.left,
                                 frame.bottom - frame.top, nullptr, nullptr, instance, this);
        if (!window) return false;
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        return true;
    }

    // Delivers the thread's messages (the editor's input among them).
    void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) close_requested = true;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    POINT client_origin() const {
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        return origin;
    }
};

// Whether "quit" arrived on standard input (a test drives the host). A
// thread of its own reads it, since Windows has no way to poll every kind
// of handle without blocking; the thread ends with the process.
class QuitWatch {
public:
    // The flag is shared with the detached thread, which may still be blocked in ReadFile after
    // this object is gone; its own reference keeps the flag alive.
    QuitWatch() : typed_(std::make_shared<std::atomic<bool>>(false)) {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
        std::thread([input, typed = typed_] {
            std::string seen;
            char buffer[256];
            DWORD n = 0;
            while (ReadFile(input, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                // Input is gathered across reads, so "qu" followed by "it" still counts as "quit".
                seen.append(buffer, n);
                if (seen.find("quit") != std::string::npos) {
                    // Relaxed order is enough, as no other data is handed over with the flag.
                    typed->store(true, std::memory_order_relaxed);
                    return;
                }
            }
        }).detach();
    }

    bool quit_typed() const { return typed_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> typed_;
};

}  // namespace

int run_editor(HostedPlugin& host, const EditorRun& run) {
    std::uint32_t width = 0, height = 0;
    const abi::ClapPluginGui* gui = create_editor(host, abi::k_window_api_win32, "a Win32", width, height);
    if (gui == nullptr) return 1;
    const abi::clap_plugin_t* plugin = host.raw();

    HostWindow window;
    if (!window.open(width, height, std::string("clap_host: ") + plugin->desc->name)) {
        std::fputs("clap_host: cannot open the host's window\n", stderr);
        gui->destroy(plugin);
        return 1;
    }
    abi::ClapWindow parent{};
    parent.api = abi::k_window_api_win32;
    parent.win32 = window.window;
    if (!show_editor(host, *gui, parent)) return 1;
    const POINT origin = window.client_origin();
    std::printf("editor: open, %ux%u\n", width, height);
    std::printf("editor: client at %ld %ld\n", long(origin.x), long(origin.y));
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    QuitWatch quit;
    for (;;) {
        window.pump();
        host.tick();
        print_events(host);
        if (window.close_requested || quit.quit_typed()) break;
        // Checked after the edits are printed, so even a limit of 0 seconds runs one full pass.
        if (run.seconds &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *run.seconds)
            break;
        // Sleeps until a message arrives or 5 ms pass, so the host keeps ticking while no input
        // comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }

    close_editor(host, *gui);
    return 0;
}

}  // namespace talvo::clap_host
