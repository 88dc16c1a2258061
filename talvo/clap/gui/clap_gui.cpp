/*
 * Answers the host's C calls for the window, timer and fd extensions and passes them to the
 * GuiSession of the plug-in object concerned. The tables are constants shared between plug-in
 * objects, so a call is told apart by its plug-in pointer, which a mutex-guarded map turns into a
 * ClapEditorHost. In the other direction the session asks ClapEditorHost for timers and fds; these
 * come from the host's tables, or for timers from a ViewTimer when the host has none. An editor
 * host enters the map at the end of its constructor and leaves it after its session is destroyed.
 */
#include "talvo/clap/gui/clap_gui.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvo::gui {
namespace {

using namespace clap_gui_abi;

// The id the session knows the editor's own timer by (only used when the host
// has no timers, so it meets none of the host's ids).
constexpr std::uint32_t k_own_timer_id = 1;

// Guards the map alone. The pointer that find returns is used after the lock is released, so an
// editor host must not be destroyed while a callback is running on it.
std::mutex g_registry_mutex;
std::map<const clap_abi::clap_plugin_t*, ClapEditorHost*>& registry() {
    static std::map<const clap_abi::clap_plugin_t*, ClapEditorHost*> hosts;
    return hosts;
}

// Runs `f` on the session of the plug-in's editor host; `fallback` when there
// is none or anything throws (no exception crosses the C boundary).
template <typename F, typename R>
R with_session(const Plugin* plugin, R fallback, F&& f) noexcept {
    try {
        ClapEditorHost* host = ClapEditorHost::find(plugin);
        if (!host) return fallback;
        return f(*host);
    } catch (...) { return fallback; }
}

// Without a frame timer no frame would ever be drawn: such an editor is
// neither offered nor created.
bool gui_is_api_supported(const Plugin* p, const char* api, bool floating) {
    return with_session(p, false, [&](ClapEditorHost& h) {
        return api && h.has_frame_timer() && h.session().is_api_supported(api, floating);
    });
}

// Does not ask for a frame timer, so a true answer here is no promise that create will succeed.
bool gui_get_preferred_api(const Plugin* p, const char** api, bool* floating) {
    return with_session(p, false, [&](ClapEditorHost&) {
        if (!api || !floating) return false;
        *api = GuiSession::k_api.data();
        *floating = false;
        return true;
    });
}

bool gui_create(const Plugin* p, const char* api, bool floating) {
    return with_session(
        p, false, [&](ClapEditorHost& h) { return api && h.has_frame_timer() && h.session().create(api, floating); });
}

void gui_destroy(const Plugin* p) {
    // The 0 is a dummy: with_session takes its return type from the fallback and needs a value
    // even for calls that return nothing.
    with_session(p, 0, [&](ClapEditorHost& h) {
        h.session().destroy();
        return 0;
    });
}

bool gui_set_scale(const Plugin* p, double scale) {
    return with_session(p, false, [&](ClapEditorHost& h) { return h.session().set_scale(scale); });
}

bool gui_get_size(const Plugin* p, std::uint32_t* w, std::uint32_t* h) {
    return with_session(p, false, [&](ClapEditorHost& e) {
        const auto size = e.session().get_size();
        // Both outputs are written or neither is, so a false answer leaves the caller's numbers as
        // they were.
        if (!size || !w || !h) return false;
        *w = size->width;
        *h = size->height;
        return true;
    });
}

bool gui_can_resize(const Plugin* p) {
    return with_session(p, false, [&](ClapEditorHost& h) { return h.session().can_resize(); });
}

bool gui_get_resize_hints(const Plugin* p, ClapGuiResizeHints* hints) {
    return with_session(p, false, [&](ClapEditorHost& h) {
        if (!hints || !h.session().created()) return false;
        const ResizeHints r = h.session().resize_hints();
        *hints = {r.can_resize_horizontally, r.can_resize_vertically, r.preserve_aspect_ratio, r.aspect_ratio_width,
                  r.aspect_ratio_height};
        return true;
    });
}

bool gui_adjust_size(const Plugin* p, std::uint32_t* w, std::uint32_t* h) {
    return with_session(p, false, [&](ClapEditorHost& e) {
        if (!w || !h) return false;
        // The wished size comes in and the granted size goes out through the same two pointers.
        const auto size = e.session().adjust_size({*w, *h});
        if (!size) return false;
        *w = size->width;
        *h = size->height;
        return true;
    });
}

bool gui_set_size(const Plugin* p, std::uint32_t w, std::uint32_t h) {
    return with_session(p, false, [&](ClapEditorHost& e) { return e.session().set_size({w, h}); });
}

// The parent's handle as the window's api stores it: an X11 window id or an HWND.
std::optional<std::uintptr_t> parent_handle(const ClapWindow& window) {
    const std::string_view api = window.api;
    // Reads just the field that belongs to the named api; an api that is neither of the two gives
    // no handle, and set_parent then fails without reaching the session.
    if (api == k_window_api_x11) return std::uintptr_t(window.x11);
    if (api == k_window_api_win32) return reinterpret_cast<std::uintptr_t>(window.win32);
    return std::nullopt;
}

bool gui_set_parent(const Plugin* p, const ClapWindow* window) {
    return with_session(p, false, [&](ClapEditorHost& h) {
        // The api must be checked before parent_handle, which builds a string_view from it; that
        // is undefined for a null pointer.
        if (!window || !window->api) return false;
        const auto parent = parent_handle(*window);
        return parent && h.session().set_parent(window->api, *parent);
    });
}

// Refused because the preferred mode is an embedded window, and a transient parent has meaning for
// floating ones.
bool gui_set_transient(const Plugin*, const ClapWindow*) { return false; }
void gui_suggest_title(const Plugin*, const char*) {}

bool gui_show(const Plugin* p) {
    return with_session(p, false, [&](ClapEditorHost& h) { return h.session().show(); });
}

bool gui_hide(const Plugin* p) {
    return with_session(p, false, [&](ClapEditorHost& h) { return h.session().hide(); });
}

void timer_on_timer(const Plugin* p, clap_abi::clap_id id) {
    with_session(p, 0, [&](ClapEditorHost& h) {
        h.session().on_timer(id);
        return 0;
    });
}

void fd_on_fd(const Plugin* p, int fd, ClapPosixFdFlags) {
    with_session(p, 0, [&](ClapEditorHost& h) {
        h.session().on_fd(fd);
        return 0;
    });
}

// Filled by position, so the order must follow the fields of the struct; two functions with the
// same signature, such as show and hide, could be swapped without an error.
constexpr ClapPluginGui k_gui{
    gui_is_api_supported, gui_get_preferred_api, gui_create,           gui_destroy,     gui_set_scale,
    gui_get_size,         gui_can_resize,        gui_get_resize_hints, gui_adjust_size, gui_set_size,
    gui_set_parent,       gui_set_transient,     gui_suggest_title,    gui_show,        gui_hide};
constexpr ClapPluginTimerSupport k_timer{timer_on_timer};
constexpr ClapPluginPosixFdSupport k_fd{fd_on_fd};

}  // namespace

// The session receives *this before the body below has looked up the host's tables, so it must not
// ask for timers or fds while it is being constructed.
ClapEditorHost::ClapEditorHost(const clap_abi::clap_plugin_t* plugin, const clap_abi::clap_host_t* host,
                               EditorFactory factory, HostContext context, std::string display_name)
    : plugin_(plugin), host_(host), session_(std::move(factory), std::move(context), *this, std::move(display_name)) {
    if (host_ && host_->get_extension) {
        host_timer_ = static_cast<const ClapHostTimerSupport*>(host_->get_extension(host_, k_ext_timer_support));
        host_fd_ = static_cast<const ClapHostPosixFdSupport*>(host_->get_extension(host_, k_ext_posix_fd_support));
        // A table with one of its two functions missing counts as no support, so what gets
        // registered can also be unregistered and later calls need no further checks.
        if (host_timer_ && (!host_timer_->register_timer || !host_timer_->unregister_timer)) host_timer_ = nullptr;
        if (host_fd_ && (!host_fd_->register_fd || !host_fd_->unregister_fd)) host_fd_ = nullptr;
    }
    // Registered last, so that a lookup from a C callback finds a fully set up object.
    std::lock_guard lock(g_registry_mutex);
    registry()[plugin_] = this;
}

ClapEditorHost::~ClapEditorHost() {
    // Comes first, while the host tables and the own timer are still there for the session to give
    // back what it registered.
    session_.destroy();
    std::lock_guard lock(g_registry_mutex);
    registry().erase(plugin_);
}

const void* ClapEditorHost::extension(const char* id) {
    if (!id) return nullptr;
    if (std::strcmp(id, k_ext_gui) == 0) return &k_gui;
    if (std::strcmp(id, k_ext_timer_support) == 0) return &k_timer;
    if (std::strcmp(id, k_ext_posix_fd_support) == 0) return &k_fd;
    return nullptr;
}

ClapEditorHost* ClapEditorHost::find(const clap_abi::clap_plugin_t* plugin) {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(plugin);
    return it == registry().end() ? nullptr : it->second;
}

std::optional<std::uint32_t> ClapEditorHost::register_timer(std::uint32_t period_ms) {
    if (!host_timer_) {
        // Ticks go straight to the session here, as there is no host to call timer_on_timer.
        own_timer_ = ViewTimer::start(period_ms, [this] { session_.on_timer(k_own_timer_id); });
        if (!own_timer_) return std::nullopt;
        return k_own_timer_id;
    }
    clap_abi::clap_id id = clap_abi::CLAP_INVALID_ID;
    // The id starts out invalid, so a host that reports success without filling it in is treated
    // as a failure too.
    if (!host_timer_->register_timer(host_, period_ms, &id) || id == clap_abi::CLAP_INVALID_ID) return std::nullopt;
    return id;
}

void ClapEditorHost::unregister_timer(std::uint32_t id) {
    // host_timer_ does not change after construction, so a timer is given back to the side that
    // issued it.
    if (host_timer_) {
        host_timer_->unregister_timer(host_, id);
    } else if (id == k_own_timer_id) {
        own_timer_.reset();
    }
}

bool ClapEditorHost::register_fd(int fd) {
    return host_fd_ && host_fd_->register_fd(host_, fd, k_fd_read | k_fd_error);
}

void ClapEditorHost::unregister_fd(int fd) {
    if (host_fd_) host_fd_->unregister_fd(host_, fd);
}

}  // namespace talvo::gui
